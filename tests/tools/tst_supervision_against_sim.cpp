/*
 * Joins the real account stores, the supervision state and a simulator process, and watches them
 * through the state's counters. The account is written before initState(), so the first tick finds
 * it. Everything after that is polled, because checks and logins run in the event loop while the
 * test waits.
 */
#include "Await.h"
#include "CampusSimProcess.h"

#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "core/BrevaltAuthPCState.h"

#include <QTest>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

// The supervision loop against a simulated campus: it logs in, sees the
// network online, and logs in again after the campus drops the session.
class SupervisionAgainstSimTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void reconnectsAfterEveryDrop()
    {
        CampusSimProcess sim;
        QVERIFY(sim.start({u"--user"_s, u"student"_s, u"--password"_s, u"campus &+%"_s}));

        AccountSettingsProvider accounts(defaultStores);
        const std::optional<AccountSettings *> opened = await(accounts.open());
        QVERIFY(opened);
        AccountSettings *settings = *opened;
        // The same password the simulator was given; its space, "&", "+" and "%" reach it intact
        // only if the login encodes them.
        settings->writeAccount(u"student"_s, u"campus &+%"_s);

        BrevaltAuthPCState state(sim.endpoints(), accounts, 200ms);
        state.initState();
        auto count = [&state](CheckResult result) { return state.counters().value().value(result); };

        // Logged out at start: the first tick logs in.
        QTRY_COMPARE_WITH_TIMEOUT(count(CheckResult::Reconnected), 1, 5000);
        QTRY_VERIFY_WITH_TIMEOUT(count(CheckResult::Online) >= 1, 5000);
        for (int drop = 1; drop <= 2; ++drop) {
            sim.process.write("drop\n");
            QTRY_COMPARE_WITH_TIMEOUT(count(CheckResult::Reconnected), 1 + drop, 5000);
            // Taken after the reconnection was counted, so the growth awaited next comes from a
            // check made in the new session.
            const qint64 normal = count(CheckResult::Online);
            QTRY_VERIFY_WITH_TIMEOUT(count(CheckResult::Online) > normal, 5000);
        }
        QCOMPARE(count(CheckResult::LoginFailed), 0);
        QCOMPARE(state.statusText(), u"网络正常"_s);
        // "campus" is the password's first word, so this also catches a partly encoded password in
        // the simulator's log.
        QVERIFY(!sim.errors.contains("campus"));
    }
};

QTEST_GUILESS_MAIN(SupervisionAgainstSimTest)
#include "tst_supervision_against_sim.moc"
