// The wait of the logins after refusals: the rule with an injected clock and
// jitter, and the check decision that asks it, against a scripted gateway.
#include "CampusFixture.h"
#include "ConsoleCapture.h"
#include "RealCheck.h"
#include "StoredAccount.h"

#include "portal/Check.h"
#include "portal/ConsoleReporter.h"
#include "portal/LoginBackOff.h"
#include "portal/Portal.h"

#include <QTest>

#include <set>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

namespace {

using portal::SteadyTime;

// A steady clock that moves only when the test moves it.
struct FakeClock
{
    std::shared_ptr<SteadyTime> now = std::make_shared<SteadyTime>(SteadyTime() + std::chrono::hours(1));
    portal::SteadyClock source() const
    {
        return [now = now] { return *now; };
    }
    void advance(std::chrono::milliseconds by) { *now += by; }
    qint64 millisecondsSince(SteadyTime start) const
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(*now - start).count();
    }
};

} // namespace

Q_DECLARE_METATYPE(Answer)

class LoginBackOffTest : public QObject, protected CampusFixture
{
    Q_OBJECT

    // One tick as a loop runs it, with these notes and back-off: the probe as
    // the test says, the logins the real ones against the scripted gateway.
    std::optional<CheckOutcome> tick(const std::shared_ptr<portal::LoginBackOff> &backOff, bool probeErrs,
                                     bool online = false)
    {
        portal::CheckSteps steps;
        steps.notes = std::make_shared<portal::CheckNotes>();
        steps.backOff = backOff;
        if (!probeErrs)
            steps.isInternetOk = [online]() -> QCoro::Task<bool> {
                return [](bool online) -> QCoro::Task<bool> { co_return online; }(online);
            };
        return runCheck(std::move(steps), probeErrs ? brokenProbe() : endpoints(), *m_accounts,
                        Account{u"student"_qs, canary});
    }
    // The gateway of the campus, and a probe host where nothing listens.
    Endpoints brokenProbe() const
    {
        Endpoints broken = endpoints();
        broken.probeHost = u"127.0.0.1:9"_qs;
        return broken;
    }

private Q_SLOTS:
    void init()
    {
        setUpCampus();
        openAccounts();
        QVERIFY(storeAccount(u"student"_qs, canary));
    }
    void cleanup() { tearDownCampus(); }

    void waits_data()
    {
        QTest::addColumn<int>("refusals");
        QTest::addColumn<double>("jitter");
        QTest::addColumn<qint64>("waitMs");
        QTest::newRow("none refused") << 0 << 0.9 << qint64(0);
        QTest::newRow("1") << 1 << 0.0 << qint64(5000);
        QTest::newRow("2") << 2 << 0.0 << qint64(10000);
        QTest::newRow("3") << 3 << 0.0 << qint64(20000);
        QTest::newRow("4") << 4 << 0.0 << qint64(40000);
        QTest::newRow("5") << 5 << 0.0 << qint64(80000);
        QTest::newRow("6") << 6 << 0.0 << qint64(160000);
        QTest::newRow("7: the cap") << 7 << 0.0 << qint64(300000);
        QTest::newRow("8") << 8 << 0.0 << qint64(300000);
        QTest::newRow("a year of refusals") << 100000 << 0.0 << qint64(300000);
        QTest::newRow("1, lengthened by half the most") << 1 << 0.5 << qint64(5500);
        QTest::newRow("1, lengthened by the most") << 1 << 1.0 << qint64(6000);
        QTest::newRow("3, lengthened by a quarter of the most") << 3 << 0.25 << qint64(21000);
        QTest::newRow("the cap, lengthened by the most") << 9 << 1.0 << qint64(360000);
        QTest::newRow("jitter below the range shortens nothing") << 2 << -3.0 << qint64(10000);
        QTest::newRow("jitter above the range lengthens by the most") << 2 << 7.0 << qint64(12000);
    }
    void waits()
    {
        QFETCH(int, refusals);
        QFETCH(double, jitter);
        QFETCH(qint64, waitMs);
        QCOMPARE(portal::refusalWait(refusals, jitter).count(), waitMs);
        const SteadyTime last = SteadyTime() + 42s;
        QCOMPARE(portal::earliestNextLogin(refusals, last, jitter), last + std::chrono::milliseconds(waitMs));
    }

