/*
 * Runs the background task inside the test process, with InProcessServiceHost in the place of the
 * service and a scripted campus server as the network. A start subscribes to the host's messages
 * and sets a timer; each tick reads the account, probes, logs in when offline and posts
 * updateCounters with the latest log line. The host keeps what was posted and which stops were
 * requested, and can be told to refuse posts or subscriptions, which is how the error paths are
 * reached. Answers, account and failures are set before the event they should affect, usually
 * before startTask. The tests then compare the posts, the log and the stop requests, whose order
 * is part of what they fix.
 */
#include "BackgroundTestSupport.h"
#include "CampusFixture.h"
#include "ConsoleCapture.h"

#include "background/BackgroundTask.h"
#include "InProcessServiceHost.h"
#include "portal/Portal.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

namespace {
const QString started = QStringLiteral("后台任务 - 启动");
// The period in this text is fixed wording: the line is the same for the 100 ms and 400 ms periods
// used here.
const QString checking = QStringLiteral("后台任务 - 启动定时检测 (默认1秒周期)");
const QString onlineLine = QStringLiteral("后台任务 - 网络正常，计数增加");
const QString offlineLine = QStringLiteral("后台任务 - 网络异常，开始登录");
const QString incompleteLine = QStringLiteral("[WARNING] 后台任务 - 配置为空，中止循环");
const QString stopLine = QStringLiteral("后台任务 - 收到停止服务指令，正在退出...");
const QString tooManyErrors = QStringLiteral("[ERROR] 后台任务连续错误过多，自动停止服务");
// The text the host fails with. It comes back word for word at the end of the task's error lines,
// which lets them be compared in full.
const QString postFailure = QStringLiteral("the message cannot be handed over");
const QString loginAttempt = QStringLiteral("后台认证 - 尝试登录: student");
const QString loginSucceeded = QStringLiteral("后台认证 - 登录成功");

// The line for the count-th error in a row, so tickError(2) contains "(2/3)". The count can pass
// the limit: ticks still running after a stop give "(4/3)".
QString tickError(int count)
{
    return QStringLiteral("[ERROR] 后台任务发生错误 (%1/3): ").arg(count) + postFailure;
}

// Keeps the order of the arguments, so the comparisons built on it fix the order of the keys as
// well as their names.
QStringList keysOf(const ServiceMessage &message)
{
    QStringList keys;
    for (const auto &[key, value] : message.args)
        keys << key;
    return keys;
}
// A missing key gives Undefined, which differs from a JSON null and does not equal a number, so a
// count that was left out fails its comparison.
QJsonValue argOf(const ServiceMessage &message, const QString &key)
{
    for (const auto &[k, value] : message.args)
        if (k == key)
            return value;
    return QJsonValue(QJsonValue::Undefined);
}
QString statusOf(const ServiceMessage &message)
{
    return argOf(message, u"status"_qs).toString();
}
// A completed check posts the three counts with the status and log line; errors and stops post the
// last two alone. Several tests use this as the host's failure condition: completed checks then
// fail to post while the error messages still get through.
bool isFullForm(const ServiceMessage &message)
{
    return keysOf(message)
        == QStringList{u"normal"_qs, u"reconnect"_qs, u"fail"_qs, u"status"_qs, u"latestLog"_qs};
}
// The last check is needed because unstamped returns a line without a stamp unchanged: the
// comparison before it would also accept a bare message.
void verifyShortForm(const ServiceMessage &message, const QString &status, const QString &latestMessage)
{
    QCOMPARE(message.method, u"updateCounters"_qs);
    QCOMPARE(keysOf(message), (QStringList{u"status"_qs, u"latestLog"_qs}));
    QCOMPARE(statusOf(message), status);
    QCOMPARE(unstamped(argOf(message, u"latestLog"_qs).toString()), latestMessage);
    QVERIFY(argOf(message, u"latestLog"_qs).toString() != latestMessage); // it carries its stamp
}
} // namespace

class TestBackgroundTask : public QObject, protected CampusFixture
{
    Q_OBJECT

    std::shared_ptr<InProcessServiceHost> m_host;

    // Holds the posts that went through; one refused by setPostFailure is not in it. The list
    // grows while the event loop runs, and m_host must be set.
    const QList<ServiceMessage> &posted() const { return m_host->postedMessages(); }
    QStringList statuses() const
    {
        QStringList result;
        for (const ServiceMessage &message : posted())
            result << statusOf(message);
        return result;
    }

