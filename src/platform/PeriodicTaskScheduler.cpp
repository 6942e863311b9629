#include "PeriodicTaskScheduler.h"

#include "base/Error.h"

namespace quorvik {

namespace {
[[noreturn]] void failUnavailable()
{
    throw Error(QStringLiteral("periodic tasks are not available on this platform"));
}
} // namespace

QCoro::Task<void> PeriodicTaskScheduler::initialize()
{
    failUnavailable();
    co_return;
}

QCoro::Task<void> PeriodicTaskScheduler::registerPeriodicTask(PeriodicTask task)
{
    Q_UNUSED(task)
    failUnavailable();
    co_return;
}

} // namespace quorvik
