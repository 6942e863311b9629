// Runs the real `quorvik --background` as a child process against loopback
// servers in this process and reads what it writes.
#include "BackgroundTestSupport.h"
#include "LoopbackEndpoints.h"
#include "QuorvikProcess.h"

#include "portal/Portal.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

#include <csignal>

using namespace quorvik;
using namespace quorvik::test;

namespace {

// As a regular expression this matches a prefix such as "[08:15:42] ". It stands in for the word
// STAMP in the expected lines, because the time of a message can't be known beforehand.
const QString stampPattern = QStringLiteral("\\[\\d\\d:\\d\\d:\\d\\d\\] ");

QJsonObject argsOf(const QByteArray &line)
{
    return QJsonDocument::fromJson(line).object().value(u"args").toObject();
}

} // namespace

// Each test writes the preference file, starts a child, waits on its output, then ends it or lets
// it fail and checks the exit status, the JSON lines and the requests the loopback servers
// recorded. The password is stored once for the whole class, while the servers are new for every
// test and data row.
class TestHeadlessMode : public QObject
{
    Q_OBJECT

    std::unique_ptr<CampusServers> m_campus;
    // One profile serves all tests, so a preference file stays on disk until the next writeIni().
    // A test must write its own before it starts a child, or it would run with the settings of the
    // test before.
    Profile m_profile;

    // A child that finds its own preference file and, through the keyring
    // session of this test, the stored password; no display at all.
    QProcessEnvironment childEnvironment(const QString &username,
                                         const QList<std::pair<QString, QString>> &extra = {}) const
    {
        // An empty username writes the group header with no username key, which is how a test gets
        // an incomplete account. The call changes the disk even though the method is const.
        m_profile.writeIni(username.isEmpty() ? QByteArray("[General]\n")
                                              : "[General]\nusername=" + username.toUtf8() + "\n");
        return m_profile.displaylessEnvironment(extra);
    }
    QStringList arguments() const
    {
        // Reads the endpoints of the current servers, so it may be called only between init() and
        // cleanup().
        return QStringList{u"--background"_qs} + endpointArguments(m_campus->endpoints());
    }

