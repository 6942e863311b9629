// Runs the benchmark build of the program (one check every few tens of ms)
// in its headless mode with standard output or standard error a small pipe
// that is kept open and never read, and asks it to stop.
#include "Await.h"
#include "StoredAccount.h"

#include "account/DefaultStores.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <fcntl.h>
#include <sys/ioctl.h>
#include <unistd.h>

using namespace quorvik;
using namespace quorvik::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int pipeSize = 4096;

// host:port on loopback where nothing listens: every probe and login fails at
// once, and each check writes its lines to both streams.
QString closedAuthority()
{
    QTcpServer server;
    if (!server.listen(QHostAddress::LocalHost))
        return {};
    const quint16 port = server.serverPort();
    server.close();
    return u"127.0.0.1:"_s + QString::number(port);
}

int bytesWaitingIn(int readFd)
{
    int count = -1;
    return ::ioctl(readFd, FIONREAD, &count) == 0 ? count : -1;
}

} // namespace

class TestHeadlessUnreadOutput : public QObject
{
    Q_OBJECT

    QTemporaryDir m_config;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_config.isValid());
        QVERIFY(QDir(m_config.path()).mkpath(u"Quorvik"_s));
        QFile ini(m_config.filePath(u"Quorvik/Quorvik.ini"_s));
        QVERIFY(ini.open(QIODevice::WriteOnly));
        ini.write("[General]\nusername=student\n");
        ini.close();
        QVERIFY(await(defaultStores().credentials->writePassword(canary)));
    }

    void stopsWhileNobodyReads_data()
    {
        QTest::addColumn<int>("unread");
        QTest::newRow("standard output") << int(STDOUT_FILENO);
        QTest::newRow("standard error") << int(STDERR_FILENO);
    }
    void stopsWhileNobodyReads()
    {
        QFETCH(int, unread);
        const QString authority = closedAuthority();
        QVERIFY(!authority.isEmpty());

        int fds[2];
        QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
        const auto closeReadEnd = qScopeGuard([&] { ::close(fds[0]); });
        QCOMPARE(::fcntl(fds[1], F_SETPIPE_SZ, pipeSize), pipeSize);

        QProcess child;
        QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
        environment.insert(u"XDG_CONFIG_HOME"_s, m_config.path());
        child.setProcessEnvironment(environment);
        child.setChildProcessModifier([writeEnd = fds[1], unread] { ::dup2(writeEnd, unread); });
        QByteArray read; // everything on the other stream
        const auto readOther = [&] {
            read += unread == STDOUT_FILENO ? child.readAllStandardError() : child.readAllStandardOutput();
        };
        QObject::connect(&child, &QProcess::readyReadStandardOutput, readOther);
        QObject::connect(&child, &QProcess::readyReadStandardError, readOther);
        child.start(QStringLiteral(QUORVIK_BENCH_PATH),
                    {u"--background"_s, u"--gateway"_s, authority, u"--probe-host"_s, authority});
        ::close(fds[1]); // the read end alone stays here, open and never read
        const auto killLeftover = qScopeGuard([&] {
            if (child.state() != QProcess::NotRunning) {
                child.kill();
                child.waitForFinished(5000);
            }
        });
        QVERIFY(child.waitForStarted());

        // One line a check on the other stream.
        const QByteArray perCheck = unread == STDOUT_FILENO ? "网络检测异常" : "\"updateCounters\"";
        // Full, give or take a line; then more checks than lines fit in
        // any queue of the program's own.
        QTRY_VERIFY_WITH_TIMEOUT(
            bytesWaitingIn(fds[0]) > pipeSize - 512 || child.state() != QProcess::Running, 10000);
        QCOMPARE(child.state(), QProcess::Running);
        const qsizetype checksWhenFull = read.count(perCheck);
        QTRY_VERIFY_WITH_TIMEOUT(
            read.count(perCheck) >= checksWhenFull + 100 || child.state() != QProcess::Running, 30000);
        QCOMPARE(child.state(), QProcess::Running);

        ::kill(pid_t(child.processId()), SIGTERM);
        QVERIFY2(child.waitForFinished(2000), "SIGTERM did not end it");
        QCOMPARE(child.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.exitCode(), 0);
        readOther();

        if (unread == STDOUT_FILENO) {
            static const QRegularExpression note(
                u"\nstandard output was not read fast enough; lines dropped: [1-9][0-9]*\n"_s);
            QVERIFY2(note.match(QString::fromUtf8(read)).hasMatch(), read.right(500).constData());
        } else {
            // Standard output still carries nothing but its messages, the
            // final one included.
            QVERIFY(read.endsWith('\n'));
            const QList<QByteArray> lines = read.chopped(1).split('\n');
            for (const QByteArray &line : lines)
                QCOMPARE(QJsonDocument::fromJson(line).object().value(u"method").toString(),
                         u"updateCounters"_s);
            bool finalSeen = false;
            for (const QByteArray &line : lines) {
                const QJsonObject args = QJsonDocument::fromJson(line).object().value(u"args").toObject();
                finalSeen = finalSeen || args.value(u"status").toString() == u"服务已停止";
            }
            QVERIFY2(finalSeen, read.right(2000).constData());
        }
    }
};

QTEST_GUILESS_MAIN(TestHeadlessUnreadOutput)
#include "tst_HeadlessUnreadOutput.moc"
