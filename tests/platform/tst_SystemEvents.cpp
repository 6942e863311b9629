// The network and wake signals of a stand-in NetworkManager and logind, on a
// private bus that this process takes for its system bus.
#include "FakeSystemServices.h"

#include "platform/SystemEvents.h"

#include <QDBusConnection>
#include <QSignalSpy>
#include <QTest>

#include <functional>
#include <memory>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

using Signals = std::function<void(FakeSystemServices &)>;
// Lets addColumn and QFETCH carry a std::function as test data.
Q_DECLARE_METATYPE(Signals)

class TestSystemEvents : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeSystemServices> m_services;
    // Sentinel signals received so far; passedOn() waits for it to grow.
    int m_sentinels = 0;

    // Listening, with its subscriptions on the bus.
    std::unique_ptr<SystemEvents> listening(std::chrono::milliseconds quietInterval)
    {
        // Taken before the object exists, since earlier tests have raised the count too. A signal
        // sent before the new subscription is on the bus would be lost, so isListening() alone is
        // not enough. On a timeout the caller gets null and must check for it.
        const int before = m_services->subscriptions();
        auto events = std::make_unique<SystemEvents>(quietInterval);
        if (!QTest::qWaitFor([&] { return events->isListening() && m_services->subscriptions() > before; }))
            return nullptr;
        return events;
    }
    // Returns once every signal sent before has reached this process's slots.
    bool passedOn()
    {
        // D-Bus keeps the order of one sender's messages, so the sentinel, sent last, arrives
        // last. This lets a test expect zero requests without a fixed wait.
        const int before = m_sentinels;
        m_services->sentinel();
        return QTest::qWaitFor([&] { return m_sentinels > before; });
    }

public Q_SLOTS:
    // Public because Qt Test runs private slots as tests.
    void onSentinel() { ++m_sentinels; }

private Q_SLOTS:
    void initTestCase()
    {
        m_services = std::make_unique<FakeSystemServices>();
        QVERIFY(m_services->isReady());
        // Before anything in this process has joined a system bus.
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_services->address().toUtf8());
        // The empty service name accepts the signal from any sender.
        QVERIFY(QDBusConnection::systemBus().connect(QString(), u"/org/quorvik/Test"_qs,
                                                     u"org.quorvik.Test"_qs, u"Sentinel"_qs, this,
                                                     SLOT(onSentinel())));
        // The match rule reaches the bus asynchronously. A sentinel sent before it is there would
        // never arrive, and passedOn() would time out.
        QTRY_VERIFY(m_services->rulesAdded("Sentinel") > 0);
    }
    void cleanupTestCase() { m_services.reset(); }

    // With no quiet interval, every signal that asks for a check is one request.
    void requestsBySignal_data()
    {
        QTest::addColumn<Signals>("send");
        QTest::addColumn<int>("requests");
        // These helpers send nothing yet: they return a function for the row to call later, with
        // the values copied into it because the parameter is gone by then.
        auto states = [](QList<uint> values) {
            return Signals([values](FakeSystemServices &s) {
                for (const uint value : values)
                    s.networkState(value);
            });
        };
        auto connectivity = [](QList<uint> values) {
            return Signals([values](FakeSystemServices &s) {
                for (const uint value : values)
                    s.connectivity(value);
            });
        };
        auto sleeps = [](QList<bool> values) {
            return Signals([values](FakeSystemServices &s) {
                for (const bool value : values)
                    s.prepareForSleep(value);
            });
        };
        QTest::newRow("connected global") << states({70}) << 1;
        QTest::newRow("connected site") << states({60}) << 1;
        QTest::newRow("connected local") << states({50}) << 1;
        // The states from 50 up ask for a check, those from 40 down do not.
        QTest::newRow("connecting, disconnecting, disconnected, asleep") << states({40, 30, 20, 10}) << 0;
        QTest::newRow("disconnected, then connected") << states({20, 40, 70}) << 1;
        QTest::newRow("connectivity full") << connectivity({4}) << 1;
        // Losing connectivity counts as well as getting it back, so 1 and then 4 make two
        // requests. A repeated value, as in the next row, is no change and adds none.
        QTest::newRow("connectivity lost, then back") << connectivity({1, 4}) << 2;
        QTest::newRow("the same connectivity again") << connectivity({3, 3}) << 1;
        QTest::newRow("another property")
            << Signals([](FakeSystemServices &s) { s.otherNetworkProperty(); }) << 0;
        // logind sends true before sleep and false after waking, so only false asks for a check.
        QTest::newRow("woke") << sleeps({false}) << 1;
        QTest::newRow("going to sleep") << sleeps({true}) << 0;
        QTest::newRow("asleep, then woke") << sleeps({true, false}) << 1;
    }
    void requestsBySignal()
    {
        QFETCH(Signals, send);
        QFETCH(int, requests);
        // A new object for each row, so nothing it has seen carries over to the next.
        const auto events = listening(0ms);
        QVERIFY(events);
        QSignalSpy spy(events.get(), &SystemEvents::checkRequested);
        send(*m_services);
        QVERIFY(passedOn());
        QCOMPARE(spy.count(), requests);
    }

    // Within the quiet interval of the last request further signals are
    // dropped; after it, the next one counts again.
    void aBurstIsOneRequest()
    {
        // The first signal makes its request at once, not at the end of the interval: the count is
        // already 1 when passedOn() returns. The other four fall within the 300 ms and are
        // dropped.
        const auto events = listening(300ms);
        QVERIFY(events);
        QSignalSpy spy(events.get(), &SystemEvents::checkRequested);
        m_services->networkState(70);
        m_services->prepareForSleep(false);
        m_services->connectivity(4);
        m_services->networkState(70);
        m_services->prepareForSleep(false);
        QVERIFY(passedOn());
        QCOMPARE(spy.count(), 1);

        // 400 ms outlast the interval of 300 ms, so the next signal makes the second request.
        QTest::qWait(400);
        m_services->prepareForSleep(false);
        QVERIFY(passedOn());
        QCOMPARE(spy.count(), 2);
    }
};

// Needs no display, but gives the test the application object and event loop that D-Bus delivery
// depends on.
QTEST_GUILESS_MAIN(TestSystemEvents)
#include "tst_SystemEvents.moc"
