#include "ConsoleCapture.h"
#include "Await.h"
#include "ScriptedServer.h"
#include "StoredAccount.h"

#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "core/BrevaltAuthPCState.h"
#include "base/Error.h"
#include "portal/Portal.h"

#include <QSignalSpy>
#include <QTest>
#include <QTimer>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

namespace {

const QByteArray success = "bv1003({\"result\":1})";
const QByteArray refused = "bv1003({\"result\":0})";

Answer online()
{
    return Answer{ScriptedServer::httpReply(200, "Microsoft Connect Test")};
}
Answer offline()
{
    return Answer{ScriptedServer::httpReply(200, "<html>gateway portal</html>")};
}
Answer gatewayReply(const QByteArray &body)
{
    return Answer{ScriptedServer::httpReply(200, body)};
}

struct Tally
{
    qint64 normal, reconnect, fail;
};

Tally tally(BrevaltAuthPCState &state)
{
    const Counters &c = state.counters().value();
    return {c.value(CheckResult::Online), c.value(CheckResult::Reconnected), c.value(CheckResult::LoginFailed)};
}

// A state whose probe fails with an error that escapes it.
class FailingProbeState : public BrevaltAuthPCState
{
public:
    using BrevaltAuthPCState::BrevaltAuthPCState;
    QCoro::Task<bool> _pcIsInternetOk() override
    {
        throw Error(u"probe exploded"_qs);
        co_return false;
    }
};

} // namespace

class SupervisionTest : public QObject
{
    Q_OBJECT

    ScriptedServer *m_gateway = nullptr;
    ScriptedServer *m_probe = nullptr;
    std::unique_ptr<AccountSettingsProvider> m_accounts;

    Endpoints endpoints() const { return {m_gateway->authority(), m_probe->authority(), QUrl(), {}, {}}; }

    std::unique_ptr<BrevaltAuthPCState> startedState(std::chrono::milliseconds period = 100ms)
    {
        auto state = std::make_unique<BrevaltAuthPCState>(endpoints(), *m_accounts, period);
        state->initState();
        return state;
    }

private Q_SLOTS:
    void init()
    {
        m_gateway = new ScriptedServer(ScriptedServer::Mode::Http, this);
        m_probe = new ScriptedServer(ScriptedServer::Mode::Http, this);
        m_accounts = std::make_unique<AccountSettingsProvider>(defaultStores);
        QVERIFY(storeAccount(u"student"_qs, canary));
    }
    void cleanup()
    {
        m_accounts.reset();
        delete m_gateway;
        delete m_probe;
    }

