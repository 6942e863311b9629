// A gateway that refuses the account, met for real by both loops: the
// logins thin out while every tick still probes and counts, and each way a
// wait ends lets the next tick log in at once. The waits are short here;
// the shipped ones are the same rule at 5 s.
#include "BackgroundTestSupport.h"
#include "CampusFixture.h"
#include "ConsoleCapture.h"
#include "InProcessServiceHost.h"

#include "background/BackgroundTask.h"
#include "core/BrevaltAuthPCState.h"
#include "portal/LoginBackOff.h"
#include "portal/Portal.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
#include <QTest>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

namespace {

QJsonValue argOf(const ServiceMessage &message, const QString &key)
{
    for (const auto &[k, value] : message.args)
        if (k == key)
            return value;
    return QJsonValue(QJsonValue::Undefined);
}

} // namespace

class RefusalBackOffTest : public QObject, protected CampusFixture
{
    Q_OBJECT

    // One of the two loops, under a back-off of the test's.
    struct Loop
    {
        std::unique_ptr<BrevaltAuthPCState> window;
        std::shared_ptr<InProcessServiceHost> host;
        std::unique_ptr<SystemEvents> events;

        qint64 failures() const
        {
            if (window)
                return window->counters().value().value(CheckResult::LoginFailed);
            qint64 last = 0;
            for (const ServiceMessage &message : host->postedMessages())
                if (argOf(message, u"fail"_qs).isDouble())
                    last = argOf(message, u"fail"_qs).toInteger();
            return last;
        }
        QString status() const
        {
            if (window)
                return window->statusText();
            const QList<ServiceMessage> &posted = host->postedMessages();
            return posted.isEmpty() ? QString() : argOf(posted.last(), u"status"_qs).toString();
        }
    };

    Loop start(bool headless, std::chrono::milliseconds period, std::shared_ptr<portal::LoginBackOff> backOff)
    {
        Loop loop;
        if (headless) {
            loop.host = std::make_shared<InProcessServiceHost>();
            loop.events = std::make_unique<SystemEvents>();
            [&] {
                QVERIFY(await(backgroundTask(loop.host, endpoints(), *m_accounts, period, loop.events.get(),
                                             {}, std::move(backOff))));
            }();
        } else {
            loop.window = std::make_unique<BrevaltAuthPCState>(endpoints(), *m_accounts, period);
            loop.window->setBackOff(std::move(backOff));
            loop.window->initState();
        }
        return loop;
    }

    static void verifyNoPassword(const QStringList &texts)
    {
        const QString encoded = QString::fromLatin1(portal::encodeQueryValue(canary));
        for (const QString &text : texts)
            QVERIFY2(!text.contains(u"Pa55"_qs) && !text.contains(encoded), qPrintable(text));
    }

private Q_SLOTS:
    void init()
    {
        setUpCampus();
        openAccounts();
        QVERIFY(storeAccount(u"student"_qs, canary));
        m_campus->setProbe(probeOffline());
        m_campus->setGateway(refusedWith(u"账号或密码错误"_qs));
    }
    void cleanup() { tearDownCampus(); }

    // Each wait at least as long as its step (200, 400, 800, 1600 ms) after
    // the login before, with a tick every 50 ms that still counts.
    void loginsThinOut_data()
    {
        QTest::addColumn<bool>("headless");
        QTest::newRow("window") << false;
        QTest::newRow("headless") << true;
    }
    void loginsThinOut()
    {
        QFETCH(bool, headless);
        ConsoleCapture console;
        auto backOff = std::make_shared<portal::LoginBackOff>(portal::BackOffTimes{200ms, 1600ms});
        QElapsedTimer clock;
        clock.start();
        QList<qint64> loginAt;
        connect(&m_campus->gateway, &ScriptedServer::requestReceived, this,
                [&] { loginAt << clock.elapsed(); });
        Loop loop = start(headless, 50ms, backOff);
        QTRY_VERIFY_WITH_TIMEOUT(loginAt.size() >= 5, 20000);
        const qint64 ticks = loop.failures();
        const QList<qint64> steps{200, 400, 800, 1600};
        for (qsizetype i = 0; i < steps.size(); ++i) {
            const qint64 gap = loginAt[i + 1] - loginAt[i];
            // The gateway sees a login a little after it is sent.
            QVERIFY2(gap >= steps[i] - 40, qPrintable(u"gap %1: %2 ms"_qs.arg(i).arg(gap)));
        }
        // 3 s of ticks, mostly held: far more failures than logins.
        QVERIFY2(ticks >= 4 * loginAt.size(), qPrintable(QString::number(ticks)));
        QCOMPARE(probes().size() >= ticks, true);
        QCOMPARE(loop.status(), u"重连失败"_qs);
        if (headless) {
            QVERIFY(console.anyContains(u"后台认证 - 暂缓登录原因: 网关拒绝登录: 账号或密码错误; "_qs));
        } else {
            QVERIFY(QRegularExpression(u"^检测到认证页面; 网关拒绝登录: 账号或密码错误(; [12] 秒后重试)?$"_qs)
                        .match(loop.window->status().reason)
                        .hasMatch());
        }
        verifyNoPassword(console.lines());
    }

