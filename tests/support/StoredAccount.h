#pragma once

#include "Await.h"

#include "account/DefaultStores.h"
#include "base/Error.h"

#include <QString>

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

} // namespace quorvik::test
