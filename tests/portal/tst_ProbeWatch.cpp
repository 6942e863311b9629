// A probe host out of reach while the logins succeed: the rule over a row of
// checks, and the checks themselves against a scripted campus, the probe's
// and the logins' exchanges the real ones.
#include "CampusFixture.h"
#include "ConsoleCapture.h"
#include "LoopbackEndpoints.h"
#include "RealCheck.h"
#include "StoredAccount.h"

#include "portal/ProbeWatch.h"
#include "portal/RunStatus.h"

#include <QTest>

using namespace quorvik;
using namespace quorvik::test;
using namespace Qt::StringLiterals;

Q_DECLARE_METATYPE(Answer)

namespace {

const QString refusedWarning = u"检测地址无法访问 (连接被拒绝): 每次检查都会重新登录"_qs;

// One check by name: "lost" (the probe could not reach its host) or "page"
// (it got an answer that is not the expected text), then "+" (the login was
// accepted) or "-" (it was not); or "online".
std::pair<CheckResult, QString> check(const QString &name)
{
    if (name == u"online")
        return {CheckResult::Online, QString()};
    const QString unreachable = name.startsWith(u"lost") ? u"连接被拒绝"_qs : QString();
    return {name.endsWith(u'+') ? CheckResult::Reconnected : CheckResult::LoginFailed, unreachable};
}

} // namespace

class ProbeWatchTest : public QObject, protected CampusFixture
{
    Q_OBJECT

    // One check as the window's loop runs it, with this watch.
    std::optional<CheckOutcome> tick(const Endpoints &endpoints,
                                     const std::shared_ptr<portal::ProbeWatch> &watch)
    {
        portal::CheckSteps steps;
        steps.notes = std::make_shared<portal::CheckNotes>();
        steps.probeWatch = watch;
        return runCheck(std::move(steps), endpoints, *m_accounts, Account{u"student"_qs, canary});
    }

private Q_SLOTS:
    void init()
    {
        setUpCampus();
        openAccounts();
        QVERIFY(storeAccount(u"student"_qs, canary));
    }
    void cleanup() { tearDownCampus(); }

    // One reconnection after a lost probe is an ordinary one; the second in
    // a row warns, for as long as the row lasts.
    void warnsOnTheSecondInARow_data()
    {
        QTest::addColumn<QStringList>("checks");
        QTest::addColumn<QList<bool>>("warned");
        QTest::newRow("one drop") << QStringList{u"online"_s, u"lost+"_s, u"online"_s}
                                  << QList<bool>{false, false, false};
        QTest::newRow("a row") << QStringList{u"lost+"_s, u"lost+"_s, u"lost+"_s}
                               << QList<bool>{false, true, true};
        QTest::newRow("the probe answers again")
            << QStringList{u"lost+"_s, u"lost+"_s, u"online"_s, u"lost+"_s, u"lost+"_s}
            << QList<bool>{false, true, false, false, true};
        QTest::newRow("a login refused ends the row")
            << QStringList{u"lost+"_s, u"lost+"_s, u"lost-"_s, u"lost+"_s}
            << QList<bool>{false, true, false, false};
        // The gateway's own page: the probe reached an answer, nothing to warn of.
        QTest::newRow("the gateway's page")
            << QStringList{u"page+"_s, u"page+"_s, u"page+"_s} << QList<bool>{false, false, false};
        QTest::newRow("lost, but no login goes through")
            << QStringList{u"lost-"_s, u"lost-"_s, u"lost-"_s} << QList<bool>{false, false, false};
    }
    void warnsOnTheSecondInARow()
    {
        QFETCH(QStringList, checks);
        QFETCH(QList<bool>, warned);
        portal::ProbeWatch watch;
        QList<bool> said;
        for (const QString &name : checks) {
            const auto [result, unreachable] = check(name);
            const QString warning = watch.after(result, unreachable);
            QCOMPARE(watch.warning(), warning);
            said << !warning.isEmpty();
            if (!warning.isEmpty())
                QCOMPARE(warning, refusedWarning);
        }
        QCOMPARE(said, warned);
    }

    // Against the campus: a probe host where nothing listens and a gateway
    // that accepts. Every check ends 重连成功 after two logins, and from the
    // second on it warns; a probe that gets the gateway's page never does.
    void checksAgainstTheCampus_data()
    {
        QTest::addColumn<bool>("probeLost");
        QTest::addColumn<Answer>("probe");
        QTest::addColumn<int>("loginsPerCheck");
        QTest::addColumn<QList<bool>>("warned");
        QTest::newRow("probe host out of reach")
            << true << probeOnline() << 2 << QList<bool>{false, true, true};
        QTest::newRow("probe gets the gateway's page")
            << false << probeOffline() << 1 << QList<bool>{false, false, false};
        QTest::newRow("probe sent round in a loop")
            << false << redirect("/connecttest.txt") << 2 << QList<bool>{false, false, false};
    }
    void checksAgainstTheCampus()
    {
        QFETCH(bool, probeLost);
        QFETCH(Answer, probe);
        QFETCH(int, loginsPerCheck);
        QFETCH(QList<bool>, warned);
        ConsoleCapture console;
        m_campus->setProbe(probe);
        Endpoints endpoints = this->endpoints();
        if (probeLost)
            endpoints.probeHost = nowhere;
        auto watch = std::make_shared<portal::ProbeWatch>();
        QList<bool> said;
        for (qsizetype i = 0; i < warned.size(); ++i) {
            const std::optional<CheckOutcome> outcome = tick(endpoints, watch);
            QVERIFY(outcome);
            QCOMPARE(outcome->result, CheckResult::Reconnected);
            QCOMPARE(logins().size(), (i + 1) * loginsPerCheck);
            said << !outcome->warning.isEmpty();
            if (!outcome->warning.isEmpty())
                QCOMPARE(outcome->warning, refusedWarning);
            // The status that it leaves carries it: the window shows it from there.
            QCOMPARE(RunStatus::after(*outcome).warning, outcome->warning);
        }
        QCOMPARE(said, warned);
        // Once the probe host answers, the warning is gone.
        endpoints.probeHost = this->endpoints().probeHost;
        m_campus->setProbe(probeOnline());
        const std::optional<CheckOutcome> online = tick(endpoints, watch);
        QVERIFY(online);
        QCOMPARE(online->result, CheckResult::Online);
        QCOMPARE(online->warning, QString());
    }
};

QTEST_GUILESS_MAIN(ProbeWatchTest)
#include "tst_ProbeWatch.moc"
