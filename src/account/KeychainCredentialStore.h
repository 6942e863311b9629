#pragma once

#include "account/Stores.h"

namespace quorvik {

// The password in the operating system's credential store through QtKeychain
// (Secret Service, Credential Manager, Keychain), never in its plain-text
// fallback. The entry is service "Quorvik", key "Quorvik/password": on Windows
// only the key names the entry, so the key is unique on its own. An empty
// password is stored as an empty entry.
class KeychainCredentialStore final : public CredentialStore
{
public:
    QCoro::Task<std::optional<QString>> readPassword() override;
    QCoro::Task<void> writePassword(QString password) override;
};

} // namespace quorvik
