// The headless program beside a stand-in NetworkManager and logind on a
// private bus that it takes for its system bus, against loopback servers in
// this process. With a check period of a minute, every check that a test
// sees came from an event; without the services, or without any usable bus,
// the program checks on its period as it always has.
#include "BackgroundTestSupport.h"
#include "FakeSystemServices.h"
#include "LoopbackEndpoints.h"
#include "QuorvikProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLocalServer>
#include <QLocalSocket>
#include <QPointer>
#include <QTest>

#include <functional>

using namespace quorvik;
using namespace quorvik::test;

using Signals = std::function<void(FakeSystemServices &)>;
Q_DECLARE_METATYPE(Signals)

namespace {

// The quiet interval after a check that an event asked for, and a little more.
constexpr int pastQuietMs = 1300;

int checks(const ChildProcess &child)
{
    int count = 0;
    for (const QByteArray &line : child.lines())
        count += QJsonDocument::fromJson(line).object().value(u"method").toString() == u"updateCounters";
    return count;
}

QString lastStatus(const ChildProcess &child)
{
    const QByteArray line = child.lines().isEmpty() ? QByteArray() : child.lines().last();
    return QJsonDocument::fromJson(line).object().value(u"args").toObject().value(u"status").toString();
}

} // namespace

class TestHeadlessSystemEvents : public QObject
{
    Q_OBJECT

    std::unique_ptr<CampusServers> m_campus;
    std::unique_ptr<FakeSystemServices> m_services;
    Profile m_profile;

