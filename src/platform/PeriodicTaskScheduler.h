#pragma once

#include <QString>

#include <QCoroTask>

#include <chrono>

namespace quorvik {

// A periodic task that a platform scheduler runs while the program is not.
struct PeriodicTask
{
    QString name;
    std::chrono::minutes frequency{15};
};

// The platform's periodic-task scheduler. Mobile hosts have one; the desktop
// has none, so here every request fails with an Error.
class PeriodicTaskScheduler
{
public:
    static QCoro::Task<void> initialize();
    static QCoro::Task<void> registerPeriodicTask(PeriodicTask task);
};

} // namespace quorvik
