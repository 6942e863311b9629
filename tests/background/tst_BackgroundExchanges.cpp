/*
 * Puts the background login and the internet probe through scripted answers of a campus server and
 * checks what each returns, logs and sends. A test sets the server's answer, creates its recorders
 * and then awaits the call, because a LogRecorder holds just the lines written while it lives.
 * Afterwards the result is compared with the log, the console and the requests that reached the
 * server. The two functions are linked: a probe that ends in an error logs in with the stored
 * account, while a completed one just gives its verdict.
 */
#include "BackgroundTestSupport.h"
#include "CampusFixture.h"
#include "ConsoleCapture.h"

#include "background/BackgroundExchanges.h"
#include "portal/Portal.h"

#include <QTest>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

namespace {
const QString attempt = QStringLiteral("后台认证 - 尝试登录: ");
const QString succeeded = QStringLiteral("后台认证 - 登录成功");
const QString failed = QStringLiteral("[WARNING] 后台认证 - 登录失败");
// The closing "…" makes matchesLines compare only the start; the error's own words follow and are
// checked separately through lastEnds.
const QString loginError = QStringLiteral("[ERROR] 后台认证 - 登录异常: …");
const QString probeError = QStringLiteral("[WARNING] 后台认证 - 网络检测异常: …");

// What reached the console must be exactly the log's own echo of its
// warnings and errors: these functions write nothing else there themselves
// but the reason of a refusal.
QStringList markedLines(const QStringList &lines)
{
    // Unstamps a line to judge it but returns it with its stamp, so comparing the result with the
    // console also requires the same time stamp there.
    QStringList marked;
    for (const QString &line : lines)
        if (unstamped(line).startsWith(u"[WARNING] ") || unstamped(line).startsWith(u"[ERROR] "))
            marked << line;
    return marked;
}

// The canary is the stored or typed password. Log and console are searched for it both as plain
// text and in its query-encoded form, since a logged request target would hold the latter;
// developer log entries are searched for the plain text in the message and the stack trace.
void verifyNoCanary(const LogRecorder &log, const ConsoleCapture &console, const DeveloperLogRecorder &devLog)
{
    const QString encoded = QString::fromLatin1(portal::encodeQueryValue(canary));
    for (const QString &line : log.lines() + console.lines()) {
        QVERIFY2(!line.contains(canary) && !line.contains(encoded), qPrintable(line));
    }
    for (const DeveloperLogEntry &entry : devLog.entries)
        QVERIFY(!entry.message.contains(canary) && !entry.stackTrace.value_or(QString()).contains(canary));
}
} // namespace

