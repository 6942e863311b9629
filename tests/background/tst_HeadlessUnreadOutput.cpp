// Runs the benchmark build of the program (one check every few tens of ms)
// in its headless mode with standard output or standard error a small pipe
// that is kept open and never read, and asks it to stop.
#include "Await.h"
#include "ChildProcess.h"
#include "LoopbackEndpoints.h"
#include "StoredAccount.h"

#include "account/DefaultStores.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QRegularExpression>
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

// A campus where nothing listens: every probe and login fails at once, and
// each check writes its lines to both streams.
const Endpoints unreachable{nowhere, nowhere, QUrl(), {}};

int bytesWaitingIn(int readFd)
{
    int count = -1;
    return ::ioctl(readFd, FIONREAD, &count) == 0 ? count : -1;
}

} // namespace

class TestHeadlessUnreadOutput : public QObject
{
    Q_OBJECT

    Profile m_profile;

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_profile.root.isValid());
        m_profile.writeIni("[General]\nusername=student\n");
        QCOMPARE(m_profile.ini(), QByteArray("[General]\nusername=student\n"));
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

        int fds[2];
        QCOMPARE(::pipe2(fds, O_CLOEXEC), 0);
        const auto closeReadEnd = qScopeGuard([&] { ::close(fds[0]); });
        QCOMPARE(::fcntl(fds[1], F_SETPIPE_SZ, pipeSize), pipeSize);

        ChildProcess child;
        child.process.setChildProcessModifier([writeEnd = fds[1], unread] { ::dup2(writeEnd, unread); });
        child.start(QStringLiteral(QUORVIK_BENCH_PATH),
                    QStringList{u"--background"_s} + endpointArguments(unreachable), m_profile.environment());
        ::close(fds[1]); // the read end alone stays here, open and never read
        QVERIFY(child.process.waitForStarted());
        // Everything on the other stream.
        const QByteArray &read = unread == STDOUT_FILENO ? child.errors : child.output;

        // One line a check on the other stream.
        const QByteArray perCheck = unread == STDOUT_FILENO ? "网络检测异常" : "\"updateCounters\"";
        // Full, give or take a line; then more checks than lines fit in
        // any queue of the program's own.
        QTRY_VERIFY_WITH_TIMEOUT(bytesWaitingIn(fds[0]) > pipeSize - 512 || !child.running(), 10000);
        QVERIFY(child.running());
        const qsizetype checksWhenFull = read.count(perCheck);
        QTRY_VERIFY_WITH_TIMEOUT(read.count(perCheck) >= checksWhenFull + 100 || !child.running(), 30000);
        QVERIFY(child.running());

        child.send(SIGTERM);
        QCOMPARE(child.waitForExit(2000), 0); // -1: SIGTERM did not end it

        if (unread == STDOUT_FILENO) {
            static const QRegularExpression note(u"\n没有及时读取标准输出, 已丢弃 [1-9][0-9]* 行\n"_s);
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
