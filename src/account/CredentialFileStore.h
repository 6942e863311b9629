#pragma once

#include "account/Stores.h"

#include <QString>

namespace quorvik {

// The password in a file that the service manager handed over: a systemd
// credential, $CREDENTIALS_DIRECTORY/password (LoadCredentialEncrypted= of
// the system unit). Read only: the password is the administrator's, and is
// never written anywhere, so every write is refused.
class CredentialFileStore final : public CredentialStore
{
public:
    explicit CredentialFileStore(QString path) : m_path(std::move(path)) { }

    // The credential file of this process, or empty when the service manager
    // handed over none.
    static QString ofThisProcess();

    // The whole file, less one line break at its end (what `systemd-creds
    // encrypt` keeps of a line typed in); nullopt when it is missing. Throws
    // CredentialError when it cannot be read.
    QCoro::Task<std::optional<QString>> readPassword() override;
    // Throws CredentialError: a password from the service manager is not ours to store.
    QCoro::Task<void> writePassword(QString password) override;

private:
    QString m_path;
};

} // namespace quorvik
