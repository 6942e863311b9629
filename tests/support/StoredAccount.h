#pragma once

#include "Await.h"

#include "account/DefaultStores.h"
#include "base/Error.h"

#include <qt6keychain/keychain.h>

#include <QString>

#include <QCoroSignal>
#include <QCoroTask>

#include <memory>
#include <optional>

namespace quorvik::test {

// A recognisable password: no console line, log line or output may hold it.
// A space, a "&" and a letter beyond ASCII (in GBK too), so that every way of
// spelling it differs from the others.
inline const QString canary = QStringLiteral("Canary&Pa55 #café");

// Puts an account into the real stores, as an earlier run would have left it.
// Check it under QVERIFY.
[[nodiscard]] inline bool storeAccount(const QString &username, const QString &password)
{
    const Stores stores = defaultStores();
    stores.preferences->load();
    stores.preferences->setValue(QStringLiteral("username"), username);
    stores.preferences->remove(QStringLiteral("password"));
    return await(stores.preferences->persist()) && await(stores.credentials->writePassword(password));
}

// A credential store that cannot be reached: every request fails.
class UnreachableCredentials : public CredentialStore
{
public:
    QCoro::Task<std::optional<QString>> readPassword() override
    {
        throw Error(QStringLiteral("credential store unreachable"));
        co_return std::nullopt;
    }
    QCoro::Task<void> writePassword(QString) override
    {
        throw Error(QStringLiteral("credential store unreachable"));
        co_return;
    }
};

// The real stores with an unreachable credential store: opening them fails.
inline Stores storesThatCannotOpen()
{
    Stores stores = defaultStores();
    stores.credentials = std::make_shared<UnreachableCredentials>();
    return stores;
}

// Removes the program's entry from the credential store, as on a machine
// where no password was ever stored.
inline QCoro::Task<void> deleteStoredPassword()
{
    auto *job = new QKeychain::DeletePasswordJob(QStringLiteral("Quorvik"));
    job->setKey(QStringLiteral("Quorvik/password"));
    job->setInsecureFallback(false);
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    job->deleteLater();
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw Error(QStringLiteral("cannot clear the keychain: ") + job->errorString());
}

} // namespace quorvik::test