    static void verifyOnlyJsonLines(const ChildProcess &child)
    {
        // A last line cut off in the middle fails here. A failed QVERIFY leaves only this helper:
        // the test is marked as failed, but its caller goes on with the next statement.
        QVERIFY(child.output.endsWith('\n'));
        for (const QByteArray &line : child.lines()) {
            QJsonParseError error;
            const QJsonDocument document = QJsonDocument::fromJson(line, &error);
            QVERIFY2(error.error == QJsonParseError::NoError && document.isObject(), line.constData());
            QCOMPARE(document.object().value(u"method").toString(), u"updateCounters"_qs);
            QVERIFY(document.object().value(u"args").isObject());
        }
    }
    static void verifyNoCanary(const ChildProcess &child)
    {
        // The login request carries the password as an encoded query value, so a printed request
        // would show that form and not the plain one. Both forms are looked for on both streams.
        const QByteArray encoded = portal::encodeQueryValue(canary);
        for (const QByteArray &bytes : {child.output, child.errors}) {
            QVERIFY(!bytes.contains(canary.toUtf8()));
            QVERIFY(!bytes.contains(encoded));
        }
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_profile.root.isValid());
        QVERIFY(await(defaultStores().credentials->writePassword(canary)));
    }
    void init()
    {
        // init() runs before every data row too, so request counts start at zero and first() is a
        // request of this row's child.
        m_campus = std::make_unique<CampusServers>();
        m_campus->setProbe(probeOffline());
    }
    void cleanup() { m_campus.reset(); }

    void reportsEachCheckAndStops_data()
    {
        QTest::addColumn<QString>("stop");
        QTest::addColumn<QByteArray>("gatewayBody");
        QTest::addColumn<QByteArray>("firstLine");
        QTest::addColumn<QByteArray>("onStandardError");
        QTest::newRow("stopService line")
            << u"message"_qs << loginAccepted
            << QByteArray(
                   R"({"method":"updateCounters","args":{"normal":0,"reconnect":1,"fail":0,"status":"重连成功","latestLog":"STAMP后台认证 - 登录成功"}})")
            << QByteArray();
        // The square brackets are already escaped in this expected line, because the test itself
        // escapes only the braces.
        QTest::newRow("SIGTERM")
            << u"SIGTERM"_qs << loginRefused
            << QByteArray(
                   R"({"method":"updateCounters","args":{"normal":0,"reconnect":0,"fail":1,"status":"重连失败","latestLog":"STAMP\[WARNING\] 后台认证 - 登录失败"}})")
            << QByteArray("[WARNING] 后台认证 - 登录失败");
        QTest::newRow("SIGINT")
            << u"SIGINT"_qs << loginAccepted
            << QByteArray(
                   R"({"method":"updateCounters","args":{"normal":0,"reconnect":1,"fail":0,"status":"重连成功","latestLog":"STAMP后台认证 - 登录成功"}})")
            << QByteArray();
    }
    void reportsEachCheckAndStops()
    {
        QFETCH(QString, stop);
        QFETCH(QByteArray, gatewayBody);
        QFETCH(QByteArray, firstLine);
        QFETCH(QByteArray, onStandardError);
        m_campus->setGateway(reply(gatewayBody));
        QuorvikProcess child(arguments(), childEnvironment(u"student"_qs));

        // Waiting for a second line shows that the child goes on reporting after its first check.
        // The wait also ends when the child exits, so a crash fails on the next line with its
        // error output and not after ten seconds.
        QTRY_VERIFY_WITH_TIMEOUT(child.lines().size() >= 2 || !child.running(), 10000);
        QVERIFY2(child.running(), child.errors.constData());
        QString pattern = QString::fromUtf8(firstLine);
        // The braces are escaped first, so {"method" becomes \{"method", and STAMP is replaced
        // last, so that nothing in the inserted pattern is escaped.
        pattern.replace(u'{', u"\\{"_qs).replace(u'}', u"\\}"_qs).replace(u"STAMP"_qs, stampPattern);
        const QRegularExpression expected(u'^' + pattern + u'$');
        QVERIFY2(expected.match(QString::fromUtf8(child.lines().first())).hasMatch(),
                 child.lines().first().constData());
        // The username comes from the preference file and the password from the keyring, so an
        // equal target shows that the child read both.
        QCOMPARE(m_campus->gateway.requests().first().target, portal::loginTarget(u"student"_qs, canary));

        if (stop == u"message")
            child.write("{\"method\":\"stopService\",\"args\":{}}\n");
        else
            child.send(stop == u"SIGTERM" ? SIGTERM : SIGINT);
        QCOMPARE(child.waitForExit(5000), 0);

        verifyOnlyJsonLines(child);
        // A check still running at the stop may report after the final message.
        bool finalSeen = false;
        for (const QByteArray &line : child.lines()) {
            const QJsonObject args = argsOf(line);
            if (args.value(u"status").toString() != u"服务已停止")
                continue;
            finalSeen = true;
            // Two keys means status and latestLog alone: the final message carries no counters.
            QCOMPARE(args.keys().size(), 2);
            // The raw bytes are compared because QJsonObject sorts its keys and so can't show the
            // order in which they were written.
            QVERIFY(line.contains("\"status\":\"服务已停止\",\"latestLog\":"));
            QCOMPARE(unstamped(args.value(u"latestLog").toString()),
                     u"后台任务 - 收到停止服务指令，正在退出..."_qs);
        }
        // Without this the test would pass when no final message came, as the loop skips every
        // other line.
        QVERIFY2(finalSeen, child.output.constData());
        if (!onStandardError.isEmpty())
            QVERIFY2(child.errors.contains(onStandardError), child.errors.constData());
        verifyNoCanary(child);
    }

    // Set by hand for a server with no window: the [Network] group, below
    // the command line. A malformed stored value gives way to the built-in
    // gateway (where nothing listens in this build).
    void networkSettingsFromThePreferenceFile_data()
    {
        QTest::addColumn<bool>("onCommandLine");
        QTest::addColumn<bool>("storedIsMalformed");
        QTest::addColumn<QString>("status");
        QTest::newRow("stored gateway") << false << false << u"重连成功"_qs;
        QTest::newRow("command line over the stored one") << true << false << u"重连成功"_qs;
        QTest::newRow("malformed stored gateway") << false << true << u"重连失败"_qs;
    }
    void networkSettingsFromThePreferenceFile()
    {
        QFETCH(bool, onCommandLine);
        QFETCH(bool, storedIsMalformed);
        QFETCH(QString, status);
        // A second gateway beside the one in m_campus, so that the recorded requests tell which
        // setting the child followed.
        ScriptedServer storedGateway(ScriptedServer::Mode::Http);
        QVERIFY(storedGateway.isListening());
        storedGateway.setHandler([](const RecordedRequest &) { return reply(loginAccepted); });
        m_campus->setGateway(reply(loginAccepted));
        // The malformed value is the same address with a scheme in front and a slash behind. The
        // server does listen there, so a child that accepted the value would be noticed by its
        // request.
        const QByteArray stored = storedIsMalformed ? "http://" + storedGateway.authority().toUtf8() + "/"
                                                    : storedGateway.authority().toUtf8();
        // This list hides the method of the same name, and --gateway is added only for the row
        // that needs it.
        QStringList arguments{u"--background"_qs, u"--probe-host"_qs, m_campus->probe.authority()};
        if (onCommandLine)
            arguments << u"--gateway"_qs << m_campus->gateway.authority();
        // Written here and not through childEnvironment(), which would replace the file with one
        // that has no [Network] group.
        m_profile.writeIni("[General]\nusername=student\n\n[Network]\ngateway=" + stored + "\n");
        QuorvikProcess child(arguments, m_profile.displaylessEnvironment());

        QTRY_VERIFY_WITH_TIMEOUT(child.lines().size() >= 1 || !child.running(), 10000);
        QVERIFY2(child.running(), child.errors.constData());
        QCOMPARE(argsOf(child.lines().first()).value(u"status").toString(), status);
        // True only for the first row. In the second the request must reach the campus gateway,
        // and in the third neither server may get one.
        const bool atStored = !onCommandLine && !storedIsMalformed;
        QCOMPARE(storedGateway.requests().size() > 0, atStored);
        QCOMPARE(m_campus->gateway.requests().size() > 0, onCommandLine);
        // The two comparisons above leave the test on a mismatch, so the chosen server has at
        // least one request when first() is called.
        if (atStored || onCommandLine)
            QCOMPARE((atStored ? storedGateway : m_campus->gateway).requests().first().target,
                     portal::loginTarget(u"student"_qs, canary));
        QCOMPARE(child.errors.contains("忽略无效的网络设置 Network/gateway"), storedIsMalformed);
        child.send(SIGTERM);
        QCOMPARE(child.waitForExit(5000), 0);
        verifyOnlyJsonLines(child);
        verifyNoCanary(child);
    }

    void incompleteAccountKeepsTheServiceRunning()
    {
        QuorvikProcess child(arguments(), childEnvironment(QString()));
        QTRY_VERIFY_WITH_TIMEOUT(child.lines().size() >= 1 || !child.running(), 10000);
        QCOMPARE(argsOf(child.lines().first()).value(u"status").toString(), u"配置缺失"_qs);
        child.process.closeWriteChannel(); // the end of input is no stop
        QVERIFY(child.stillRunningAfter(1500));
        // Still one line after the wait: the missing account is reported once and not repeated.
        QCOMPARE(child.lines().size(), 1);
        QCOMPARE(m_campus->probe.requests().size(), 0);
        child.send(SIGTERM);
        QCOMPARE(child.waitForExit(5000), 0);
        QCOMPARE(child.lines().size(), 2);
        QCOMPARE(argsOf(child.lines().last()).value(u"status").toString(), u"服务已停止"_qs);
        verifyOnlyJsonLines(child);
    }

    // A save that the window began and did not end: the username and the
    // password in the stores may be of different saves. Nothing is sent;
    // the start fails, so that the service manager tries again later.
    void interruptedSaveFailsTheStart()
    {
        // This must come before writeIni(), because childEnvironment() writes the preference file
        // as well and would wipe out the unfinishedSave key.
        const QProcessEnvironment environment = childEnvironment(u"student"_qs);
        m_profile.writeIni("[General]\nusername=student\nunfinishedSave=2030-01-01T08:00:00\n");
        QuorvikProcess child(arguments(), environment);
        QCOMPARE(child.waitForExit(10000), 1);
        QCOMPARE(child.lines().size(), 1);
        QCOMPARE(argsOf(child.lines().first()).value(u"status").toString(), u"服务崩溃"_qs);
        QVERIFY2(child.errors.contains(
                     "[ERROR] 后台任务发生致命错误: 上次保存账号未完成: 重新保存账号之前不会登录"),
                 child.errors.constData());
        // Not even the probe is asked, so the start fails before the first network check.
        QCOMPARE(m_campus->probe.requests().size(), 0);
        QCOMPARE(m_campus->gateway.requests().size(), 0);
        verifyNoCanary(child);
    }

    void failedStartExitsWithOne()
    {
        // The extra variable points the child at a session bus that doesn't exist, so the stored
        // password can't be reached although the username is complete.
        QuorvikProcess child(arguments(),
                             childEnvironment(u"student"_qs,
                                              {{u"DBUS_SESSION_BUS_ADDRESS"_qs,
                                                u"unix:path=/nonexistent/quorvik-test-bus"_qs}}));
        QCOMPARE(child.waitForExit(30000), 1);
        QCOMPARE(child.lines().size(), 1);
        const QJsonObject args = argsOf(child.lines().first());
        QCOMPARE(args.value(u"status").toString(), u"服务崩溃"_qs);
        // Only the beginning is compared, so the test doesn't depend on the wording of the cause
        // that follows.
        QVERIFY(unstamped(args.value(u"latestLog").toString()).startsWith(u"[ERROR] 后台任务发生致命错误: "));
        QVERIFY(child.errors.contains("[ERROR] 后台任务发生致命错误: "));
        QCOMPARE(m_campus->probe.requests().size(), 0);
        verifyOnlyJsonLines(child);
    }
};

// Runs on QCoreApplication, so the test needs no display. The waits in the tests keep its event
// loop turning, which lets the servers in this process answer the child.
QTEST_GUILESS_MAIN(TestHeadlessMode)
#include "tst_HeadlessMode.moc"
