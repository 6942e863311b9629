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

} // namespace quorvik