    QProcessEnvironment environment(const QString &systemBus, const QString &username = u"student"_qs) const
    {
        m_profile.writeIni(username.isEmpty() ? QByteArray("[General]\n")
                                              : "[General]\nusername=" + username.toUtf8() + "\n");
        return m_profile.displaylessEnvironment({{u"DBUS_SYSTEM_BUS_ADDRESS"_s, systemBus}});
    }
    QStringList arguments() const
    {
        return QStringList{u"--background"_s} + endpointArguments(m_campus->endpoints());
    }
    // The program with a period of a minute, subscribed on the stand-in bus
    // and with its check loop started (as its developer log, switched on,
    // says).
    std::unique_ptr<ChildProcess> startedMinuteProgram(const QString &username = u"student"_qs)
    {
        auto child = std::make_unique<ChildProcess>();
        QProcessEnvironment env = environment(m_services->address(), username);
        env.insert(u"QT_LOGGING_RULES"_s, u"quorvik.devlog=true"_s);
        child->start(QStringLiteral(QUORVIK_BACKGROUND_MINUTE_PATH), arguments(), env);
        const bool started = QTest::qWaitFor(
            [&] {
                return (m_services->subscriptions() > 0 && child->errors.contains("后台任务 - 启动定时检测"))
                    || !child->running();
            },
            20000);
        if (!started || !child->running())
            return nullptr;
        return child;
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_profile.root.isValid());
        QVERIFY(await(defaultStores().credentials->writePassword(canary)));
    }
    void init()
    {
        m_campus = std::make_unique<CampusServers>();
        m_campus->setProbe(probeOnline());
        m_services = std::make_unique<FakeSystemServices>();
        QVERIFY(m_services->isReady());
    }
    void cleanup()
    {
        m_services.reset();
        m_campus.reset();
    }

    // Each burst of events gives one check, long before the period's first;
    // a later event, past the quiet interval, one more.
    void eventsGiveOneCheck_data()
    {
        QTest::addColumn<Signals>("send");
        QTest::newRow("network up") << Signals([](FakeSystemServices &s) { s.networkState(70); });
        QTest::newRow("woke") << Signals([](FakeSystemServices &s) { s.prepareForSleep(false); });
        QTest::newRow("connectivity") << Signals([](FakeSystemServices &s) { s.connectivity(4); });
        QTest::newRow("five at once") << Signals([](FakeSystemServices &s) {
            s.networkState(60);
            s.prepareForSleep(false);
            s.networkState(70);
            s.connectivity(4);
            s.prepareForSleep(false);
        });
    }
    void eventsGiveOneCheck()
    {
        QFETCH(Signals, send);
        const auto child = startedMinuteProgram();
        QVERIFY(child);

        send(*m_services);
        QTRY_VERIFY_WITH_TIMEOUT(checks(*child) >= 1 || !child->running(), 20000);
        QCOMPARE(lastStatus(*child), u"网络正常"_s);
        QCOMPARE(m_campus->probe.requests().size(), 1);

        // Any second check from the burst would have come by now.
        QTest::qWait(pastQuietMs);
        m_services->prepareForSleep(false);
        QTRY_VERIFY_WITH_TIMEOUT(checks(*child) >= 2 || !child->running(), 20000);
        QVERIFY2(child->running(), child->errors.constData());
        QCOMPARE(checks(*child), 2);
        QCOMPARE(m_campus->probe.requests().size(), 2);
    }

    // A state below connected local and the step into sleep ask for nothing.
    void eventsThatAskForNothing()
    {
        const auto child = startedMinuteProgram();
        QVERIFY(child);
        m_services->networkState(40);
        m_services->networkState(20);
        m_services->prepareForSleep(true);
        m_services->otherNetworkProperty();
        // Had one of them started a check, the next event would fall into its
        // quiet interval: wait past it.
        QTest::qWait(pastQuietMs);
        QCOMPARE(checks(*child), 0);

        m_services->prepareForSleep(false);
        QTRY_VERIFY_WITH_TIMEOUT(checks(*child) >= 1 || !child->running(), 20000);
        QCOMPARE(checks(*child), 1);
    }

    // The check that finds the account incomplete ends the loop; later events
    // start nothing.
    void noCheckOnceTheAccountIsIncomplete()
    {
        const auto child = startedMinuteProgram(QString());
        QVERIFY(child);
        m_services->prepareForSleep(false);
        QTRY_VERIFY_WITH_TIMEOUT(checks(*child) >= 1 || !child->running(), 20000);
        QCOMPARE(lastStatus(*child), u"配置缺失"_s);

        QTest::qWait(pastQuietMs);
        m_services->networkState(70);
        m_services->connectivity(4);
        m_services->prepareForSleep(false);
        QVERIFY(child->stillRunningAfter(pastQuietMs));
        QCOMPARE(checks(*child), 1);
        QCOMPARE(m_campus->probe.requests().size(), 0);
    }

    // Without the services, or without a bus at that address, the program
    // checks on its period (the shipped one, a second) as it always did.
    void runsAsBeforeWithoutTheServices_data()
    {
        QTest::addColumn<bool>("bus");
        QTest::newRow("bus without the services") << true;
        QTest::newRow("no bus at the address") << false;
    }
    void runsAsBeforeWithoutTheServices()
    {
        QFETCH(bool, bus);
        FakeSystemServices empty(false);
        QVERIFY(empty.isReady());
        const QString address =
            bus ? empty.address() : u"unix:path="_s + m_profile.root.filePath(u"no-bus"_s);
        QuorvikProcess child(arguments(), environment(address));
        QTRY_VERIFY_WITH_TIMEOUT(checks(child) >= 2 || !child.running(), 20000);
        QVERIFY2(child.running(), child.errors.constData());
        QCOMPARE(lastStatus(child), u"网络正常"_s);
    }

    // A system bus that takes the connection and never answers holds up
    // nothing: the checks come while the program still waits for the bus.
    void aBusThatNeverAnswersHoldsUpNothing()
    {
        QLocalServer silent;
        QVERIFY(silent.listen(m_profile.root.filePath(u"silent-bus"_s)));
        QList<QPointer<QLocalSocket>> held;
        connect(&silent, &QLocalServer::newConnection, this, [&] {
            while (QLocalSocket *socket = silent.nextPendingConnection())
                held << socket;
        });
        QuorvikProcess child(arguments(), environment(u"unix:path="_s + silent.fullServerName()));
        QTRY_VERIFY_WITH_TIMEOUT(!held.isEmpty() || !child.running(), 20000);
        QTRY_VERIFY_WITH_TIMEOUT(checks(child) >= 2 || !child.running(), 20000);
        QVERIFY2(child.running(), child.errors.constData());
        // Still waiting: the connection is open and has had no answer.
        QVERIFY(held.first() && held.first()->state() == QLocalSocket::ConnectedState);
    }
};

QTEST_GUILESS_MAIN(TestHeadlessSystemEvents)
#include "tst_HeadlessSystemEvents.moc"
