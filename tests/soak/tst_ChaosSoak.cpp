// Runs the benchmark build of the program (one check every few tens of ms)
// in its headless mode against the simulator in chaos mode for some
// thousand checks, and looks at everything it wrote and at /proc meanwhile.
#include "Await.h"
#include "CampusSimProcess.h"
#include "ChildProcess.h"
#include "LoopbackEndpoints.h"
#include "ProcFacts.h"

#include "account/DefaultStores.h"
#include "portal/Portal.h"

#include <QDir>
#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>

#if defined(__SANITIZE_ADDRESS__)
#define QUORVIK_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define QUORVIK_ASAN 1
#endif
#endif

using namespace quorvik;
using namespace quorvik::test;
using namespace Qt::StringLiterals;

namespace {

const QString canary = u"Soak&Canary#Pa55+wd"_s;
constexpr int wantedChecks = 2000;
constexpr int timeLimitMs = 200000;

// A fixed seed keeps a failure repeatable; QUORVIK_SOAK_SEED picks another.
quint32 chaosSeed()
{
    bool ok = false;
    const uint seed = qEnvironmentVariable("QUORVIK_SOAK_SEED").toUInt(&ok);
    return ok ? seed : 20240611u;
}

struct Sample
{
    qint64 checks;
    qint64 residentKiB;
    qint64 fds;
};

qint64 median(QList<qint64> values)
{
    if (values.isEmpty())
        return -1;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QJsonObject fetchJson(const QString &url)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkReply *reply = manager.get(QNetworkRequest(QUrl(url)));
    if (!QTest::qWaitFor([reply] { return reply->isFinished(); }, 5000))
        return {};
    const QJsonObject object = QJsonDocument::fromJson(reply->readAll()).object();
    delete reply;
    return object;
}

} // namespace

class TestChaosSoak : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headlessModeSurvivesChaos();
};

