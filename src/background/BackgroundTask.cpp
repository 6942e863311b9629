/*
 * Forwards the host's start to BackgroundCheckTask and registers the periodic task with the
 * platform's scheduler.
 */
#include "background/BackgroundTask.h"

#include "background/BackgroundCheckTask.h"
#include "background/LogManager.h"
#include "platform/PeriodicTaskScheduler.h"

namespace quorvik {

QCoro::Task<void> backgroundTask(std::weak_ptr<ServiceHandle> service, NetworkSources network,
                                 AccountSettingsProvider::Handle accounts, std::chrono::milliseconds period,
                                 QPointer<SystemEvents> events, std::shared_ptr<CheckerShare> checker,
                                 std::shared_ptr<portal::LoginBackOff> backOff)
{
    // Returned without a co_await, so the caller waits on start's own task and gets its completion
    // or exception directly.
    return BackgroundCheckTask::start(std::move(service), std::move(network), std::move(accounts), period,
                                      std::move(events), std::move(checker), std::move(backOff));
}

QCoro::Task<void> registerPeriodicTask()
{
    // A throw here leaves the coroutine at once, so the success line below is logged only after a
    // registration that went through.
    co_await PeriodicTaskScheduler::registerPeriodicTask(
        PeriodicTask{QStringLiteral("quorvik.backgroundCheck"), std::chrono::minutes(15)});
    logManager.log(QStringLiteral("后台操作 - 注册任务成功"));
}

} // namespace quorvik