    // Times of nothing, as a test of something else may set them: no wait at all.
    void noFirstWaitMeansNone()
    {
        QCOMPARE(portal::refusalWait(40, 1.0, {0ms, 300s}).count(), 0);
        portal::LoginBackOff backOff({0ms, 0ms});
        backOff.loginSent();
        backOff.tickRefused(u"网关拒绝登录"_qs);
        QCOMPARE(backOff.holdReason(), QString());
    }

    // The real lengthening only lengthens, by a fifth at most, and not always alike.
    void realJitterLengthensByAFifthAtMost()
    {
        FakeClock clock;
        std::set<SteadyTime::rep> seen;
        for (int i = 0; i < 200; ++i) {
            portal::LoginBackOff backOff({}, clock.source());
            backOff.loginSent();
            backOff.tickRefused(u"网关拒绝登录"_qs);
            const auto wait = *backOff.nextLogin() - *clock.now;
            QVERIFY(wait >= 5s);
            QVERIFY(wait <= 6s);
            seen.insert(wait.count());
        }
        QVERIFY(seen.size() > 1);
    }

    // An hour and a half of a gateway that refuses, a tick every second as
    // the headless mode has it: the logins come after 5, 10, 20 … seconds,
    // then every 300, and every tick between still counts a failure that
    // says how long it waits.
    void scheduleOverALongStretch_data()
    {
        QTest::addColumn<double>("jitter");
        QTest::addColumn<QList<qint64>>("gaps"); // seconds between the logins
        QTest::newRow("no lengthening") << 0.0 << QList<qint64>{5, 10, 20, 40, 80, 160, 300, 300, 300, 300};
        // The first tick after 5.99999 s is at 6 s, after 359.99 s at 360 s.
        QTest::newRow("the most lengthening")
            << 0.99999 << QList<qint64>{6, 12, 24, 48, 96, 192, 360, 360, 360, 360};
    }
    void scheduleOverALongStretch()
    {
        QFETCH(double, jitter);
        QFETCH(QList<qint64>, gaps);
        m_campus->setGateway(refusedWith(u"账号或密码错误"_qs));
        FakeClock clock;
        const SteadyTime start = *clock.now;
        auto backOff = std::make_shared<portal::LoginBackOff>(portal::BackOffTimes{}, clock.source(),
                                                              [jitter] { return jitter; });
        QList<qint64> loginAt; // seconds after the start, as the gateway saw them
        connect(&m_campus->gateway, &ScriptedServer::requestReceived, this,
                [&] { loginAt << clock.millisecondsSince(start) / 1000; });
        QStringList heldReasons;
        qint64 failures = 0;
        for (int second = 0; second < 90 * 60 && loginAt.size() <= gaps.size(); ++second) {
            const qsizetype before = loginAt.size();
            const std::optional<CheckOutcome> outcome = tick(backOff, false);
            QVERIFY(outcome);
            QCOMPARE(outcome->result, CheckResult::LoginFailed);
            ++failures;
            if (loginAt.size() == before && heldReasons.size() < 5)
                heldReasons << outcome->reason;
            else if (loginAt.size() != before)
                QCOMPARE(outcome->reason, u"网关拒绝登录: 账号或密码错误"_qs);
            clock.advance(1s);
        }
        QCOMPARE(loginAt.size(), gaps.size() + 1);
        QList<qint64> seen;
        for (qsizetype i = 1; i < loginAt.size(); ++i)
            seen << loginAt[i] - loginAt[i - 1];
        QCOMPARE(seen, gaps);
        QCOMPARE(backOff->refusalsInRow(), int(gaps.size() + 1));
        QCOMPARE(failures, loginAt.last() + 1);
        const QString refusal = u"网关拒绝登录: 账号或密码错误; "_qs;
        const qint64 first = gaps.first();
        QStringList counted;
        for (qint64 left = first - 1; left > first - 6 && left > 0; --left)
            counted << refusal + u"%1 秒后重试"_qs.arg(left);
        QCOMPARE(heldReasons.mid(0, counted.size()), counted);
    }