    // Waits for the start, not for the task's end: afterwards the timer drives the ticks whenever
    // the test lets the event loop run. A failed start comes back here too, since the task reports
    // its own errors.
    void startTask(std::chrono::milliseconds period,
                   AccountSettingsProvider::StoreFactory stores = defaultStores)
    {
        QVERIFY(await(backgroundTask(m_host, endpoints(), openAccounts(std::move(stores)), period)));
    }

private Q_SLOTS:
    // Every test begins with a new host, a complete account and an online probe. A test that needs
    // something else replaces it before it calls startTask.
    void init()
    {
        setUpCampus();
        m_host = std::make_shared<InProcessServiceHost>();
        QVERIFY(storeAccount(u"student"_qs, canary));
        m_campus->setProbe(probeOnline());
    }
    void cleanup()
    {
        m_host.reset(); // ends the task: ticks still waiting find it gone
        tearDownCampus();
    }

    void checksReportInFullForm_data()
    {
        QTest::addColumn<Answer>("probeAnswer");
        QTest::addColumn<Answer>("gatewayAnswer");
        QTest::addColumn<QString>("status");
        // In the order normal, reconnect, fail; one completed check raises exactly one of them.
        QTest::addColumn<QList<int>>("counts"); // after the first check
        QTest::addColumn<QStringList>("tickLines");
        QTest::newRow("online") << probeOnline() << reply("") << u"网络正常"_qs << QList<int>{1, 0, 0}
                                << QStringList{onlineLine};
        QTest::newRow("reconnected") << probeOffline() << reply(loginAccepted) << u"重连成功"_qs
                                     << QList<int>{0, 1, 0}
                                     << QStringList{offlineLine, loginAttempt, loginSucceeded};
        QTest::newRow("refused") << probeOffline() << reply(loginRefused) << u"重连失败"_qs
                                 << QList<int>{0, 0, 1}
                                 << QStringList{offlineLine, loginAttempt,
                                                u"[WARNING] 后台认证 - 登录失败"_qs};
        // A login that ends in an error counts as a failed reconnect, just like a refusal. It is
        // not a task error and does not count towards the three that stop the service.
        QTest::newRow("gateway drops")
            << probeOffline() << dropped() << u"重连失败"_qs << QList<int>{0, 0, 1}
            << QStringList{offlineLine, loginAttempt, u"[ERROR] 后台认证 - 登录异常: …"_qs};
        // The probe's own error handling logs in and still returns false, so the tick takes the
        // network for offline and logs in again. That gives six log lines and two logins, but a
        // single reconnect in the counts.
        QTest::newRow("probe error logs in twice")
            << dropped() << reply(loginAccepted) << u"重连成功"_qs << QList<int>{0, 1, 0}
            << QStringList{u"[WARNING] 后台认证 - 网络检测异常: …"_qs,
                           loginAttempt,
                           loginSucceeded,
                           offlineLine,
                           loginAttempt,
                           loginSucceeded};
    }
    void checksReportInFullForm()
    {
        QFETCH(Answer, probeAnswer);
        QFETCH(Answer, gatewayAnswer);
        QFETCH(QString, status);
        QFETCH(QList<int>, counts);
        QFETCH(QStringList, tickLines);
        m_campus->setProbe(probeAnswer);
        m_campus->setGateway(gatewayAnswer);
        LogRecorder log;

        startTask(400ms);
        QCOMPARE(log.messages(), (QStringList{started, checking}));
        QTest::qWait(200); // the first check comes one period after the start, not at once
        QCOMPARE(probes().size(), 0);
        QVERIFY(posted().isEmpty());

        QTRY_VERIFY_WITH_TIMEOUT(posted().size() >= 2, 5000);
        const ServiceMessage &first = posted()[0];
        QCOMPARE(first.method, u"updateCounters"_qs);
        QVERIFY2(isFullForm(first), qPrintable(keysOf(first).join(u',')));
        QCOMPARE(argOf(first, u"normal"_qs), QJsonValue(counts[0]));
        QCOMPARE(argOf(first, u"reconnect"_qs), QJsonValue(counts[1]));
        QCOMPARE(argOf(first, u"fail"_qs), QJsonValue(counts[2]));
        QCOMPARE(statusOf(first), status);
        // The two start lines take indexes 0 and 1, so the first tick begins at 2. With three tick
        // lines it covers 2 to 4, and the post's latestLog must be the line at 1 + 3 = 4, the last
        // of them, stamp included.
        const QStringList firstTick = log.messages().mid(2, tickLines.size());
        QVERIFY2(matchesLines(firstTick, tickLines), qPrintable(log.lines().join(u'\n')));
        QCOMPARE(argOf(first, u"latestLog"_qs).toString(), log.lines()[1 + tickLines.size()]);

        // The counts carry on from check to check.
        const ServiceMessage &second = posted()[1];
        // The second check gets the same answers, so each count doubles: {0, 1, 0} becomes {0, 2,
        // 0}. Counters begun anew for each tick would stay at 1.
        QVERIFY(isFullForm(second));
        QCOMPARE(argOf(second, u"normal"_qs), QJsonValue(2 * counts[0]));
        QCOMPARE(argOf(second, u"reconnect"_qs), QJsonValue(2 * counts[1]));
        QCOMPARE(argOf(second, u"fail"_qs), QJsonValue(2 * counts[2]));
        if (logins().size() > 0)
            QCOMPARE(logins().first().target, portal::loginTarget(u"student"_qs, canary));
        for (const QString &line : log.lines())
            QVERIFY(!line.contains(canary));
    }

