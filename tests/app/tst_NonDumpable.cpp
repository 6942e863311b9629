// Both programs, as child processes that have read the password from the
// keyring and logged in with it, write no core when a signal ends them.
#include "CampusAnswers.h"
#include "ChildProcess.h"
#include "StoredAccount.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/resource.h>

using namespace quorvik::test;

namespace {

// Whatever the shell's limit: a core of this much is plenty to be seen.
void allowSmallCores()
{
    const rlimit limit{1024 * 1024, 1024 * 1024};
    ::setrlimit(RLIMIT_CORE, &limit);
}

// Started in `folder`, where a core of it would land; ended by SIGQUIT
// (whose default action writes a core). Empty when nothing was written there.
QStringList coresAfterQuit(ChildProcess &child, const QString &folder)
{
    child.send(SIGQUIT);
    if (!QTest::qWaitFor([&] { return !child.running(); }, 20000))
        return {u"(still running)"_s};
    return QDir(folder).entryList(QDir::Files | QDir::Hidden | QDir::System);
}

void startIn(ChildProcess &child, const QString &folder, const QString &program, const QStringList &arguments,
             const QProcessEnvironment &environment)
{
    child.process.setWorkingDirectory(folder);
    child.process.setChildProcessModifier(allowSmallCores);
    child.start(program, arguments, environment);
}

} // namespace

class NonDumpableTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Cores must go to the dumping process's folder for the test to see them:
    // a program that is dumpable (sleep) writes one there.
    void initTestCase()
    {
        QFile pattern(u"/proc/sys/kernel/core_pattern"_s);
        QVERIFY(pattern.open(QIODevice::ReadOnly));
        const QByteArray where = pattern.readAll().trimmed();
        if (where.startsWith('|') || where.contains('/'))
            QSKIP(qPrintable(u"cores go elsewhere here: "_s + QString::fromUtf8(where)));
        QTemporaryDir folder;
        ChildProcess sleeper;
        startIn(sleeper, folder.path(), u"sleep"_s, {u"60"_s}, QProcessEnvironment::systemEnvironment());
        QVERIFY(sleeper.process.waitForStarted());
        QTest::qWait(200);
        if (coresAfterQuit(sleeper, folder.path()).isEmpty())
            QSKIP("no core is written here even for a dumpable program");
    }

    void noCoreOnceThePasswordIsIn_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("window") << u"" QUORVIK_PATH ""_s << QStringList();
        // The exec into the headless program resets what the window's main set.
        QTest::newRow("headless, handed over") << u"" QUORVIK_PATH ""_s << QStringList{u"--background"_s};
        QTest::newRow("headless program") << u"" QUORVIK_HEADLESS_PATH ""_s << QStringList();
    }
    void noCoreOnceThePasswordIsIn()
    {
        QFETCH(QString, program);
        QFETCH(QStringList, arguments);
        CampusServers campus;
        QVERIFY(campus.isListening());
        campus.setProbe(probeOffline());
        Profile profile;
        // Moved into the keyring at the start, read from there for the login.
        profile.writeIni("[General]\nusername=student\npassword=" + canary.toUtf8() + "\n");
        QTemporaryDir folder;
        ChildProcess child;
        startIn(child, folder.path(), program, arguments + endpointArguments(campus.endpoints()),
                profile.environment());

        QTRY_VERIFY_WITH_TIMEOUT(!campus.gateway.requests().isEmpty(), 15000);
        QVERIFY2(campus.gateway.requests().first().target.contains("&upass=Canary%26Pa55%20%23caf%C3%A9&"),
                 campus.gateway.requests().first().target.constData());
        QTRY_VERIFY(!profile.ini().contains("password"));
        QVERIFY(child.running());
        QCOMPARE(coresAfterQuit(child, folder.path()), QStringList());
        QCOMPARE(child.process.exitStatus(), QProcess::CrashExit);
    }
};

QTEST_GUILESS_MAIN(NonDumpableTest)
#include "tst_NonDumpable.moc"