    // What ends a wait inside the check decision, and what does not count.
    void checkDecision_data()
    {
        QTest::addColumn<Answer>("gateway");
        QTest::addColumn<bool>("probeErrs");
        QTest::addColumn<bool>("online");
        QTest::addColumn<int>("loginsSent");
        QTest::addColumn<int>("refusalsAfter");
        QTest::addColumn<bool>("nextTickLogsIn"); // a second later, against a refusing gateway
        // Each row starts after one refused tick, 1 s into its wait or at its end.
        QTest::newRow("in the wait: both logins are held") << refused() << true << false << 0 << 1 << false;
        QTest::newRow("in the wait: an online probe ends it") << refused() << false << true << 0 << 0 << true;
        QTest::newRow("after the wait, refused again: a longer one")
            << refused() << false << false << 1 << 2 << false;
        QTest::newRow("after the wait, accepted: the row ends")
            << accepted() << false << false << 1 << 0 << true;
        // A transport failure is no refusal: the row stands, and the rate is the period's.
        QTest::newRow("after the wait, no answer") << dropped() << false << false << 1 << 1 << true;
    }
    void checkDecision()
    {
        QFETCH(Answer, gateway);
        QFETCH(bool, probeErrs);
        QFETCH(bool, online);
        QFETCH(int, loginsSent);
        QFETCH(int, refusalsAfter);
        QFETCH(bool, nextTickLogsIn);
        ConsoleCapture console;
        FakeClock clock;
        auto backOff = std::make_shared<portal::LoginBackOff>(portal::BackOffTimes{}, clock.source(),
                                                              [] { return 0.0; });
        // The probe errs and its own login is refused, then the tick's: two
        // logins, and one refused tick.
        m_campus->setGateway(refused());
        QVERIFY(tick(backOff, true));
        QCOMPARE(logins().size(), 2);
        QCOMPARE(backOff->refusalsInRow(), 1);

        const bool waitPassed = loginsSent > 0;
        clock.advance(waitPassed ? 5s : 1s);
        m_campus->setGateway(gateway);
        const std::optional<CheckOutcome> outcome = tick(backOff, probeErrs, online);
        QVERIFY(outcome);
        QCOMPARE(logins().size(), 2 + loginsSent);
        QCOMPARE(backOff->refusalsInRow(), refusalsAfter);
        if (!waitPassed && !online) {
            QCOMPARE(outcome->result, CheckResult::LoginFailed);
            QCOMPARE(outcome->reason, u"检测地址: 连接被拒绝; 网关拒绝登录; 4 秒后重试"_qs);
        }
        // A second later, a login goes only when no wait is on.
        clock.advance(1s);
        m_campus->setGateway(refused());
        const qsizetype before = logins().size();
        QVERIFY(tick(backOff, false));
        QCOMPARE(logins().size() - before, nextTickLogsIn ? 1 : 0);
        const QString encoded = QString::fromLatin1(portal::encodeQueryValue(canary));
        for (const QString &line : console.lines())
            QVERIFY2(!line.contains(u"Pa55"_qs) && !line.contains(encoded), qPrintable(line));
    }

    // The reset that a change of network calls ends the wait, and only it.
    void resetEndsTheWait()
    {
        FakeClock clock;
        portal::LoginBackOff backOff({}, clock.source(), [] { return 0.0; });
        backOff.loginSent();
        backOff.tickRefused(u"网关拒绝登录: 欠费"_qs);
        backOff.loginSent();
        backOff.tickRefused(u"网关拒绝登录: 欠费"_qs);
        clock.advance(2500ms);
        QCOMPARE(backOff.holdReason(), u"网关拒绝登录: 欠费; 8 秒后重试"_qs);
        clock.advance(7500ms);
        QCOMPARE(backOff.holdReason(), QString());
        backOff.loginSent();
        backOff.tickRefused(u"网关拒绝登录: 欠费"_qs);
        QCOMPARE(backOff.holdReason(), u"网关拒绝登录: 欠费; 20 秒后重试"_qs);
        backOff.reset();
        QCOMPARE(backOff.holdReason(), QString());
        QCOMPARE(backOff.refusalsInRow(), 0);
        QVERIFY(!backOff.nextLogin());
        backOff.loginSent();
        backOff.tickRefused(u"网关拒绝登录"_qs);
        QCOMPARE(backOff.holdReason(), u"网关拒绝登录; 5 秒后重试"_qs);
    }
};

QTEST_GUILESS_MAIN(LoginBackOffTest)
#include "tst_LoginBackOff.moc"