    // A wait of a minute, ended at once by each of these.
    void waitEnds_data()
    {
        QTest::addColumn<bool>("headless");
        QTest::addColumn<QString>("end");
        for (const bool headless : {false, true}) {
            const char *loop = headless ? "headless: " : "window: ";
            QTest::addRow("%san online probe", loop) << headless << u"online"_qs;
            QTest::addRow("%sa change of network", loop) << headless << u"network"_qs;
        }
        QTest::newRow("window: 开始任务 (and a saved account)") << false << u"start"_qs;
        QTest::newRow("window: 立即检查 (and the system's signals)") << false << u"check now"_qs;
        QTest::newRow("headless: a network-change or wake signal") << true << u"signal"_qs;
    }
    void waitEnds()
    {
        QFETCH(bool, headless);
        QFETCH(QString, end);
        // A gateway that echoes the password: the held ticks' reasons never show its words.
        m_campus->setGateway(refusedWith(u"账号或密码错误 "_qs + canary));
        ConsoleCapture console;
        auto backOff = std::make_shared<portal::LoginBackOff>(portal::BackOffTimes{60s, 300s},
                                                              portal::SteadyClock(), [] { return 0.0; });
        Loop loop = start(headless, 50ms, backOff);
        QTRY_COMPARE(logins().size(), 1);
        const qint64 failures = loop.failures();
        QTRY_VERIFY(loop.failures() >= failures + 4);
        QCOMPARE(logins().size(), 1);
        QCOMPARE(loop.status(), u"重连失败"_qs);
        QCOMPARE(backOff->refusalsInRow(), 1);
        if (!headless)
            QVERIFY2(QRegularExpression(
                         u"^检测到认证页面; 网关拒绝登录 \\(回复中含有密码，已隐去\\); (59|60) 秒后重试$"_qs)
                         .match(loop.window->status().reason)
                         .hasMatch(),
                     qPrintable(loop.window->status().reason));

        if (end == u"online"_qs) {
            m_campus->setProbe(probeOnline());
            QTRY_COMPARE(loop.status(), u"网络正常"_qs);
            QCOMPARE(backOff->refusalsInRow(), 0);
            m_campus->setProbe(probeOffline());
        } else if (end == u"network"_qs) {
            (loop.window ? loop.window->backOff() : *backOff).reset();
        } else if (end == u"start"_qs) {
            loop.window->_startPCLoop();
        } else if (end == u"check now"_qs) {
            loop.window->checkNow();
        } else if (end == u"signal"_qs) {
            Q_EMIT loop.events->checkRequested();
        }
        // The next login comes at once, not after the minute. (A periodic
        // tick that overlaps the one asked for may send one beside it.) Its
        // refusal starts a wait again.
        QTRY_VERIFY_WITH_TIMEOUT(logins().size() >= 2, 5000);
        QTRY_VERIFY(backOff->nextLogin().has_value());
        const qsizetype sent = logins().size();
        QVERIFY(sent <= 3);
        QTest::qWait(300);
        QCOMPARE(logins().size(), sent);
        verifyNoPassword(console.lines()
                         + QStringList{loop.window ? loop.window->status().reason : QString()});
    }
};

QTEST_GUILESS_MAIN(RefusalBackOffTest)
#include "tst_RefusalBackOff.moc"