class TestBackgroundExchanges : public QObject, protected CampusFixture
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test calls init and cleanup around each data row, not just each test function, so a row
    // sets its own answers after this.
    void init() { setUpCampus(); }
    void cleanup() { tearDownCampus(); }

    void loginWritesItsLines_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<QString>("reasonLine"); // the console's line beside the log, if any
        QTest::addColumn<QString>("lastEnds");   // how the last line of the log ends
        const QStringList tried{attempt + u"stu dent&1"_qs};
        const QString refusal = u"后台认证 - 登录失败原因: 网关拒绝登录"_qs;
        // The gateway's message would go with it, but it echoes the password.
        const QByteArray echoed = "bv1003({\"result\":0,\"msg\":\"密码 " + canary.toUtf8() + " 错误\"})";
        QTest::newRow("accepted") << reply(loginAccepted) << true << tried + QStringList{succeeded}
                                  << QString() << succeeded;
        QTest::newRow("refused") << reply(loginRefused) << false << tried + QStringList{failed} << refusal
                                 << failed;
        QTest::newRow("refused with a message")
            << Answer{ScriptedServer::httpReply(200, echoed, {{"Content-Type", "application/json"}})} << false
            << tried + QStringList{failed} << refusal + u" (回复中含有密码，已隐去)"_qs << failed;
        // The accepted body alone is not enough: with status 500 the same text counts as a
        // refusal, with the refusal's log line and reason.
        QTest::newRow("marker with status 500")
            << reply(loginAccepted, 500) << false << tried + QStringList{failed} << refusal << failed;
        // The reason with its side, then the error's own words.
        QTest::newRow("dropped") << dropped() << false << tried + QStringList{loginError} << QString()
                                 << u"网关: 响应无法读取 (服务器关闭了连接)"_qs;
        QTest::newRow("no reply within 2 s") << hung() << false << tried + QStringList{loginError}
                                             << QString() << u"网关: 连接超时 (时限内没有完整的响应)"_qs;
    }
    void loginWritesItsLines()
    {
        QFETCH(Answer, answer);
        QFETCH(bool, result);
        QFETCH(QStringList, messages);
        QFETCH(QString, reasonLine);
        QFETCH(QString, lastEnds);
        m_campus->setGateway(answer);
        LogRecorder log;
        ConsoleCapture console;
        DeveloperLogRecorder devLog;

        // The blank and the "&" in the user name have to survive the query: unencoded, the "&"
        // would end the parameter early. The request target is compared with loginTarget further
        // down.
        QCOMPARE(await(_backgroundLogin(endpoints(), u"stu dent&1"_qs, canary)), std::optional(result));

        QVERIFY2(matchesLines(log.messages(), messages), qPrintable(log.lines().join(u'\n')));
        QCOMPARE(log.lines().last(), logManager.getLatestLog());
        QVERIFY2(log.lines().last().endsWith(lastEnds), qPrintable(log.lines().last()));
        // The order matters too: the log's echo comes first and the reason for a refusal after it.
        // The reason is on the console alone, so it is absent from log.lines().
        QCOMPARE(console.lines(),
                 markedLines(log.lines()) + (reasonLine.isEmpty() ? QStringList() : QStringList{reasonLine}));
        // QtNetwork sends a request once more when its connection is dropped unanswered.
        QVERIFY(!logins().isEmpty());
        for (const RecordedRequest &request : logins())
            QCOMPARE(request.target, portal::loginTarget(u"stu dent&1"_qs, canary));
        // Only a login that ends in an error leaves this developer log entry, and it must have a
        // stack trace. Accepted and refused rows must not have the entry at all.
        const auto errorEntry = devLog.find(u"[ERROR] 后台认证 - 登录异常: "_qs);
        QCOMPARE(errorEntry.has_value(), messages.last() == loginError);
        if (errorEntry)
            QVERIFY(!errorEntry->stackTrace.value_or(QString()).isEmpty());
        verifyNoCanary(log, console, devLog);
    }

    void completedProbeWritesNothing_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("online");
        QTest::newRow("online") << probeOnline() << true;
        // Blanks and line ends around the expected text do not matter, but the status does: the
        // same text with 404 in the last row counts as offline.
        QTest::newRow("expected text with blanks") << reply(" \r\nMicrosoft Connect Test\n") << true;
        QTest::newRow("gateway page") << probeOffline() << false;
        QTest::newRow("status 404") << reply("Microsoft Connect Test", 404) << false;
    }
    void completedProbeWritesNothing()
    {
        QFETCH(Answer, answer);
        QFETCH(bool, online);
        m_campus->setProbe(answer);
        LogRecorder log;
        ConsoleCapture console;
        QCOMPARE(await(_backgroundIsInternetOk(endpoints(), openAccounts())), std::optional(online));
        QCOMPARE(log.lines(), QStringList());
        QCOMPARE(console.lines(), QStringList());
        QCOMPARE(probes().size(), 1);
        // Finding the network offline does not log in here; after a completed probe that step is
        // left to the caller.
        QCOMPARE(logins().size(), 0);
    }

    void probeErrorLogsInThenGivesFalse_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<Answer>("probeAnswer");
        QTest::newRow("dropped probe") << u"student"_qs << canary << dropped();
        QTest::newRow("no probe reply within 1 s") << u"student"_qs << canary << hung();
        // Nothing checks here that the account is complete, so an empty name and password still go
        // to the gateway and the attempt line ends after its colon.
        QTest::newRow("empty account is still sent") << QString() << QString() << dropped();
    }
    void probeErrorLogsInThenGivesFalse()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(Answer, probeAnswer);
        QVERIFY(storeAccount(username, password));
        m_campus->setProbe(probeAnswer);
        m_campus->setGateway(accepted());
        LogRecorder log;
        ConsoleCapture console;
        DeveloperLogRecorder devLog;

        QCOMPARE(await(_backgroundIsInternetOk(endpoints(), openAccounts())),
                 std::optional(false)); // even though the login worked

        QVERIFY2(matchesLines(log.messages(), {probeError, attempt + username, succeeded}),
                 qPrintable(log.lines().join(u'\n')));
        if (username.isEmpty())
            QCOMPARE(log.messages()[1], u"后台认证 - 尝试登录: "_qs);
        QCOMPARE(console.lines(), markedLines(log.lines()));
        // A probe error leads to a single login, and the result stays false even when it succeeds.
        // A caller that logs in on false therefore logs in a second time.
        QCOMPARE(logins().size(), 1);
        QCOMPARE(logins().first().target, portal::loginTarget(username, password));
        verifyNoCanary(log, console, devLog);
    }

    // The probe error is logged before the account is opened, so that line is there even though
    // opening fails. The failure to open is not turned into false: it leaves the call as an error,
    // and no login is sent.
    void probeErrorWithUnopenableAccountThrows()
    {
        m_campus->setProbe(dropped());
        LogRecorder log;
        const auto outcome = finish(_backgroundIsInternetOk(endpoints(), openAccounts(storesThatCannotOpen)));
        QVERIFY2(outcome.done, "the probe did not end");
        QVERIFY(outcome.error.has_value());
        QVERIFY2(outcome.error->contains(u"credential store unreachable"), qPrintable(*outcome.error));
        QVERIFY2(matchesLines(log.messages(), {probeError}), qPrintable(log.lines().join(u'\n')));
        QCOMPARE(logins().size(), 0);
    }
};

// Runs under a QCoreApplication, so the test needs no display.
QTEST_GUILESS_MAIN(TestBackgroundExchanges)
#include "tst_BackgroundExchanges.moc"