    void launchStates_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("configured");
        QTest::addColumn<QString>("status");
        QTest::newRow("nothing stored") << QString() << QString() << false << u"请先配置账号"_qs;
        QTest::newRow("username without password") << u"student"_qs << QString() << true << u"请先配置账号"_qs;
        QTest::newRow("complete account") << u"student"_qs << canary << true << u"准备就绪"_qs;
    }
    void launchStates()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(bool, configured);
        QFETCH(QString, status);
        QVERIFY(storeAccount(username, password));
        m_probe->setHandler([](const RecordedRequest &) { return online(); });
        auto state = startedState(300ms);
        QCOMPARE(state->statusText(), u"准备就绪"_qs); // the first drawing does not wait for the load
        QTRY_VERIFY(state->prefs() != nullptr);
        QCOMPARE(state->isConfigured(), configured);
        QCOMPARE(state->username(), username);
        QCOMPARE(state->password(), password);
        QTRY_COMPARE(state->statusText(), status);
        QTest::qWait(150); // before the first tick, nothing is probed
        QCOMPARE(m_probe->requests().size(), 0);
        QCOMPARE(state->statusText(), status);
        if (!password.isEmpty())
            QTRY_COMPARE(state->statusText(), u"网络正常"_qs);
        else {
            QTest::qWait(500);
            QCOMPARE(m_probe->requests().size(), 0); // no timer runs
        }
    }

    void tickOutcomes_data()
    {
        QTest::addColumn<bool>("probeOnline");
        QTest::addColumn<QByteArray>("gatewayBody");
        QTest::addColumn<QString>("status");
        QTest::addColumn<int>("normal");
        QTest::addColumn<int>("reconnect");
        QTest::addColumn<int>("fail");
        QTest::newRow("online") << true << QByteArray() << u"网络正常"_qs << 1 << 0 << 0;
        QTest::newRow("reconnected") << false << success << u"重连成功"_qs << 0 << 1 << 0;
        QTest::newRow("reconnect failed") << false << refused << u"重连失败"_qs << 0 << 0 << 1;
    }
    void tickOutcomes()
    {
        QFETCH(bool, probeOnline);
        QFETCH(QByteArray, gatewayBody);
        QFETCH(QString, status);
        QFETCH(int, normal);
        QFETCH(int, reconnect);
        QFETCH(int, fail);
        m_probe->setHandler([probeOnline](const RecordedRequest &) { return probeOnline ? online() : offline(); });
        m_gateway->setHandler([gatewayBody](const RecordedRequest &) { return gatewayReply(gatewayBody); });
        ConsoleCapture console;
        auto state = startedState(300ms);
        QList<Counters> seen;
        QString statusAtChange;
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
        QCOMPARE(m_gateway->requests().size(), probeOnline ? 0 : 1);
        if (!probeOnline)
            QCOMPARE(m_gateway->requests().first().target, portal::loginTarget(u"student"_qs, canary));
        QVERIFY(!console.anyContains(canary));
    }

    void probeErrorMeansTwoLoginsInOneTick()
    {
        m_probe->setHandler([](const RecordedRequest &) { return Answer{{}, 0ms, Answer::Drop}; });
        m_gateway->setHandler([](const RecordedRequest &) { return gatewayReply(success); });
        auto state = startedState(400ms);
        QTRY_COMPARE(tally(*state).reconnect, 1);
        QCOMPARE(m_gateway->requests().size(), 2);
        QCOMPARE(state->statusText(), u"重连成功"_qs);
    }

    void incompleteStoredAccountWhileRunning()
    {
        m_probe->setHandler([](const RecordedRequest &) { return online(); });
        auto state = startedState(100ms);
        QTRY_COMPARE(tally(*state).normal, 1);
        state->prefs()->writeAccount(u"student"_qs, QString());
        QTRY_COMPARE(state->statusText(), u"配置缺失"_qs);
        const qsizetype probes = m_probe->requests().size();
        const Tally before = tally(*state);
        QTest::qWait(350);
        QCOMPARE(state->statusText(), u"配置缺失"_qs);
        QCOMPARE(tally(*state).normal, before.normal);
        QVERIFY(m_probe->requests().size() <= probes + 1); // at most one probe was already under way
        state->prefs()->writeAccount(u"student"_qs, canary);
        QTRY_COMPARE(state->statusText(), u"网络正常"_qs);
        QTRY_VERIFY(tally(*state).normal > before.normal);
    }

    void errorEscapingTheProbe()
    {
        m_gateway->setHandler([](const RecordedRequest &) { return gatewayReply(success); });
        auto state = std::make_unique<FailingProbeState>(endpoints(), *m_accounts, 100ms);
        state->initState();
        QTRY_COMPARE(state->statusText(), u"任务错误: probe exploded"_qs);
        QTest::qWait(250); // further ticks run and fail the same way, counting nothing
        QCOMPARE(state->statusText(), u"任务错误: probe exploded"_qs);
        const Tally t = tally(*state);
        QCOMPARE(t.normal + t.reconnect + t.fail, 0);
        QCOMPARE(m_gateway->requests().size(), 0);
    }

    void overlappingTicksEachApplyTheirOutcome()
    {
        // Each probe answers after 800 ms while ticks come every 100 ms.
        m_probe->setHandler([](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(200, "Microsoft Connect Test"), 800ms};
        });
        auto state = startedState(100ms);
        QTRY_VERIFY(m_probe->requests().size() >= 3);
        QCOMPARE(tally(*state).normal, 0); // three ticks are waiting at once
        QTRY_VERIFY(tally(*state).normal >= 3);
        QCOMPARE(state->statusText(), u"网络正常"_qs);
    }

    void repeatedStartsReplaceTheTimer()
    {
        m_probe->setHandler([](const RecordedRequest &) { return online(); });
        auto state = startedState(300ms);
        QTRY_VERIFY(state->prefs() != nullptr);
        state->_startPCLoop();
        state->_startPCLoop();
        QTest::qWait(1050);
        // One timer: three or so probes in 1.05 s; three timers would have sent nine.
        QVERIFY2(m_probe->requests().size() <= 4, QByteArray::number(m_probe->requests().size()));
        QVERIFY(m_probe->requests().size() >= 2);
        QCOMPARE(state->findChildren<QTimer *>().size(), 1);
    }

    void screenTakenDownMidTick()
    {
        m_probe->setHandler([](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(200, "<html>portal</html>"), 300ms};
        });
        m_gateway->setHandler([](const RecordedRequest &) { return gatewayReply(success); });
        auto state = startedState(100ms);
        QTRY_COMPARE(m_probe->requests().size(), 1);
        state.reset(); // while the tick waits on the probe
        QTest::qWait(700);
        // The tick resumed to a state that is gone and sent no login.
        QCOMPARE(m_gateway->requests().size(), 0);
    }

    void unmountedScreenCancelsItsTimer()
    {
        m_probe->setHandler([](const RecordedRequest &) { return online(); });
        auto state = startedState(100ms);
        QTRY_COMPARE(tally(*state).normal, 1);
        state->unmount();
        QTest::qWait(150);
        const qsizetype probes = m_probe->requests().size();
        const Tally before = tally(*state);
        const QString status = state->statusText();
        QTest::qWait(400);
        QCOMPARE(m_probe->requests().size(), probes);
        QCOMPARE(tally(*state).normal, before.normal);
        QCOMPARE(state->statusText(), status);
        QCOMPARE(state->findChildren<QTimer *>().size(), 0);
    }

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
        QTest::qWait(250);
        QCOMPARE(m_probe->requests().size(), 0);
    }
};

QTEST_GUILESS_MAIN(SupervisionTest)
#include "tst_supervision.moc"
