// The real programs, the headless mode and the window, with a connectivity-
// test host that turns hostile: replies whose framing never ends and never
// carries a byte of body. What /proc tells of the program's memory and CPU
// time, and whether its logins at a healthy gateway still get through.
//
// The memory figures of a non-dumpable process in /proc/PID/status are
// readable by root (or with CAP_SYS_PTRACE) only; these tests run as root.
#include "CampusAnswers.h"
#include "LoopbackEndpoints.h"
#include "QuorvikProcess.h"
#include "ScriptedServer.h"

#include "net/Exchange.h"
#include "portal/Portal.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

#include <algorithm>
#include <functional>
#include <unistd.h>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

namespace {

const QByteArray canary = "Hostile&Canary#Pa55+wd";

// What /proc tells of a running process; -1 for what it does not.
struct ProcessFigures
{
    qint64 peakKiB = -1;     // VmHWM
    qint64 residentKiB = -1; // VmRSS
    qint64 cpuMs = -1;       // utime + stime
};

qint64 statusKiB(const QByteArray &status, QByteArrayView field)
{
    for (const QByteArray &line : status.split('\n'))
        if (line.startsWith(field))
            return line.sliced(field.size()).trimmed().split(' ').value(0).toLongLong();
    return -1;
}

ProcessFigures figuresOf(qint64 pid)
{
    ProcessFigures figures;
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (status.open(QIODevice::ReadOnly)) {
        const QByteArray text = status.readAll();
        figures.peakKiB = statusKiB(text, "VmHWM:");
        figures.residentKiB = statusKiB(text, "VmRSS:");
    }
    QFile stat(QStringLiteral("/proc/%1/stat").arg(pid));
    if (stat.open(QIODevice::ReadOnly)) {
        // After the command name, which may hold spaces: the state is field
        // 3, utime and stime are fields 14 and 15.
        const QByteArray text = stat.readAll();
        const QList<QByteArray> fields = text.sliced(text.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12) {
            const qint64 ticks = fields[11].toLongLong() + fields[12].toLongLong();
            figures.cpuMs = ticks * 1000 / sysconf(_SC_CLK_TCK);
        }
    }
    return figures;
}

struct Program
{
    QStringList leadingArguments;
    int checksBefore;  // healthy checks before the host turns hostile
    int hostileChecks; // checks against the hostile host
    int checkWaitMs;   // the longest wait for the next check
};

// The headless mode checks every second, the window every five seconds.
const Program headless{{QStringLiteral("--background")}, 3, 5, 5000};
const Program window{{}, 1, 2, 12000};

// What a login that failed writes, in either program.
const QByteArray loginFailed = "登录异常";

// A program far past the bound is not left to grow.
constexpr qint64 givingUpKiB = 256 * 1024;

QList<QString> statuses(const QuorvikProcess &headlessProcess)
{
    QList<QString> all;
    for (const QByteArray &line : headlessProcess.lines()) {
        const QJsonObject message = QJsonDocument::fromJson(line).object();
        if (message.value(u"method"_s) == u"updateCounters"_s)
            all << message.value(u"args"_s).toObject().value(u"status"_s).toString();
    }
    return all;
}

} // namespace

class HostilePeersTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void boundedUnderAHostileProbeHost_data();
    void boundedUnderAHostileProbeHost();
};

void HostilePeersTest::boundedUnderAHostileProbeHost_data()
{
    QTest::addColumn<bool>("isHeadless");
    QTest::addColumn<Answer::Action>("hostility");
    const QList<std::pair<const char *, Answer::Action>> hostilities{
        {"endless trailers", Answer::EndlessTrailers},
        {"chunk-extension flood", Answer::ChunkExtensionFlood},
        {"endless empty gzip blocks", Answer::EndlessEmptyGzip},
    };
    for (const auto &[name, hostility] : hostilities) {
        QTest::addRow("headless, %s", name) << true << hostility;
        QTest::addRow("window, %s", name) << false << hostility;
    }
}

