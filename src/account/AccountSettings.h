#pragma once

#include "account/Stores.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>

class QObject;

namespace quorvik {

struct Account
{
    QString username;
    QString password;
};

// The opened account of one process: an in-memory copy served to every reader,
// written through to the preference store (username) and the credential store
// (password) in the background.
class AccountSettings
{
public:
    explicit AccountSettings(Stores stores, Account account);

    Account readAccount() const { return m_account; }
    // Replaces the copy at once; persists both values without waiting. A write
    // that fails writes a console line.
    void writeAccount(const QString &username, const QString &password);

private:
    Stores m_stores;
    Account m_account;
};

// Opens the process's one AccountSettings: the first call loads, callers that
// come while that load runs wait for it, later calls get the same instance. A
// failed load is not remembered. The program uses process(); tests make their
// own with stores of their choice.
class AccountSettingsProvider
{
public:
    using StoreFactory = std::function<Stores()>;
    explicit AccountSettingsProvider(StoreFactory factory);
    ~AccountSettingsProvider();

    // Throws Error when the load fails.
    QCoro::Task<AccountSettings *> open();

    // The provider of this process, over the real stores.
    static AccountSettingsProvider &process();

private:
    struct Load;
    StoreFactory m_factory;
    std::unique_ptr<AccountSettings> m_settings;
    std::shared_ptr<Load> m_pending;
};

// The real stores: QSettings (INI, "Quorvik"/"Quorvik") and QtKeychain.
Stores defaultStores();

} // namespace quorvik
