// The real window, offscreen, against the campus simulator: the counters that
// the simulator keeps show what reached the gateway.
#include "CampusSimProcess.h"
#include "LoopbackEndpoints.h"
#include "QuorvikProcess.h"
#include "StoredAccount.h"

#include <QTest>

using namespace quorvik::test;

namespace {

// The window checks every 5 seconds: one period, start-up and a slow machine.
constexpr int tickWait = 15000;
// The space, "&", "+" and "%" all have a meaning of their own in a query string, so a password
// encoded wrongly on its way to the gateway would not match the simulator's and would show up in
// loginsFailed.
const QByteArray password = "campus &+%";

} // namespace

class WindowAgainstCampusTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reconnectsAfterEveryDropWithTheMovedPassword()
    {
        CampusSimProcess sim;
        QVERIFY(sim.start({u"--user"_s, u"student"_s, u"--password"_s, QString::fromUtf8(password)}));
        Profile profile;
        // Left by an older version: the password in the preference file.
        profile.writeIni("[General]\nusername=student\npassword=" + password + "\n");

        // Held by pointer so that a second process can later start on the same profile while the
        // simulator keeps its counts.
        auto window = std::make_unique<QuorvikProcess>(profile, endpointArguments(sim.endpoints()));
        QTRY_COMPARE_WITH_TIMEOUT(sim.count(u"loginsOk"_s), 1, tickWait);
        QTRY_VERIFY(!profile.ini().contains("password"));
        QVERIFY(profile.ini().contains("username=student"));

        for (int drop = 1; drop <= 3; ++drop) {
            sim.process.write("drop\n");
            // Waiting until the drop is counted ties the next login to it: after drop 2, for
            // instance, the total must reach 3.
            QTRY_COMPARE_WITH_TIMEOUT(sim.count(u"drops"_s), drop, 5000);
            QTRY_COMPARE_WITH_TIMEOUT(sim.count(u"loginsOk"_s), 1 + drop, tickWait);
        }
        QCOMPARE(sim.count(u"loginsFailed"_s), 0);
        QVERIFY(window->running());

        // The next start has only the credential store to take the password from.
        window->process.terminate();
        // The first process must be gone before the next one starts on the same profile.
        QTRY_VERIFY_WITH_TIMEOUT(!window->running(), 5000);
        QVERIFY2(!window->errors.contains(password), window->errors.constData());
        QVERIFY(!profile.ini().contains("password"));
        // Dropped while no window runs, so the login that follows can come only from the new
        // process: 1 + 3 + 1 = 5 in all.
        sim.process.write("drop\n");
        QTRY_COMPARE_WITH_TIMEOUT(sim.count(u"drops"_s), 4, 5000);
        window = std::make_unique<QuorvikProcess>(profile, endpointArguments(sim.endpoints()));
        QTRY_COMPARE_WITH_TIMEOUT(sim.count(u"loginsOk"_s), 5, tickWait);
        QCOMPARE(sim.count(u"loginsFailed"_s), 0);
        QVERIFY2(!window->errors.contains(password), window->errors.constData());
    }

    void refusedAccountLeavesThePasswordOutOfTheConsole()
    {
        CampusSimProcess sim;
        // The simulator expects a different password from the canary in the profile, so no login
        // can succeed.
        QVERIFY(sim.start({u"--user"_s, u"student"_s, u"--password"_s, u"the-right-one"_s}));
        Profile profile;
        profile.writeIni("[General]\nusername=student\npassword=" + canary.toUtf8() + "\n");

        QuorvikProcess window(profile, endpointArguments(sim.endpoints()));
        // The second refusal shows that the window tries again after the first, hence the doubled
        // wait of 30 seconds.
        QTRY_VERIFY_WITH_TIMEOUT(sim.count(u"loginsFailed"_s) >= 2, 2 * tickWait);
        QCOMPARE(sim.count(u"loginsOk"_s), 0);
        QVERIFY(window.running());
        // The password leaves the preference file even though the gateway never accepted it.
        QVERIFY(!profile.ini().contains("password"));
        window.process.terminate();
        QTRY_VERIFY_WITH_TIMEOUT(!window.running(), 5000);
        QVERIFY2(!window.errors.contains(canary.toUtf8()), window.errors.constData());
        QVERIFY(!window.output.contains(canary.toUtf8()));
    }
};

QTEST_GUILESS_MAIN(WindowAgainstCampusTest)
#include "tst_WindowAgainstCampus.moc"
