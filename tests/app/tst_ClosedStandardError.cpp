// Both programs with standard error on a pipe whose reader goes away while
// they run, as `quorvik 2> >(exec true)` leaves it: what they write after
// that fails, and neither dies of SIGPIPE.
#include "Await.h"
#include "CampusAnswers.h"
#include "ChildProcess.h"
#include "LoopbackEndpoints.h"
#include "StoredAccount.h"

#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <unistd.h>

using namespace quorvik;
using namespace quorvik::test;

namespace {

QByteArray readAvailable(int fd)
{
    QByteArray bytes;
    char chunk[4096];
    ssize_t count;
    while ((count = ::read(fd, chunk, sizeof chunk)) > 0)
        bytes.append(chunk, count);
    return bytes;
}

QByteArray howItEnded(const QProcess &process)
{
    if (process.exitStatus() == QProcess::CrashExit)
        return "killed by signal " + QByteArray::number(process.exitCode());
    return "exited with " + QByteArray::number(process.exitCode());
}

} // namespace

class ClosedStandardErrorTest : public QObject
{
    Q_OBJECT

    Profile m_profile;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_profile.root.isValid());
        m_profile.writeIni("[General]\nusername=student\n");
        QVERIFY(await(defaultStores().credentials->writePassword(canary)));
    }

    void writesFailWithoutEndingTheProgram_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("periodMs");
        // Gone before the program starts (`2> >(exec true)`): the window's
        // first lines go out before anything in it ignores SIGPIPE. Or gone
        // after the program has written a line.
        QTest::addColumn<bool>("readerLeavesLater");
        const QStringList headless{u"--background"_s};
        QTest::newRow("window, no reader") << QStringList() << 5000 << false;
        QTest::newRow("window, reader leaves") << QStringList() << 5000 << true;
        QTest::newRow("headless, no reader") << headless << 1000 << false;
        QTest::newRow("headless, reader leaves") << headless << 1000 << true;
    }
    void writesFailWithoutEndingTheProgram()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, periodMs);
        QFETCH(bool, readerLeavesLater);
        // Each check finds the portal and tries a login that the gateway
        // drops; each failed login writes a line to standard error.
        CampusServers campus;
        QVERIFY(campus.isListening());
        campus.setProbe(probeOffline());
        campus.setGateway(dropped());

        int fds[2];
        QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
        int readEnd = fds[0];
        const auto closeReader = [&readEnd] {
            ::close(readEnd);
            readEnd = -1;
        };
        const auto closeReadEnd = qScopeGuard([&] {
            if (readEnd != -1)
                closeReader();
        });
        QCOMPARE(::fcntl(readEnd, F_SETFL, O_NONBLOCK), 0);
        if (!readerLeavesLater)
            closeReader();
        ChildProcess child;
        // As a shell starts it: SIGPIPE as the system has it by default
        // (QProcess ignores it in this process, and a child would inherit that).
        child.process.setChildProcessModifier([writeEnd = fds[1]] {
            ::dup2(writeEnd, STDERR_FILENO);
            ::signal(SIGPIPE, SIG_DFL);
            sigset_t pipeSignal;
            sigemptyset(&pipeSignal);
            sigaddset(&pipeSignal, SIGPIPE);
            ::sigprocmask(SIG_UNBLOCK, &pipeSignal, nullptr);
        });
        child.start(QStringLiteral(QUORVIK_PATH), arguments + endpointArguments(campus.endpoints()),
                    m_profile.environment());
        ::close(fds[1]);
        QVERIFY(child.process.waitForStarted());

        if (readerLeavesLater) {
            // Read until a failed login has been told, then let the reader go.
            QByteArray told;
            QTRY_VERIFY_WITH_TIMEOUT(
                (told += readAvailable(readEnd)).contains("登录异常") || !child.running(), 3 * periodMs);
            QVERIFY2(child.running(), howItEnded(child.process));
            closeReader();
        }

        // The login after this writes its line into the pipe nobody reads;
        // the one after that shows the program went on.
        const qsizetype logins = campus.gateway.requests().size();
        QTRY_VERIFY_WITH_TIMEOUT(campus.gateway.requests().size() >= logins + 2 || !child.running(),
                                 4 * periodMs);
        QVERIFY2(child.running(), howItEnded(child.process));
        if (!arguments.isEmpty()) {
            // The headless mode's own stop writes on: it still ends as asked.
            child.send(SIGTERM);
            QCOMPARE(child.waitForExit(), 0);
        }
    }
};

QTEST_GUILESS_MAIN(ClosedStandardErrorTest)
#include "tst_ClosedStandardError.moc"
