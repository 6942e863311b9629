#pragma once

#include "base/Error.h"

#include <QString>

#include <exception>
#include <optional>
#include <source_location>

namespace quorvik {

// Why the credential store could not be used.
enum class CredentialFailure {
    NoService,  // no Secret Service: none installed or running, no session bus, no backend
    Locked,     // the keyring is locked, and nobody unlocked it
    Refused,    // the store, or its user, refused the access
    NoAnswer,   // no answer within the time limit
    Unstorable, // a value the store would not keep whole
    Other,
};

// An Error of the credential store that says which failure it was. Its
// description says what could not be done and why, in the interface's
// language ("无法读取密码: 密钥环已锁定").
class CredentialError : public Error
{
public:
    CredentialError(CredentialFailure failure, QString description,
                    std::source_location where = std::source_location::current());

    CredentialFailure failure() const noexcept { return m_failure; }

private:
    CredentialFailure m_failure;
};

// Which failure the error was, when it is one of the credential store's.
std::optional<CredentialFailure> credentialFailureOf(const std::exception &error);

// The failure in a few words: "密钥环已锁定".
QString credentialFailureWords(CredentialFailure failure);
// What the user can do about it, naming what to install or unlock; one
// sentence that ends the way a save would go on ("…, 然后再保存。").
QString credentialRemedy(CredentialFailure failure);

} // namespace quorvik
