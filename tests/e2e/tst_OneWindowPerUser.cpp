// Two real windows of one user, offscreen: the second hands over to the first
// and ends; a lock left by a copy that died blocks nothing.
#include "CampusAnswers.h"
#include "CampusSimProcess.h"
#include "LoopbackEndpoints.h"
#include "QuorvikProcess.h"

#include <QTest>

using namespace quorvik::test;

namespace {

constexpr int tickWait = 15000;

QByteArray account()
{
    return "[General]\nusername=student\npassword=campus\n";
}

} // namespace

class OneWindowPerUserTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { QVERIFY(sim.start({u"--user"_s, u"student"_s, u"--password"_s, u"campus"_s})); }

    void secondCopyHandsOverAndEnds()
    {
        Profile profile;
        profile.writeIni(account());
        const qint64 loginsBefore = sim.count(u"loginsOk"_s);
        sim.process.write("drop\n");
        QuorvikProcess first(profile, endpointArguments(sim.endpoints()));
        QTRY_COMPARE_WITH_TIMEOUT(sim.count(u"loginsOk"_s), loginsBefore + 1, tickWait);

        // The second copy is pointed at a campus of its own: a check it ran
        // before it ended would show there.
        CampusServers secondCampus;
        QVERIFY(secondCampus.isListening());
        QuorvikProcess second(profile, endpointArguments(secondCampus.endpoints()));
        QCOMPARE(second.waitForExit(10000), 0);
        QTest::qWait(100); // anything it sent before it ended has arrived by now
        QCOMPARE(secondCampus.probe.requests().size(), 0);
        QCOMPARE(secondCampus.gateway.requests().size(), 0);
        QVERIFY(first.running());

        // A third copy finds the first one still there.
        QuorvikProcess third(profile, endpointArguments(sim.endpoints()));
        QCOMPARE(third.waitForExit(10000), 0);

        // The same account of another user (another runtime directory) is not held back.
        Profile otherUser;
        otherUser.writeIni(account());
        QuorvikProcess other(otherUser, endpointArguments(sim.endpoints()));
        QVERIFY(other.stillRunningAfter(3000));
    }

    void staleLockBlocksNothing_data()
    {
        QTest::addColumn<bool>("crash");
        QTest::newRow("copy killed while running") << true;
        QTest::newRow("lock file cut short") << false;
    }

    void staleLockBlocksNothing()
    {
        QFETCH(bool, crash);
        Profile profile;
        profile.writeIni(account());
        // In the private folder where the window keeps it.
        const QString folder = QDir(profile.runtimeDir()).filePath(u"quorvik"_s);
        const QString lockPath = QDir(folder).filePath(u"quorvik.lock"_s);
        if (crash) {
            QuorvikProcess crashed(profile, endpointArguments(sim.endpoints()));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockPath), 10000);
            crashed.process.kill();
            QTRY_VERIFY(!crashed.running());
        } else {
            QVERIFY(QDir().mkpath(folder));
            QVERIFY(QFile::setPermissions(folder, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
            QFile empty(lockPath);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::exists(lockPath));

        sim.process.write("drop\n");
        QTRY_VERIFY_WITH_TIMEOUT(!sim.state().value(u"loggedIn"_s).toBool(true), 5000);
        const qint64 loginsBefore = sim.count(u"loginsOk"_s);
        QuorvikProcess next(profile, endpointArguments(sim.endpoints()));
        QTRY_COMPARE_WITH_TIMEOUT(sim.count(u"loginsOk"_s), loginsBefore + 1, tickWait);
        QVERIFY(next.running());
    }

private:
    CampusSimProcess sim;
};

QTEST_GUILESS_MAIN(OneWindowPerUserTest)
#include "tst_OneWindowPerUser.moc"
