/*
 * Both requests fail with the same Error, delivered through the returned task.
 */
#include "PeriodicTaskScheduler.h"

#include "base/Error.h"

namespace quorvik {

namespace {
[[noreturn]] void failUnavailable()
{
    throw Error(QStringLiteral("此平台不支持周期任务"));
}
} // namespace

QCoro::Task<void> PeriodicTaskScheduler::initialize()
{
    failUnavailable();
    // Never reached, but it makes this a coroutine: the Error surfaces on co_await, not at the
    // call.
    co_return;
}

QCoro::Task<void> PeriodicTaskScheduler::registerPeriodicTask(PeriodicTask task)
{
    Q_UNUSED(task)
    failUnavailable();
    co_return;
}

} // namespace quorvik
