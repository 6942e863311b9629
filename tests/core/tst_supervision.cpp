/*
 * Exercises the check loop of BrevaltAuthPCState from launch to teardown, against a simulated
 * campus and real timers. initState loads the account and, if it is complete, starts a periodic
 * timer; each tick probes, logs in when needed, replaces the counters and then sets the status.
 * The tests watch those results from outside, together with the probes and logins that the campus
 * has received. Periods and waits are chosen against each other, so changing one number in a test
 * usually means checking the others.
 */
#include "Await.h"
#include "CampusFixture.h"
#include "ConsoleCapture.h"
#include "FixedNetwork.h"
#include "StoredAccount.h"

#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "core/BrevaltAuthPCState.h"
#include "base/Error.h"
#include "net/NetworkIdentity.h"
#include "portal/CampusGuard.h"
#include "portal/LoginBackOff.h"
#include "portal/Portal.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

namespace {

// A copy of the three counts at one moment, so that a test can compare before and after while the
// state goes on counting.
struct Tally
{
    qint64 normal, reconnect, fail;
};

Tally tally(BrevaltAuthPCState &state)
{
    const Counters &c = state.counters().value();
    return {c.value(CheckResult::Online), c.value(CheckResult::Reconnected),
            c.value(CheckResult::LoginFailed)};
}

// A state whose probe fails with an error that escapes it.
class FailingProbeState : public BrevaltAuthPCState
{
public:
    using BrevaltAuthPCState::BrevaltAuthPCState;
    // Stands in for the whole probe, so the error reaches the tick itself instead of being handled
    // as a failed request.
    QCoro::Task<bool> _pcIsInternetOk() override
    {
        throw Error(u"probe exploded"_qs);
        // Never reached, but co_return is what makes this body a coroutine. The error is then kept
        // in the task and thrown where it is awaited; without this line it would leave the call
        // itself.
        co_return false;
    }
};

} // namespace

class SupervisionTest : public QObject, protected CampusFixture
{
    Q_OBJECT

    std::unique_ptr<BrevaltAuthPCState> startedState(std::chrono::milliseconds period = 100ms)
    {
        // Held by pointer so that a test can destroy the state in the middle of a tick. On return
        // the load may still be under way, so callers wait with QTRY for what they need.
        auto state = std::make_unique<BrevaltAuthPCState>(endpoints(), *m_accounts, period);
        state->initState();
        return state;
    }

private Q_SLOTS:
    void init()
    {
        setUpCampus();
        openAccounts();
        // Every row starts with a complete account; tests that need another one store it over
        // this.
        QVERIFY(storeAccount(u"student"_qs, canary));
    }
    void cleanup() { tearDownCampus(); }

