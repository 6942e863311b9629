#pragma once

#include "account/Stores.h"

#include <chrono>

namespace quorvik {

// The password in the operating system's credential store through QtKeychain
// (Secret Service, Credential Manager, Keychain), never in its plain-text
// fallback. The entry is service "Quorvik", key "Quorvik/password": on Windows
// only the key names the entry, so the key is unique on its own. An empty
// password is stored as an empty entry.
//
// Failures are CredentialErrors that tell the states apart: no Secret
// Service, locked, refused, no answer in time. QtKeychain reports most of them
// on Linux as one "other error", and a locked entry as a missing one; where
// its answer leaves the state open the Secret Service itself is asked over
// the session bus.
class KeychainCredentialStore final : public CredentialStore
{
public:
    struct Limits
    {
        // The store answers within this, or the service is asked directly:
        // gnome-keyring reads and writes in tens of milliseconds, and starts
        // on demand in well under a second.
        std::chrono::milliseconds answer{4000};
        // ...and has this long to answer that. One that gives no answer
        // there either is not answering: the request fails after 5 s in all.
        std::chrono::milliseconds ask{1000};
        // One that does answer is waiting for its user (a prompt to unlock
        // the keyring or to allow the access): the request waits for the
        // user up to this long in all.
        std::chrono::milliseconds user{120000};
    };

    KeychainCredentialStore() = default;
    explicit KeychainCredentialStore(Limits limits) : m_limits(limits) { }

    QCoro::Task<std::optional<QString>> readPassword() override;
    // A password with a NUL character is refused: the store would cut it there.
    QCoro::Task<void> writePassword(QString password) override;

private:
    Limits m_limits;
};

} // namespace quorvik
