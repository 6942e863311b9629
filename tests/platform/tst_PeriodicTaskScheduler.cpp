/*
 * Checks that on the desktop both scheduler requests, initializing and registering a task, finish
 * with the same "not supported" error instead of hanging or appearing to succeed.
 */
#include "Await.h"

#include "platform/PeriodicTaskScheduler.h"

#include <QTest>

using namespace quorvik;

class TestPeriodicTaskScheduler : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void everyRequestFailsOnTheDesktop()
    {
        const std::optional<QString> unavailable = QStringLiteral("此平台不支持周期任务");
        const auto initialized = test::finish(PeriodicTaskScheduler::initialize());
        // Checked before the error, because a request still pending has no result to compare.
        QVERIFY(initialized.done);
        QCOMPARE(initialized.error, unavailable);
        const auto registered = test::finish(
            PeriodicTaskScheduler::registerPeriodicTask({QStringLiteral("check"), std::chrono::minutes(15)}));
        QVERIFY(registered.done);
        QCOMPARE(registered.error, unavailable);
    }
};

QTEST_GUILESS_MAIN(TestPeriodicTaskScheduler)
#include "tst_PeriodicTaskScheduler.moc"
