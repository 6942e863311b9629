// The real window, offscreen, with a check period of a minute, beside a
// stand-in NetworkManager and logind on a private bus that it takes for its
// system bus; the campus simulator counts the probes, one for each check.
#include "CampusSimProcess.h"
#include "ChildProcess.h"
#include "FakeSystemServices.h"
#include "LoopbackEndpoints.h"

#include <QTest>

using namespace quorvik::test;

namespace {

// The quiet interval after a check that an event asked for, and a little more.
constexpr int pastQuietMs = 1300;

} // namespace

class WindowSystemEventsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void eventsStartChecksBetweenThePeriods()
    {
        CampusSimProcess sim;
        QVERIFY(sim.start({u"--user"_s, u"student"_s, u"--password"_s, u"secret"_s}));
        FakeSystemServices services;
        QVERIFY(services.isReady());
        Profile profile;
        profile.writeIni("[General]\nusername=student\npassword=secret\n");
        ChildProcess window;
        window.start(QStringLiteral(QUORVIK_WINDOW_MINUTE_PATH), endpointArguments(sim.endpoints()),
                     profile.environment({{u"DBUS_SYSTEM_BUS_ADDRESS"_s, services.address()}}));
        QTRY_VERIFY_WITH_TIMEOUT(services.subscriptions() > 0 || !window.running(), 20000);
        QVERIFY2(window.running(), window.errors.constData());

        // Nothing shows when the check loop has started (once the account is
        // open): wake the window until its first check, past the quiet
        // interval each time.
        QVERIFY(QTest::qWaitFor(
            [&] {
                services.prepareForSleep(false);
                return QTest::qWaitFor([&] { return sim.count(u"probes"_s) > 0; }, pastQuietMs);
            },
            30000));
        QTest::qWait(pastQuietMs);
        const qint64 first = sim.count(u"probes"_s);

        // Neither a state below connected local nor the step into sleep is
        // a check; a burst of those that are gives one.
        services.networkState(40);
        services.prepareForSleep(true);
        QTest::qWait(pastQuietMs);
        QCOMPARE(sim.count(u"probes"_s), first);
        services.networkState(70);
        services.connectivity(4);
        services.prepareForSleep(false);
        services.networkState(60);
        services.prepareForSleep(false);
        QTRY_VERIFY_WITH_TIMEOUT(sim.count(u"probes"_s) > first, 20000);
        QTest::qWait(pastQuietMs);
        QCOMPARE(sim.count(u"probes"_s), first + 1);
        QCOMPARE(sim.count(u"loginsOk"_s), 1); // the session of the first check holds
        QVERIFY2(window.running(), window.errors.constData());
    }
};

QTEST_GUILESS_MAIN(WindowSystemEventsTest)
#include "tst_WindowSystemEvents.moc"
