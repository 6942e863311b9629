#include "base/Error.h"
#include "platform/PeriodicTaskScheduler.h"

#include <QTest>

#include <QCoroTask>

using namespace quorvik;

namespace {
// Awaits `task` inside a coroutine of our own and gives the description of
// the Error it throws ("" when it completes). The error is caught inside the
// coroutine: QCoro::waitFor hangs on a task that throws.
QString failureOf(QCoro::Task<void> task)
{
    QString description = QStringLiteral("<still running>");
    auto await = [&]() -> QCoro::Task<void> {
        try {
            co_await std::move(task);
            description.clear();
        } catch (const Error &error) {
            description = error.description();
        }
    };
    QCoro::waitFor(await());
    return description;
}
} // namespace

class TestPeriodicTaskScheduler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyRequestFailsOnTheDesktop()
    {
        const QString unavailable = QStringLiteral("periodic tasks are not available on this platform");
        QCOMPARE(failureOf(PeriodicTaskScheduler::initialize()), unavailable);
        QCOMPARE(failureOf(PeriodicTaskScheduler::registerPeriodicTask(
                     {QStringLiteral("check"), std::chrono::minutes(15)})),
                 unavailable);
    }
};

QTEST_GUILESS_MAIN(TestPeriodicTaskScheduler)
#include "tst_PeriodicTaskScheduler.moc"
