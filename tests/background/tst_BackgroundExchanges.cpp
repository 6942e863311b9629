#include "BackgroundTestSupport.h"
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
const QString loginError = QStringLiteral("[ERROR] 后台认证 - 登录异常: …");
const QString probeError = QStringLiteral("[WARNING] 后台认证 - 网络检测异常: …");

// What reached the console must be exactly the log's own echo of its
// warnings and errors: these functions write nothing there themselves.
QStringList markedLines(const QStringList &lines)
{
    QStringList marked;
    for (const QString &line : lines)
        if (unstamped(line).startsWith(u"[WARNING] ") || unstamped(line).startsWith(u"[ERROR] "))
            marked << line;
    return marked;
}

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

class TestBackgroundExchanges : public QObject
{
    Q_OBJECT

    ScriptedServer *m_gateway = nullptr;
    ScriptedServer *m_probe = nullptr;
    std::unique_ptr<AccountSettingsProvider> m_accounts;

    Endpoints endpoints() const { return {m_gateway->authority(), m_probe->authority(), QUrl(), {}, {}}; }
    AccountSettingsProvider &provider(AccountSettingsProvider::StoreFactory factory = defaultStores)
    {
        m_accounts = std::make_unique<AccountSettingsProvider>(std::move(factory));
        return *m_accounts;
    }

private Q_SLOTS:
    void init()
    {
        m_gateway = new ScriptedServer(ScriptedServer::Mode::Http, this);
        m_probe = new ScriptedServer(ScriptedServer::Mode::Http, this);
    }
    void cleanup()
    {
        m_accounts.reset();
        delete m_gateway;
        delete m_probe;
    }

    void loginWritesItsLines_data()
    {
        QTest::addColumn<Answer>("answer");
        QTest::addColumn<bool>("result");
        QTest::addColumn<QStringList>("messages");
        const QStringList tried{attempt + u"stu dent&1"_qs};
        QTest::newRow("accepted") << reply(loginAccepted) << true << tried + QStringList{succeeded};
        QTest::newRow("refused") << reply(loginRefused) << false << tried + QStringList{failed};
        QTest::newRow("marker with status 500") << reply(loginAccepted, 500) << false << tried + QStringList{failed};
        QTest::newRow("dropped") << dropped() << false << tried + QStringList{loginError};
        QTest::newRow("no reply within 2 s")
            << Answer{{}, 0ms, Answer::Hang} << false << tried + QStringList{loginError};
    }
    void loginWritesItsLines()
    {
        QFETCH(Answer, answer);
        QFETCH(bool, result);
        QFETCH(QStringList, messages);
        m_gateway->setHandler([answer](const RecordedRequest &) { return answer; });
        LogRecorder log;
        ConsoleCapture console;
        DeveloperLogRecorder devLog;

        QCOMPARE(await(_backgroundLogin(endpoints(), u"stu dent&1"_qs, canary)), std::optional(result));

        QVERIFY2(matchesLines(log.messages(), messages), qPrintable(log.lines().join(u'\n')));
        QCOMPARE(log.lines().last(), logManager.getLatestLog());
        QCOMPARE(console.lines(), markedLines(log.lines()));
        // QtNetwork sends a request once more when its connection is dropped unanswered.
        QVERIFY(!m_gateway->requests().isEmpty());
        for (const RecordedRequest &request : m_gateway->requests())
            QCOMPARE(request.target, portal::loginTarget(u"stu dent&1"_qs, canary));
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
        QTest::newRow("expected text with blanks") << reply(" \r\nMicrosoft Connect Test\n") << true;
        QTest::newRow("gateway page") << probeOffline() << false;
        QTest::newRow("status 404") << reply("Microsoft Connect Test", 404) << false;
    }
    void completedProbeWritesNothing()
    {
        QFETCH(Answer, answer);
        QFETCH(bool, online);
        m_probe->setHandler([answer](const RecordedRequest &) { return answer; });
        LogRecorder log;
        ConsoleCapture console;
        QCOMPARE(await(_backgroundIsInternetOk(endpoints(), provider())), std::optional(online));
        QCOMPARE(log.lines(), QStringList());
        QCOMPARE(console.lines(), QStringList());
        QCOMPARE(m_probe->requests().size(), 1);
        QCOMPARE(m_gateway->requests().size(), 0);
    }

    void probeErrorLogsInThenGivesFalse_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<Answer>("probeAnswer");
        QTest::newRow("dropped probe") << u"student"_qs << canary << dropped();
        QTest::newRow("no probe reply within 1 s") << u"student"_qs << canary << Answer{{}, 0ms, Answer::Hang};
        QTest::newRow("empty account is still sent") << QString() << QString() << dropped();
    }
    void probeErrorLogsInThenGivesFalse()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(Answer, probeAnswer);
        QVERIFY(storeAccount(username, password));
        m_probe->setHandler([probeAnswer](const RecordedRequest &) { return probeAnswer; });
        m_gateway->setHandler([](const RecordedRequest &) { return reply(loginAccepted); });
        LogRecorder log;
        ConsoleCapture console;
        DeveloperLogRecorder devLog;

        QCOMPARE(await(_backgroundIsInternetOk(endpoints(), provider())), std::optional(false)); // even though the login worked

        QVERIFY2(matchesLines(log.messages(), {probeError, attempt + username, succeeded}),
                 qPrintable(log.lines().join(u'\n')));
        if (username.isEmpty())
            QCOMPARE(log.messages()[1], u"后台认证 - 尝试登录: "_qs);
        QCOMPARE(console.lines(), markedLines(log.lines()));
        QCOMPARE(m_gateway->requests().size(), 1);
        QCOMPARE(m_gateway->requests().first().target, portal::loginTarget(username, password));
        verifyNoCanary(log, console, devLog);
    }

    void probeErrorWithUnopenableAccountThrows()
    {
        m_probe->setHandler([](const RecordedRequest &) { return dropped(); });
        LogRecorder log;
        const std::optional<QString> error = awaitError(_backgroundIsInternetOk(endpoints(), provider(storesThatCannotOpen)));
        QVERIFY(error.has_value());
        QVERIFY2(error->contains(u"credential store unreachable"), qPrintable(*error));
        QVERIFY2(matchesLines(log.messages(), {probeError}), qPrintable(log.lines().join(u'\n')));
        QCOMPARE(m_gateway->requests().size(), 0);
    }
};

QTEST_GUILESS_MAIN(TestBackgroundExchanges)
#include "tst_BackgroundExchanges.moc"