    void launchStates_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing stored") << QString() << QString() << false << u"请先配置账号"_qs;
        // A username alone makes isConfigured true, yet the user is still asked for the account
        // and no loop starts.
        QTest::newRow("username without password")
            << u"student"_qs << QString() << true << u"请先配置账号"_qs;
        QTest::newRow("complete account") << u"student"_qs << canary << true << u"准备就绪"_qs;
    }
    void launchStates()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(bool, configured);
        QFETCH(QString, status);
        QVERIFY(storeAccount(username, password));
        m_campus->setProbe(probeOnline());
        // The first tick comes one period after the loop starts. 300 ms leaves room for the 150 ms
        // wait below, which must end before it.
        auto state = startedState(300ms);
        QCOMPARE(state->statusText(), u"准备就绪"_qs); // the first drawing does not wait for the load
        QTRY_VERIFY(state->prefs() != nullptr);
        QCOMPARE(state->isConfigured(), configured);
        QCOMPARE(state->username(), username);
        QCOMPARE(state->password(), password);
        QTRY_COMPARE(state->statusText(), status);
        QTest::qWait(150); // before the first tick, nothing is probed
        QCOMPARE(probes().size(), 0);
        QCOMPARE(state->statusText(), status);
        if (!password.isEmpty())
            QTRY_COMPARE(state->statusText(), u"网络正常"_qs);
        else {
            // Longer than the 300 ms period, so a timer that had been started by mistake would
            // have probed by now.
            QTest::qWait(500);
            QCOMPARE(probes().size(), 0); // no timer runs
        }
    }

    void tickOutcomes_data()
    {
        QTest::addColumn<bool>("online");
        QTest::addColumn<QByteArray>("gatewayBody");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("normal");
        QTest::addColumn<int>("reconnect");
        QTest::addColumn<int>("fail");
        QTest::newRow("online") << true << QByteArray() << u"网络正常"_qs << 1 << 0 << 0;
        QTest::newRow("reconnected") << false << loginAccepted << u"重连成功"_qs << 0 << 1 << 0;
        QTest::newRow("reconnect failed") << false << loginRefused << u"重连失败"_qs << 0 << 0 << 1;
    }
    void tickOutcomes()
    {
        QFETCH(bool, online);
        QFETCH(QByteArray, gatewayBody);
        QFETCH(QString, status);
        QFETCH(int, normal);
        QFETCH(int, reconnect);
        QFETCH(int, fail);
        m_campus->setProbe(online ? probeOnline() : probeOffline());
        m_campus->setGateway(reply(gatewayBody));
        ConsoleCapture console;
        // 300 ms between ticks gives the checks below time to look at the first outcome before a
        // second one is counted.
        auto state = startedState(300ms);
        QList<Counters> seen;
        QString statusAtChange;
        // Connected before the event loop runs again, so the first change cannot slip by. The
        // handler notes the status at the very moment of the change, which shows the order of the
        // two updates.
        connect(&state->counters(), &ObservableCounters::changed, this, [&](const Counters &c) {
            seen << c;
            statusAtChange = state->statusText();
        });
        QTRY_COMPARE(seen.size(), 1);
        QCOMPARE(statusAtChange, u"准备就绪"_qs); // counters are replaced before the status is set
        QCOMPARE(state->statusText(), status);
        const Tally t = tally(*state);
        QCOMPARE(t.normal, normal);
        QCOMPARE(t.reconnect, reconnect);
        QCOMPARE(t.fail, fail);
        QCOMPARE(logins().size(), online ? 0 : 1);
        // Compares the whole request target, so the username, the password and their encoding all
        // have to be right.
        if (!online)
            QCOMPARE(logins().first().target, portal::loginTarget(u"student"_qs, canary));
        QVERIFY(!console.anyContains(canary));
    }

    // A dropped probe leads to two logins within the same tick but only one reconnect in the
    // counts. The 400 ms period keeps the next tick, which would bring the logins to four, away
    // from the comparison.
    void probeErrorMeansTwoLoginsInOneTick()
    {
        m_campus->setProbe(dropped());
        m_campus->setGateway(accepted());
        auto state = startedState(400ms);
        QTRY_COMPARE(tally(*state).reconnect, 1);
        QCOMPARE(logins().size(), 2);
        QCOMPARE(state->statusText(), u"重连成功"_qs);
    }

    void incompleteStoredAccountWhileRunning()
    {
        m_campus->setProbe(probeOnline());
        auto state = startedState(100ms);
        QTRY_COMPARE(tally(*state).normal, 1);
        // Written through the state's own settings while the timer runs: the next tick has to
        // notice the missing password without a reload.
        state->prefs()->writeAccount(u"student"_qs, QString());
        QTRY_COMPARE(state->statusText(), u"配置缺失"_qs);
        const qsizetype probesBefore = probes().size();
        const Tally before = tally(*state);
        // Three more ticks fall into this wait. They must neither probe nor count, and they leave
        // the status as it is.
        QTest::qWait(350);
        QCOMPARE(state->statusText(), u"配置缺失"_qs);
        QCOMPARE(tally(*state).normal, before.normal);
        QVERIFY(probes().size() <= probesBefore + 1); // at most one probe was already under way
        // Completing the account is enough for checking to go on, since the timer has kept
        // running; no new start is needed.
        state->prefs()->writeAccount(u"student"_qs, canary);
        QTRY_COMPARE(state->statusText(), u"网络正常"_qs);
        QTRY_VERIFY(tally(*state).normal > before.normal);
    }

    // An error thrown out of the probe ends the tick with its text as the status. It is not taken
    // for being offline: the gateway would accept a login, but none is sent.
    void errorEscapingTheProbe()
    {
        m_campus->setGateway(accepted());
        auto state = std::make_unique<FailingProbeState>(endpoints(), *m_accounts, 100ms);
        state->initState();
        QTRY_COMPARE(state->statusText(), u"任务错误: probe exploded"_qs);
        QTest::qWait(250); // further ticks run and fail the same way, counting nothing
        QCOMPARE(state->statusText(), u"任务错误: probe exploded"_qs);
        const Tally t = tally(*state);
        QCOMPARE(t.normal + t.reconnect + t.fail, 0);
        QCOMPARE(logins().size(), 0);
    }

    void overlappingTicksEachApplyTheirOutcome()
    {
        // Each probe answers after 800 ms while ticks come every 100 ms.
        m_campus->setProbe(probeOnline(800ms));
        auto state = startedState(100ms);
        // Probes leave about 100, 200 and 300 ms after the start, while the first answer is not
        // due until about 900 ms. A slow tick therefore does not hold back the next.
        QTRY_VERIFY(probes().size() >= 3);
        QCOMPARE(tally(*state).normal, 0); // three ticks are waiting at once
        // Each waiting tick counts for itself when its answer comes; none is dropped or merged
        // with another.
        QTRY_VERIFY(tally(*state).normal >= 3);
        QCOMPARE(state->statusText(), u"网络正常"_qs);
    }

    void repeatedStartsReplaceTheTimer()
    {
        m_campus->setProbe(probeOnline());
        auto state = startedState(300ms);
        QTRY_VERIFY(state->prefs() != nullptr);
        state->_startPCLoop();
        state->_startPCLoop();
        // Ends midway between the third tick at 900 ms and the fourth at 1200 ms, so a small delay
        // does not change the number of probes.
        QTest::qWait(1050);
        // One timer: three or so probes in 1.05 s; three timers would have sent nine.
        QVERIFY2(probes().size() <= 4, QByteArray::number(probes().size()));
        QVERIFY(probes().size() >= 2);
        // findChildren also finds stopped timers, so the earlier ones have to be deleted and not
        // just stopped.
        QCOMPARE(state->findChildren<QTimer *>().size(), 1);
    }

    // Paused, the timer stands still (nothing is probed, the status stays);
    // resumed or started again, the checking goes on.
    void pauseStopsTheTimer_data()
    {
        QTest::addColumn<bool>("restartInsteadOfResume");
        QTest::newRow("resume") << false;
        QTest::newRow("start again") << true;
    }
    void pauseStopsTheTimer()
    {
        QFETCH(bool, restartInsteadOfResume);
        m_campus->setProbe(probeOnline());
        auto state = startedState(100ms);
        QTRY_VERIFY(probes().size() >= 1);
        QSignalSpy redraws(state.get(), &BrevaltAuthPCState::redrawRequested);
        state->pause();
        QVERIFY(state->isPaused());
        QVERIFY(!state->isRunning());
        // No events run between the creation of the spy and this line, so the one redraw comes
        // from pause itself and not from a tick.
        QCOMPARE(redraws.size(), 1);
        state->pause(); // a second pause changes nothing
        QCOMPARE(redraws.size(), 1);
        QTest::qWait(50); // a tick under way has ended
        const qsizetype probesWhilePaused = probes().size();
        // Four periods long, enough for a timer that was still running to show itself.
        QTest::qWait(400);
        QCOMPARE(probes().size(), probesWhilePaused);
        QCOMPARE(state->statusText(), u"网络正常"_qs);
        if (restartInsteadOfResume)
            state->_startPCLoop();
        else
            state->resume();
        QVERIFY(!state->isPaused());
        QVERIFY(state->isRunning());
        // One redraw from pause and at least one from going on, requested at once and not only
        // when the next tick ends.
        QVERIFY(redraws.size() >= 2);
        QTRY_VERIFY(probes().size() > probesWhilePaused);
        // Starting again while paused has to replace the paused timer, not add a second one beside
        // it.
        QCOMPARE(state->findChildren<QTimer *>().size(), 1);
    }

    // With no password the loop never starts. pause then has nothing to stop and must not report a
    // paused state, and resume must not start a loop that was never there.
    void pauseWithoutTimerDoesNothing()
    {
        QVERIFY(storeAccount(u"student"_qs, QString()));
        auto state = startedState(100ms);
        QTRY_COMPARE(state->statusText(), u"请先配置账号"_qs);
        state->pause();
        QVERIFY(!state->isPaused());
        state->resume();
        QVERIFY(!state->isRunning());
    }

    void screenTakenDownMidTick()
    {
        // The answer takes 300 ms, which leaves time to destroy the state after the probe has
        // arrived but before its reply. The gateway accepts, so a login sent by mistake would be
        // recorded.
        m_campus->setProbe(probeOffline(300ms));
        m_campus->setGateway(accepted());
        auto state = startedState(100ms);
        QTRY_COMPARE(probes().size(), 1);
        state.reset(); // while the tick waits on the probe
        // Well past the 300 ms delay: the reply has come and the suspended tick has had its chance
        // to continue.
        QTest::qWait(700);
        // The tick resumed to a state that is gone and sent no login.
        QCOMPARE(logins().size(), 0);
    }

    void unmountedScreenCancelsItsTimer()
    {
        m_campus->setProbe(probeOnline());
        auto state = startedState(100ms);
        QTRY_COMPARE(tally(*state).normal, 1);
        // The state object lives on after unmount, so its counts and status can still be read and
        // must stay as they are.
        state->unmount();
        // Lets a tick that is already under way finish, so that the values taken next are final.
        QTest::qWait(150);
        const qsizetype probesBefore = probes().size();
        const Tally before = tally(*state);
        const QString status = state->statusText();
        QTest::qWait(400);
        QCOMPARE(probes().size(), probesBefore);
        QCOMPARE(tally(*state).normal, before.normal);
        QCOMPARE(state->statusText(), status);
        // unmount removes the timer altogether; not even a stopped one is left.
        QCOMPARE(state->findChildren<QTimer *>().size(), 0);
    }

    // On a network that is not known while another is, ticks send nothing;
    // 在此网络登录 lets one login through. Refused there, the next ticks
    // withhold again; accepted, the network is known from then on.
    void loginOnThisNetworkSendsOnce_data()
    {
        QTest::addColumn<bool>("accepted");
        QTest::newRow("refused there") << false;
        QTest::newRow("accepted there") << true;
    }
    void loginOnThisNetworkSendsOnce()
    {
        QFETCH(bool, accepted);
        m_campus->setProbe(probeOffline());
        // The bool named accepted hides the helper of the same name, hence the qualified call.
        m_campus->setGateway(accepted ? test::accepted() : refused());
        ConsoleCapture console;
        // This identity and the campus one below differ only in the last part of the address. That
        // has to be enough for different keys, or the network would count as known.
        const net::NetworkIdentity here = net::identityOf(u"eth0"_qs, u"02:00:5e:00:00:99"_qs, true, {});
        const KnownNetwork campus{net::identityOf(u"eth0"_qs, u"02:00:5e:00:00:01"_qs, true, {}).key,
                                  u"campus"_qs};
        (*await(m_accounts->open()))->writeKnownNetworks({campus});
        auto state = std::make_unique<BrevaltAuthPCState>(endpoints(), *m_accounts, 100ms);
        // Has to come before initState, so that the first tick already judges this network and not
        // the machine's real one.
        onFixedNetwork(*state, here);
        QSignalSpy withheld(state.get(), &BrevaltAuthPCState::loginWithheld);
        state->initState();
        // A withheld login counts as a failed one, so the failures grow although the gateway
        // receives nothing.
        QTRY_VERIFY(tally(*state).fail >= 3);
        QCOMPARE(logins().size(), 0);
        QVERIFY(state->status().reason.endsWith(portal::withheldReason(here.label)));
        // Three or more ticks have withheld the login by now, but the signal came only with the
        // first.
        QCOMPARE(withheld.count(), 1);

        state->loginOnThisNetwork();
        QTRY_COMPARE(logins().size(), 1);
        QVERIFY(logins().constFirst().target.contains("upass="));
        if (accepted) {
            // The probe still finds the portal: each tick logs in, unasked.
            QTRY_VERIFY(tally(*state).reconnect >= 3);
            QVERIFY(logins().size() >= 3);
            // The accepted network is added after the existing entry, under its own key and with
            // its label as the name.
            QCOMPARE(state->prefs()->readKnownNetworks(),
                     (QList<KnownNetwork>{campus, {here.key, here.label}}));
        } else {
            const qint64 failedBefore = tally(*state).fail;
            // The refused login may itself be one of these three failures; the others are ticks
            // that withheld again, so the permission was used up by a single attempt.
            QTRY_VERIFY(tally(*state).fail >= failedBefore + 3);
            QCOMPARE(logins().size(), 1);
            QVERIFY(state->status().reason.endsWith(portal::withheldReason(here.label)));
            QCOMPARE(state->prefs()->readKnownNetworks(), QList<KnownNetwork>{campus});
            QCOMPARE(withheld.count(), 1); // told once for each network
        }
        QVERIFY(!console.anyContains(canary));
    }

    // A check asked for between the ticks is one more tick, with its counts,
    // status and signal; the period's timer stays the one that runs.
    void checkNowIsOneMoreTick()
    {
        m_campus->setProbe(probeOnline());
        // With a period of 60 s the timer cannot fire during the test, so whatever is probed comes
        // from checkNow.
        auto state = startedState(60s);
        // The timer appears once the account has loaded. A request made before that would start
        // nothing.
        QTRY_COMPARE(state->findChildren<QTimer *>().size(), 1);
        QTimer *timer = state->findChildren<QTimer *>().constFirst();
        QSignalSpy finished(state.get(), &BrevaltAuthPCState::statusChanged);
        state->checkNow();
        QTRY_COMPARE(finished.count(), 1);
        QCOMPARE(probes().size(), 1);
        QCOMPARE(tally(*state).normal, 1);
        QCOMPARE(state->statusText(), u"网络正常"_qs);
        // The very same timer object, not just one timer: an extra check must not restart the
        // period.
        QCOMPARE(state->findChildren<QTimer *>(), QList<QTimer *>{timer});
        QVERIFY(timer->isActive());
    }

    // Without a running check loop a request starts nothing.
    void checkNowWithoutARunningLoop_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("when");
        QTest::addColumn<QString>("status");
        QTest::newRow("before the account has loaded") << canary << u"at once"_qs << u"准备就绪"_qs;
        QTest::newRow("incomplete account") << QString() << u"loaded"_qs << u"请先配置账号"_qs;
        QTest::newRow("paused") << canary << u"paused"_qs << u"准备就绪"_qs;
        QTest::newRow("screen taken down") << canary << u"unmounted"_qs << u"准备就绪"_qs;
    }
    void checkNowWithoutARunningLoop()
    {
        QFETCH(QString, password);
        QFETCH(QString, when);
        QFETCH(QString, status);
        QVERIFY(storeAccount(u"student"_qs, password));
        m_campus->setProbe(probeOnline());
        auto state = startedState(60s);
        // The "at once" row skips these waits, so its request comes before the event loop has had
        // a chance to finish the load. Elsewhere the status may already match from the start, so
        // the settings are waited for as well.
        if (when != u"at once") {
            QTRY_COMPARE(state->statusText(), status);
            QTRY_VERIFY(state->prefs() != nullptr);
        }
        // Without a timer, pause would do nothing and the loop could still start afterwards, so
        // the row would not test what it names.
        if (when == u"paused" || when == u"unmounted")
            QTRY_COMPARE(state->findChildren<QTimer *>().size(), 1);
        if (when == u"paused")
            state->pause();
        if (when == u"unmounted")
            state->unmount();
        QSignalSpy finished(state.get(), &BrevaltAuthPCState::statusChanged);
        state->checkNow();
        // Time for a check started by mistake to reach the campus. In the "at once" row the loop
        // may start meanwhile, but its first tick is 60 s away.
        QTest::qWait(300);
        QCOMPARE(finished.count(), 0);
        QCOMPARE(probes().size(), 0);
        QCOMPARE(state->statusText(), status);
    }

    // When the stores cannot be opened, the user sees the same request as with no account, and the
    // cause goes to the console as a single line. No settings object exists then, and no loop
    // starts.
    void failedLoadLeavesTheAccountUnconfigured()
    {
        AccountSettingsProvider failing(storesThatCannotOpen);
        ConsoleCapture console;
        BrevaltAuthPCState state(endpoints(), failing, 100ms);
        state.initState();
        QTRY_COMPARE(state.statusText(), u"请先配置账号"_qs);
        QCOMPARE(state.prefs(), nullptr);
        QVERIFY(!state.isConfigured());
        QCOMPARE(console.lines().size(), 1);
        QVERIFY(console.lines().first().startsWith(u"初始化配置失败: "_qs));
        // More than two periods of 100 ms, so a running loop would have probed.
        QTest::qWait(250);
        QCOMPARE(probes().size(), 0);
    }
};

// Runs with a QCoreApplication: timers and network get their event loop, and no display is needed.
QTEST_GUILESS_MAIN(SupervisionTest)
#include "tst_supervision.moc"
