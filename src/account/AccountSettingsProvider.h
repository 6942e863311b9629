#pragma once

#include "account/AccountSettings.h"
#include "account/Stores.h"

#include <QCoroTask>

#include <functional>
#include <memory>

namespace quorvik {

// Opens the process's one AccountSettings: the first call loads, callers that
// come while that load runs wait for it, later calls get the same instance. A
// failed load is not remembered. The program uses process(); tests make their
// own with stores of their choice. The settings live as long as the provider.
class AccountSettingsProvider
{
    struct State;

public:
    using StoreFactory = std::function<Stores()>;
    explicit AccountSettingsProvider(StoreFactory factory);
    ~AccountSettingsProvider();
    AccountSettingsProvider(const AccountSettingsProvider &) = delete;
    AccountSettingsProvider &operator=(const AccountSettingsProvider &) = delete;

    // Throws Error when the load fails, or when the provider is destroyed
    // before the load has ended.
    QCoro::Task<AccountSettings *> open();
    // Reads the account of the opened settings anew from their stores, where
    // another process may have saved one: for a copy that runs on and saves
    // nothing itself. Throws Error as open() does, also when none is open.
    QCoro::Task<void> reloadAccount();

    // What a coroutine keeps of a provider across its waits: it does not keep
    // the provider alive, and once the provider has gone open() throws Error.
    // Made from a provider where one is expected, so that callers pass the
    // provider itself.
    class Handle
    {
    public:
        Handle() = default;
        Handle(const AccountSettingsProvider &provider); // implicit: call sites pass the provider

        // As AccountSettingsProvider::open().
        QCoro::Task<AccountSettings *> open() const;
        // As AccountSettingsProvider::reloadAccount().
        QCoro::Task<void> reloadAccount() const;

    private:
        std::weak_ptr<State> m_state;
    };

    // The provider of this process, over the real stores.
    static AccountSettingsProvider &process();

private:
    std::shared_ptr<State> m_state;
};

} // namespace quorvik