void TestChaosSoak::headlessModeSurvivesChaos()
{
    const quint32 seed = chaosSeed();
    qInfo("chaos seed %u (set QUORVIK_SOAK_SEED to repeat another)", seed);

    Profile profile;
    profile.writeIni("[General]\nusername=student\n");
    QVERIFY(await(defaultStores().credentials->writePassword(canary)));

    CampusSimProcess sim;
    QVERIFY2(
        sim.start({u"--chaos"_s, QString::number(seed), u"--user"_s, u"student"_s, u"--password"_s, canary}),
        sim.errors.constData());

    ChildProcess headless;
    headless.start(QStringLiteral(QUORVIK_BENCH_PATH),
                   QStringList{u"--background"_s} + endpointArguments(sim.endpoints()),
                   profile.environment({
                       {u"QT_QPA_PLATFORM"_s, u"no-such-platform"_s}, // the headless mode starts no GUI
                       // Every exchange runs its HTTP on a thread of its own, and glibc hands
                       // threads arenas of their own, each keeping what it once held: one arena
                       // keeps that growth out of the memory comparison, a leak stays in it.
                       {u"MALLOC_ARENA_MAX"_s, u"1"_s},
                   }));
    QProcess &child = headless.process;
    QByteArray &output = headless.output;
    QByteArray &errors = headless.errors;
    QVERIFY(child.waitForStarted());
    const qint64 pid = child.processId();

    // Every check that completed, in the order of its message.
    struct Check
    {
        QString status;
        qint64 normal, reconnect, fail;
    };
    QList<Check> checks;
    QStringList otherStatuses;
    qsizetype parsed = 0;
    auto parseNewLines = [&] {
        qsizetype newline;
        while ((newline = output.indexOf('\n', parsed)) >= 0) {
            const QByteArray line = output.sliced(parsed, newline - parsed);
            parsed = newline + 1;
            QJsonParseError error;
            const QJsonObject message = QJsonDocument::fromJson(line, &error).object();
            const QJsonObject args = message.value(u"args").toObject();
            if (error.error != QJsonParseError::NoError || message.value(u"method") != u"updateCounters"_s
                || !args.value(u"latestLog").isString()) {
                otherStatuses << u"not an updateCounters line: "_s + QString::fromUtf8(line);
                continue;
            }
            const QString status = args.value(u"status").toString();
            if (args.contains(u"normal"))
                checks.append({status, args.value(u"normal").toInteger(-1),
                               args.value(u"reconnect").toInteger(-1), args.value(u"fail").toInteger(-1)});
            else
                otherStatuses << status;
        }
    };

    QList<Sample> samples;
    QElapsedTimer clock;
    clock.start();
    while (checks.size() < wantedChecks && child.state() == QProcess::Running
           && clock.elapsed() < timeLimitMs) {
        QTest::qWait(250);
        parseNewLines();
        samples.append({checks.size(), residentKiB(pid), openFileDescriptors(pid)});
        // A running program always holds descriptors: none means /proc/PID/fd could
        // not be read (the program is not dumpable, and a reader that is not root is
        // refused), and the descriptor trend below would then check nothing.
        QVERIFY2(samples.last().fds > 0 || child.state() != QProcess::Running,
                 "cannot read the program's /proc/PID/fd: run the soak test as root");
    }
    const bool stillRunning = child.state() == QProcess::Running;
    const QJsonObject simState = fetchJson(sim.gateway + u"/control/state"_s);
    child.write("{\"method\":\"stopService\",\"args\":{}}\n");
    QVERIFY(child.waitForFinished(10000));
    output += child.readAllStandardOutput();
    errors += child.readAllStandardError();
    parseNewLines();
    qInfo("%lld checks in %lld ms; sim state %s", qint64(checks.size()), clock.elapsed(),
          QJsonDocument(simState).toJson(QJsonDocument::Compact).constData());

    QVERIFY2(stillRunning, errors.right(4000).constData());
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QCOMPARE(child.exitCode(), 0);
    QVERIFY2(checks.size() >= wantedChecks, qPrintable(u"only %1 checks"_s.arg(checks.size())));

    // Each completed check raised exactly the counter of its status, and the
    // counts always add up to the checks completed so far.
    const QStringList checkStatuses{u"网络正常"_s, u"重连成功"_s, u"重连失败"_s};
    Check previous{QString(), 0, 0, 0};
    for (qsizetype i = 0; i < checks.size(); ++i) {
        const Check &check = checks[i];
        const int which = int(checkStatuses.indexOf(check.status));
        QVERIFY2(which >= 0, qPrintable(u"check %1 ended in %2"_s.arg(i + 1).arg(check.status)));
        QCOMPARE(check.normal + check.reconnect + check.fail, qint64(i + 1));
        QCOMPARE(check.normal - previous.normal, qint64(which == 0));
        QCOMPARE(check.reconnect - previous.reconnect, qint64(which == 1));
        QCOMPARE(check.fail - previous.fail, qint64(which == 2));
        previous = check;
    }
    // Short messages: tick errors are defined, giving up is not; the stop ends it.
    QVERIFY2(otherStatuses.contains(u"服务已停止"_s), qPrintable(otherStatuses.join(u", ")));
    for (const QString &status : std::as_const(otherStatuses))
        QVERIFY2(status == u"服务已停止"_s || status == u"任务错误"_s, qPrintable(status));
    // Every path was taken, and no success was counted that the gateway did not grant.
    QVERIFY(previous.normal > 0 && previous.reconnect > 0 && previous.fail > 0);
    QVERIFY(previous.reconnect <= simState.value(u"loginsOk").toInteger());

    // The simulator really did throw each of its faults at the program.
    const QJsonObject faults = simState.value(u"chaos").toObject();
    QVERIFY(!faults.isEmpty());
    for (auto it = faults.begin(); it != faults.end(); ++it)
        QVERIFY2(it.value().toInteger() > 0, qPrintable(it.key()));

    // Memory and descriptors: the second and third tenth of the run against the last three.
    QList<qint64> earlyRss, lateRss, earlyFds, lateFds;
    const qint64 total = checks.size();
    for (const Sample &sample : std::as_const(samples)) {
        if (sample.residentKiB < 0)
            continue;
        if (sample.checks >= total / 10 && sample.checks < total * 3 / 10) {
            earlyRss << sample.residentKiB;
            earlyFds << sample.fds;
        } else if (sample.checks >= total * 7 / 10) {
            lateRss << sample.residentKiB;
            lateFds << sample.fds;
        }
    }
    QVERIFY(earlyRss.size() >= 3 && lateRss.size() >= 3);
    QStringList trend;
    for (qsizetype i = 0; i < samples.size(); i += 10)
        trend << u"%1:%2/%3"_s.arg(samples[i].checks).arg(samples[i].residentKiB).arg(samples[i].fds);
    qInfo("checks:VmRSS KiB/fds %s", qPrintable(trend.join(u' ')));
    qInfo("VmRSS early %lld KiB, late %lld KiB; fds early %lld, late %lld", median(earlyRss), median(lateRss),
          median(earlyFds), median(lateFds));
    // Requests left running after a time-out hold a socket each for a while,
    // so the descriptors vary by ten or so; a leak of one per hundred checks
    // would add more than that.
    QVERIFY2(median(lateFds) <= median(earlyFds) + 12, "open descriptors grow");
#ifdef QUORVIK_ASAN
    qInfo("AddressSanitizer build: its quarantine holds freed memory, resident memory is not compared");
#else
    QVERIFY2(median(lateRss) <= median(earlyRss) + 4096, "resident memory grows");
#endif

    const QByteArray encoded = portal::encodeQueryValue(canary);
    QVERIFY(!output.contains(canary.toUtf8()) && !output.contains(encoded));
    QVERIFY(!errors.contains(canary.toUtf8()) && !errors.contains(encoded));
}

QTEST_GUILESS_MAIN(TestChaosSoak)
#include "tst_ChaosSoak.moc"