    // A probe host that fails while every login succeeds: the console hears
    // of it once; the messages stay as ever, each with the login's line.
    void unreachableProbeHostIsToldOnce()
    {
        m_campus->setProbe(dropped());
        m_campus->setGateway(reply(loginAccepted));
        ConsoleCapture console;
        startTask(100ms);
        QTRY_VERIFY_WITH_TIMEOUT(posted().size() >= 4, 5000);
        const QString warning = u"quorvik: 检测地址无法访问 (响应无法读取): 每次检查都会重新登录"_qs;
        // Four checks or more have failed their probe by now, so a warning given per check would
        // be counted at least four times.
        QCOMPARE(console.lines().count(warning), 1);
        for (const ServiceMessage &message : posted().mid(0, 4)) {
            QCOMPARE(statusOf(message), u"重连成功"_qs);
            QCOMPARE(unstamped(argOf(message, u"latestLog"_qs).toString()), loginSucceeded);
        }
    }

    // An incomplete account cancels the timer but leaves the service and its subscription in
    // place. No stop is requested, and a later stopService is still answered in the usual way.
    void incompleteAccountEndsTheLoopOnly_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::newRow("no password") << u"student"_qs << QString();
        QTest::newRow("no username") << QString() << canary;
    }
    void incompleteAccountEndsTheLoopOnly()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QVERIFY(storeAccount(username, password));
        LogRecorder log;
        startTask(100ms);
        QTRY_COMPARE(posted().size(), 1);
        verifyShortForm(posted()[0], u"配置缺失"_qs, incompleteLine);
        QTest::qWait(400); // no further tick
        QCOMPARE(posted().size(), 1);
        QCOMPARE(log.messages(), (QStringList{started, checking, incompleteLine}));
        // The account is looked at before the network: with half of it missing, not even the probe
        // is sent.
        QCOMPARE(probes().size(), 0);
        QVERIFY(m_host->stopRequests().isEmpty());

        m_host->deliver(u"stopService"_qs);
        // The final message is posted before deliver returns, so no waiting is needed here. The
        // stop request follows later, hence the QTRY below.
        QCOMPARE(posted().size(), 2);
        verifyShortForm(posted()[1], u"服务已停止"_qs, stopLine);
        QTRY_COMPARE(m_host->stopRequests(), QList<ServiceStop>{ServiceStop::Requested});
    }

    // Missing arguments, null and a map of whatever content all stop the service. A number or a
    // list is logged as an error and the checks go on; an unknown method is passed over without a
    // line.
    void stopServiceMessages_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QJsonValue>("args");
        QTest::addColumn<bool>("stops");
        QTest::addColumn<QString>("listeningError"); // empty: none
        QTest::newRow("without arguments")
            << u"stopService"_qs << QJsonValue(QJsonValue::Undefined) << true << QString();
        QTest::newRow("empty map") << u"stopService"_qs << QJsonValue(QJsonObject()) << true << QString();
        QTest::newRow("map with entries")
            << u"stopService"_qs << QJsonValue(QJsonObject{{u"now"_qs, true}}) << true << QString();
        QTest::newRow("null") << u"stopService"_qs << QJsonValue(QJsonValue::Null) << true << QString();
        QTest::newRow("arguments are a number")
            << u"stopService"_qs << QJsonValue(42) << false << u"[ERROR] 监听停止服务指令时发生错误: …"_qs;
        QTest::newRow("arguments are a list") << u"stopService"_qs << QJsonValue(QJsonArray{1}) << false
                                              << u"[ERROR] 监听停止服务指令时发生错误: …"_qs;
        QTest::newRow("another name")
            << u"pauseService"_qs << QJsonValue(QJsonObject()) << false << QString();
    }
    void stopServiceMessages()
    {
        QFETCH(QString, method);
        QFETCH(QJsonValue, args);
        QFETCH(bool, stops);
        QFETCH(QString, listeningError);
        startTask(100ms);
        // Recording starts after the first post, which keeps the start lines and that check's line
        // out of the log. The event loop does not run between here and the comparison after
        // deliver, so no tick can add a line.
        QTRY_VERIFY(!posted().isEmpty());
        LogRecorder log;
        DeveloperLogRecorder devLog;
        const qsizetype before = posted().size();

        QElapsedTimer clock;
        clock.start();
        m_host->deliver(method, args);
        if (stops) {
            QCOMPARE(log.messages(), QStringList{stopLine});
            QCOMPARE(posted().size(), before + 1);
            verifyShortForm(posted().last(), u"服务已停止"_qs, stopLine);
            QVERIFY(m_host->stopRequests().isEmpty()); // the pause comes first
            QTRY_COMPARE(m_host->stopRequests(), QList<ServiceStop>{ServiceStop::Requested});
            // Between the final message and the stop request lies a pause; the clock, started
            // before deliver, shows that the request was not made right away.
            QVERIFY2(clock.elapsed() >= 95, qPrintable(QString::number(clock.elapsed())));
            // At a 100 ms period, 350 ms would bring three more ticks if the timer still ran.
            const qsizetype probesBefore = probes().size();
            QTest::qWait(350); // the timer is cancelled
            QCOMPARE(probes().size(), probesBefore);
            QCOMPARE(posted().size(), before + 1);
        } else {
            if (listeningError.isEmpty()) {
                QCOMPARE(log.lines(), QStringList());
            } else {
                QVERIFY2(matchesLines(log.messages(), {listeningError}), qPrintable(log.lines().join(u'\n')));
                const auto entry = devLog.find(u"[ERROR] 监听停止服务指令时发生错误: "_qs);
                QVERIFY(entry && entry->stackTrace && !entry->stackTrace->isEmpty());
            }
            QTRY_VERIFY(posted().size() >= before + 2); // the checks go on
            QVERIFY(m_host->stopRequests().isEmpty());
            for (const ServiceMessage &message : posted())
                QCOMPARE(statusOf(message), u"网络正常"_qs);
        }
    }

    void failedFinalMessageStillStops()
    {
        // The condition matches the final status alone, so ordinary checks still post. The failed
        // post is logged without a stack trace, and the stop is requested all the same.
        startTask(100ms);
        m_host->setPostFailure([](const ServiceMessage &m) { return statusOf(m) == u"服务已停止"; },
                               postFailure);
        LogRecorder log;
        DeveloperLogRecorder devLog;
        m_host->deliver(u"stopService"_qs);
        QCOMPARE(log.messages(), (QStringList{stopLine, u"[ERROR] 发送最终状态更新失败: "_qs + postFailure}));
        QCOMPARE(devLog.find(u"[ERROR] 发送最终状态更新失败: "_qs)->stackTrace, std::nullopt);
        QTRY_COMPARE(m_host->stopRequests(), QList<ServiceStop>{ServiceStop::Requested});
    }

    void completedCheckResetsTheErrorCount()
    {
        // Full messages number 1, 2 and 4 cannot be handed over: error, error, check, error.
        int fullPosts = 0;
        // Counts full messages only, whether they fail or not; the short error messages in between
        // pass through uncounted. Posts 1 and 2 raise the error count to 1 and 2, post 3 succeeds
        // and sets it back to 0, and post 4 raises it to 1. Without the reset the last error would
        // be the third and would stop the service as failed.
        m_host->setPostFailure(
            [&fullPosts](const ServiceMessage &m) {
                if (!isFullForm(m))
                    return false;
                ++fullPosts;
                return fullPosts == 1 || fullPosts == 2 || fullPosts == 4;
            },
            postFailure);
        LogRecorder log;
        DeveloperLogRecorder devLog;
        startTask(150ms);
        QTRY_COMPARE_WITH_TIMEOUT(fullPosts, 4, 5000);
        // Stopping right after the fourth full post ends the ticks, so the lists of errors and
        // statuses close with it.
        m_host->deliver(u"stopService"_qs);

        QStringList errors;
        for (const QString &message : log.messages())
            if (message.startsWith(u"[ERROR]"))
                errors << message;
        QCOMPARE(errors, (QStringList{tickError(1), tickError(2), tickError(1)}));
        QCOMPARE(
            statuses(),
            (QStringList{u"任务错误"_qs, u"任务错误"_qs, u"网络正常"_qs, u"任务错误"_qs, u"服务已停止"_qs}));
        verifyShortForm(posted()[0], u"任务错误"_qs, tickError(1));
        const auto entry = devLog.find(tickError(1));
        QVERIFY(entry && entry->stackTrace && !entry->stackTrace->isEmpty());
        QTRY_COMPARE(m_host->stopRequests(), QList<ServiceStop>{ServiceStop::Requested});
    }

    void threeErrorsInARowStopTheService()
    {
        // Each check itself succeeds and logs the online line; it is the handing over of its
        // result that fails and makes the tick an error.
        m_host->setPostFailure(isFullForm, postFailure);
        LogRecorder log;
        DeveloperLogRecorder devLog;
        startTask(150ms);
        QTRY_COMPARE_WITH_TIMEOUT(m_host->stopRequests().size(), 1, 5000);
        QCOMPARE(m_host->stopRequests().first(), ServiceStop::Failed);
        QTest::qWait(500); // the timer is cancelled: no more ticks
        QCOMPARE(probes().size(), 3);
        QCOMPARE(m_host->stopRequests().size(), 1);

        QCOMPARE(log.messages(),
                 (QStringList{started, checking, onlineLine, tickError(1), onlineLine, tickError(2),
                              onlineLine, tickError(3), tooManyErrors}));
        // On the third error the stop message goes out before that tick's own error message. Both
        // carry the line about too many errors, because it is the latest in the log by then;
        // tickError(3) is therefore seen in the log but in no post.
        QCOMPARE(statuses(),
                 (QStringList{u"任务错误"_qs, u"任务错误"_qs, u"服务异常停止"_qs, u"任务错误"_qs}));
        verifyShortForm(posted()[2], u"服务异常停止"_qs, tooManyErrors);
        verifyShortForm(posted()[3], u"任务错误"_qs, tooManyErrors);
        QCOMPARE(devLog.find(tooManyErrors)->stackTrace, std::nullopt);
    }

    void ticksStillRunningAfterTheStopCountOn()
    {
        // Each probe takes 250 ms, a tick starts every 100 ms: when the third
        // error stops the service, later ticks are still waiting.
        m_campus->setProbe(probeOnline(250ms));
        // With ticks at 100, 200 and 300 ms, the third error comes at about 550 ms. The ticks
        // begun at 400 and 500 ms are still on their probes then and become errors 4 and 5, each
        // with its own line, message and stop request.
        m_host->setPostFailure(isFullForm, postFailure);
        LogRecorder log;
        startTask(100ms);
        QTRY_VERIFY_WITH_TIMEOUT(m_host->stopRequests().size() >= 2, 5000);
        QVERIFY(log.messages().contains(tickError(4)));
        // How many late ticks there are depends on timing, so the numbers of lines, messages and
        // requests are compared with each other, not with a constant.
        QCOMPARE(log.messages().count(tooManyErrors), m_host->stopRequests().size());
        for (const ServiceStop stop : m_host->stopRequests())
            QCOMPARE(stop, ServiceStop::Failed);
        QCOMPARE(statuses().count(u"服务异常停止"_qs), m_host->stopRequests().size());
    }

    void failedStart_data()
    {
        QTest::addColumn<bool>("accountOpens");
        QTest::addColumn<bool>("crashPostFails");
        QTest::addColumn<QString>("fatalLine");
        QTest::newRow("account settings cannot be opened")
            << false << false << u"[ERROR] 后台任务发生致命错误: …"_qs;
        QTest::newRow("subscription fails")
            << true << false << u"[ERROR] 后台任务发生致命错误: no subscriptions here"_qs;
        QTest::newRow("and the crash message cannot be posted")
            << false << true << u"[ERROR] 后台任务发生致命错误: …"_qs;
    }
    void failedStart()
    {
        QFETCH(bool, accountOpens);
        QFETCH(bool, crashPostFails);
        QFETCH(QString, fatalLine);
        // Set for each row, also where the account cannot be opened. Those rows must still report
        // the credential store, which shows that the account is opened before the subscription is
        // made.
        m_host->setSubscribeFailure(u"no subscriptions here"_qs);
        if (crashPostFails)
            m_host->setPostFailure([](const ServiceMessage &) { return true; }, postFailure);
        LogRecorder log;
        DeveloperLogRecorder devLog;
        startTask(100ms,
                  accountOpens ? AccountSettingsProvider::StoreFactory(defaultStores)
                               : AccountSettingsProvider::StoreFactory(storesThatCannotOpen));

        // The line about the periodic check is absent: a failed start ends before it gets that
        // far.
        QStringList expected{started, fatalLine};
        // The crash message is a last report: when it cannot be posted either, that is logged as
        // an error of its own and the stop is still requested.
        if (crashPostFails)
            expected << u"[ERROR] 调用 updateCounters 失败: "_qs + postFailure;
        QVERIFY2(matchesLines(log.messages(), expected), qPrintable(log.lines().join(u'\n')));
        if (!accountOpens)
            QVERIFY(log.messages()[1].contains(u"credential store unreachable"));
        const auto fatal = devLog.find(u"[ERROR] 后台任务发生致命错误: "_qs);
        QVERIFY(fatal && fatal->stackTrace && !fatal->stackTrace->isEmpty());
        if (crashPostFails) {
            QVERIFY(posted().isEmpty());
            const auto entry = devLog.find(u"[ERROR] 调用 updateCounters 失败: "_qs);
            QVERIFY(entry && entry->stackTrace && !entry->stackTrace->isEmpty());
        } else {
            QCOMPARE(posted().size(), 1);
            verifyShortForm(posted()[0], u"服务崩溃"_qs, log.messages()[1]);
        }
        // Compared without waiting: the request is already made when the start returns, unlike the
        // pause after stopService.
        QCOMPARE(m_host->stopRequests(), QList<ServiceStop>{ServiceStop::Failed});
        QTest::qWait(300); // no tick ever runs
        QCOMPARE(probes().size(), 0);
        QCOMPARE(log.lines().size(), expected.size());
    }

    void hostGoneWhileTheStartWaits()
    {
        LogRecorder log;
        AccountSettingsProvider accounts(defaultStores);
        // Begins the start without waiting for its end, which leaves the test free to drop the
        // host while the account settings are still being opened.
        auto start = track(backgroundTask(m_host, endpoints(), accounts, 100ms));
        QVERIFY(!start->done); // waiting for the account settings
        m_host.reset();
        QTRY_VERIFY(start->done);
        // A host that has gone is no error for the start: it ends quietly, and the log keeps just
        // the first line.
        QVERIFY2(!start->error, qPrintable(start->error.value_or(QString())));
        QTest::qWait(300);
        QCOMPARE(log.messages(), QStringList{started}); // no subscription, no timer, no tick
        QCOMPARE(probes().size(), 0);
    }

    void registeringAPeriodicTaskFailsOnTheDesktop()
    {
        LogRecorder log;
        // The failure is handed to the caller as an error and nothing is logged, so a caller has
        // to deal with it itself.
        const auto outcome = finish(registerPeriodicTask());
        QVERIFY2(outcome.done, "the registration did not end");
        QCOMPARE(outcome.error, std::optional<QString>(u"此平台不支持周期任务"_qs));
        QCOMPARE(log.lines(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestBackgroundTask)
#include "tst_BackgroundTask.moc"