void HostilePeersTest::boundedUnderAHostileProbeHost()
{
    QFETCH(bool, isHeadless);
    QFETCH(Answer::Action, hostility);
    const Program &program = isHeadless ? headless : window;

    ScriptedServer gateway;
    ScriptedServer probe;
    QVERIFY(gateway.isListening());
    QVERIFY(probe.isListening());
    gateway.setHandler([](const RecordedRequest &) { return accepted(); });
    probe.setHandler([](const RecordedRequest &) { return probeOnline(); });

    Profile profile;
    profile.writeIni("[General]\nusername=student\npassword=" + canary + "\n");
    // Every debug switch of the program on: none of them may get the
    // request, which holds the password, from the exchange layer.
    QuorvikProcess process(profile,
                           program.leadingArguments + endpointArguments(campusEndpoints(gateway, probe)),
                           {{u"QT_LOGGING_RULES"_s, u"quorvik.*=true"_s}});
    const qint64 pid = process.process.processId();
    QVERIFY(pid > 0);

    QTRY_VERIFY_WITH_TIMEOUT(probe.requests().size() >= program.checksBefore,
                             program.checkWaitMs * program.checksBefore);
    QTest::qWait(500); // the last healthy check's reply has been read
    QVERIFY2(process.running(), process.errors.constData());
    const ProcessFigures before = figuresOf(pid);
    if (before.peakKiB < 0 || before.cpuMs < 0)
        QSKIP("the program's figures in /proc are not readable (a non-dumpable process, not root)");
    QVERIFY(gateway.requests().isEmpty());

    const qsizetype healthyProbes = probe.requests().size();
    QElapsedTimer hostileFor;
    hostileFor.start();
    probe.setHandler([hostility](const RecordedRequest &) { return Answer{{}, 0ms, hostility}; });
    // The event loop runs throughout, and the hostile host sends as fast as
    // the program reads (QTest::qWaitFor would sleep between its turns).
    qint64 residentPeakKiB = before.residentKiB;
    bool grownTooFar = false;
    const auto runFor = [&](int limitMs, const std::function<bool()> &done) {
        QElapsedTimer spent;
        spent.start();
        while (spent.elapsed() < limitMs && !grownTooFar && !done()) {
            QTest::qWait(50);
            residentPeakKiB = std::max(residentPeakKiB, figuresOf(pid).residentKiB);
            grownTooFar = residentPeakKiB > before.residentKiB + givingUpKiB || !process.running();
        }
    };
    runFor(program.checkWaitMs * program.hostileChecks,
           [&] { return probe.requests().size() >= healthyProbes + program.hostileChecks; });
    // The last check's probe time limit, its logins and a grace.
    runFor(3500, [] { return false; });
    QVERIFY2(process.running(), process.errors.constData());
    const ProcessFigures after = figuresOf(pid);
    const qint64 wallMs = hostileFor.elapsed();
    const qsizetype hostileProbes = probe.requests().size() - healthyProbes;

    qInfo("hostile checks %lld in %lld ms; CPU %lld ms; peak resident %lld -> %lld KiB; streamed %lld MiB",
          qlonglong(hostileProbes), wallMs, after.cpuMs - before.cpuMs, before.peakKiB, after.peakKiB,
          probe.streamedBytes() / (1024 * 1024));
    // A small share of a core, however fast the host sends.
    QVERIFY2((after.cpuMs - before.cpuMs) * 5 < wallMs,
             qPrintable(QStringLiteral("CPU %1 ms in %2 ms").arg(after.cpuMs - before.cpuMs).arg(wallMs)));
#ifdef __SANITIZE_ADDRESS__ // GCC and Clang alike
    qInfo("AddressSanitizer build: its quarantine holds freed memory, resident memory is not compared");
#else
    // Within a few MiB of the healthy figure.
    constexpr qint64 fewMiB = 6 * 1024;
    QVERIFY2(after.peakKiB <= before.peakKiB + fewMiB,
             qPrintable(QStringLiteral("peak %1 KiB, before %2 KiB").arg(after.peakKiB).arg(before.peakKiB)));
    QVERIFY2(residentPeakKiB <= before.residentKiB + fewMiB, qPrintable(QString::number(residentPeakKiB)));
#endif

    // Every hostile check took the probe's error path: its login and the
    // check's own, each within its time limit.
    QVERIFY(hostileProbes >= program.hostileChecks);
    const qsizetype logins = gateway.requests().size();
    QVERIFY2(logins >= 2 * program.hostileChecks, qPrintable(QString::number(logins)));
    QVERIFY2(!process.errors.contains(loginFailed), process.errors.constData());
    if (isHeadless) {
        const QList<QString> all = statuses(process);
        QVERIFY(all.size() >= program.checksBefore + program.hostileChecks);
        QCOMPARE(all.last(), u"重连成功"_s);
        QVERIFY2(!all.contains(u"重连失败"_s), qPrintable(all.join(u' ')));
    }

    // The host heals. Every hostile transfer has ended by the probe's time
    // limit and a grace after it began, and the next checks find the network
    // as usual.
    const qsizetype probesBeforeHealing = probe.requests().size();
    probe.setHandler([](const RecordedRequest &) { return probeOnline(); });
    const auto transferEnd = portal::probeTimeLimit + net::transferGrace + 500ms;
    QTRY_VERIFY_WITH_TIMEOUT(probe.openStreams() == 0, int(transferEnd.count()));
    QTRY_VERIFY_WITH_TIMEOUT(probe.requests().size() > probesBeforeHealing, program.checkWaitMs);
    QTest::qWait(300);
    if (isHeadless)
        QCOMPARE(statuses(process).last(), u"网络正常"_s);
    QCOMPARE(gateway.requests().size(), logins);

    // Stopping is prompt.
    QElapsedTimer stopping;
    stopping.start();
    process.process.terminate();
    QTRY_VERIFY_WITH_TIMEOUT(!process.running(), 3000);
    qInfo("stopped in %lld ms", stopping.elapsed());

    const QByteArray encoded = portal::encodeQueryValue(QString::fromUtf8(canary));
    for (const QByteArray &written : {process.errors, process.output}) {
        QVERIFY(!written.contains(canary));
        QVERIFY(!written.contains(encoded));
    }
}

QTEST_GUILESS_MAIN(HostilePeersTest)
#include "tst_HostilePeers.moc"
