// Two real windows of one user, offscreen: the second hands over to the first
// and ends; a lock left by a copy that died blocks nothing.
#include "E2eSupport.h"

#include <QElapsedTimer>
#include <QTest>

using namespace quorvik::test;

namespace {

constexpr int tickWait = 15000;

QByteArray account() { return "[General]\nusername=student\npassword=campus\n"; }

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
        const qint64 loginsBefore = campusCount(sim, u"loginsOk"_s);
        sim.process.write("drop\n");
        QuorvikProcess first(profile, campusArguments(sim));
        QTRY_COMPARE_WITH_TIMEOUT(campusCount(sim, u"loginsOk"_s), loginsBefore + 1, tickWait);

        QElapsedTimer clock;
        clock.start();
        QuorvikProcess second(profile, campusArguments(sim));
        QVERIFY(second.process.waitForFinished(10000));
        QCOMPARE(second.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(second.process.exitCode(), 0);
        // It ended long before its first check could have come.
        QVERIFY(clock.elapsed() < 5000);
        QVERIFY(first.running());

        // A third copy finds the first one still there.
        QuorvikProcess third(profile, campusArguments(sim));
        QVERIFY(third.process.waitForFinished(10000));
        QCOMPARE(third.process.exitCode(), 0);

        // The same account of another user (another runtime directory) is not held back.
        Profile otherUser;
        otherUser.writeIni(account());
        QuorvikProcess other(otherUser, campusArguments(sim));
        QVERIFY(!other.process.waitForFinished(3000));
        QVERIFY(other.running());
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
        const QString lockPath = QDir(profile.runtimeDir()).filePath(u"quorvik.lock"_s);
        if (crash) {
            QuorvikProcess crashed(profile, campusArguments(sim));
            QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(lockPath), 10000);
            crashed.process.kill();
            QVERIFY(crashed.process.waitForFinished(5000));
        } else {
            QFile empty(lockPath);
            QVERIFY(empty.open(QIODevice::WriteOnly));
        }
        QVERIFY(QFile::exists(lockPath));

        sim.process.write("drop\n");
        QTRY_VERIFY_WITH_TIMEOUT(!campusState(sim).value(u"loggedIn"_s).toBool(true), 5000);
        const qint64 loginsBefore = campusCount(sim, u"loginsOk"_s);
        QuorvikProcess next(profile, campusArguments(sim));
        QTRY_COMPARE_WITH_TIMEOUT(campusCount(sim, u"loginsOk"_s), loginsBefore + 1, tickWait);
        QVERIFY(next.running());
    }

private:
    CampusSimProcess sim;
};

QTEST_GUILESS_MAIN(OneWindowPerUserTest)
#include "tst_OneWindowPerUser.moc"
