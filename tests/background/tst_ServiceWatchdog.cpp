// The watchdog of the headless task: heard from while checks end and while
// the task idles on purpose, silent once the checker hangs.
#include "BackgroundTestSupport.h"
#include "CampusFixture.h"
#include "InProcessServiceHost.h"
#include "NotifySocket.h"

#include "account/IniPreferenceStore.h"
#include "background/BackgroundTask.h"
#include "background/ServiceReport.h"
#include "portal/CheckerShare.h"

#include <QElapsedTimer>
#include <QTest>

#include <QCoroSignal>

#include <algorithm>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;
using namespace Qt::StringLiterals;

namespace {

// Holds every read of the password after the first until it is opened.
class Gate : public QObject
{
    Q_OBJECT
public:
    int reads = 0;
    bool open = false;
    void release()
    {
        open = true;
        Q_EMIT opened();
    }
Q_SIGNALS:
    void opened();
};

class GatedCredentials : public CredentialStore
{
public:
    explicit GatedCredentials(std::shared_ptr<Gate> gate) : m_gate(std::move(gate)) { }
    QCoro::Task<std::optional<QString>> readPassword() override
    {
        const std::shared_ptr<Gate> gate = m_gate;
        if (++gate->reads > 1 && !gate->open)
            co_await qCoro(gate.get(), &Gate::opened);
        co_return canary;
    }
    QCoro::Task<void> writePassword(QString) override { co_return; }

private:
    std::shared_ptr<Gate> m_gate;
};

// When each WATCHDOG=1 came, in ms from the report's start.
struct Beats
{
    QElapsedTimer clock;
    QList<qint64> at;
    qsizetype within(qint64 from, qint64 to) const
    {
        return std::count_if(at.begin(), at.end(), [&](qint64 t) { return t >= from && t <= to; });
    }
};

} // namespace

class TestServiceWatchdog : public QObject, protected CampusFixture
{
    Q_OBJECT

private Q_SLOTS:
    // A report with a watchdog of 40 ms (a beat every 20 ms) whose checker
    // hangs 300 ms after the last check ended; what the task does for 900 ms.
    void beatsWhileWell_data()
    {
        QTest::addColumn<QString>("course");
        QTest::addColumn<bool>("beatsAtTheEnd");
        QTest::newRow("checks end") << u"checks"_s << true;
        QTest::newRow("no check ends") << u"none"_s << false;
        QTest::newRow("idles on purpose") << u"idle"_s << true;
        QTest::newRow("checks again after idling, and none ends") << u"idle then checking"_s << false;
    }
    void beatsWhileWell()
    {
        QFETCH(QString, course);
        QFETCH(bool, beatsAtTheEnd);
        Beats beats;
        QList<QByteArray> sent;
        beats.clock.start();
        ServiceReport report(
            [&](const QByteArray &state) {
                sent << state;
                if (state == "WATCHDOG=1")
                    beats.at << beats.clock.elapsed();
            },
            40ms, 300ms);
        report.ready();
        if (course == u"idle" || course == u"idle then checking")
            report.idle(u"由另一个 Quorvik 检查 · 正常 0 · 重连 0 · 失败 0"_s);
        if (course == u"checks") {
            while (beats.clock.elapsed() < 900) {
                report.checkEnded(u"网络正常 · 正常 1 · 重连 0 · 失败 0"_s);
                QTest::qWait(50);
            }
        } else if (course == u"idle then checking") {
            QTest::qWait(300);
            report.checking();
            QTest::qWait(600);
        } else {
            QTest::qWait(900);
        }
        QCOMPARE(sent.count("READY=1"), 1);
        QVERIFY2(beats.within(0, 250) >= 3, qPrintable(course));
        QCOMPARE(beats.within(700, 900) > 0, beatsAtTheEnd);
    }

    void noWatchdogNoBeats()
    {
        QList<QByteArray> sent;
        ServiceReport report([&](const QByteArray &state) { sent << state; }, 0us, 300ms);
        report.ready();
        report.checkEnded(u"网络正常 · 正常 1 · 重连 0 · 失败 0"_s);
        QTest::qWait(200);
        QCOMPARE(sent, (QList<QByteArray>{"READY=1", "STATUS=网络正常 · 正常 1 · 重连 0 · 失败 0"}));
    }

    // The task itself, told to read the account anew while the keyring
    // never answers: no check ends, so the watchdog hears nothing more once
    // a check's longest time and a few periods have gone by; it hears from
    // the task again when its checks end again.
    void aHungCheckerFallsSilent()
    {
        setUpCampus();
        m_campus->setProbe(probeOnline());
        NotifySocket manager;
        QVERIFY(manager.bound());
        qputenv("NOTIFY_SOCKET", QFile::encodeName(manager.path()));
        qputenv("WATCHDOG_USEC", "1000000");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const QString iniPath = folder.filePath(u"Quorvik.ini"_s);
        {
            QFile ini(iniPath);
            QVERIFY(ini.open(QIODevice::WriteOnly));
            ini.write("[General]\nusername=student\n");
        }
        auto gate = std::make_shared<Gate>();
        auto host = std::make_shared<InProcessServiceHost>();
        QDir(folder.path()).mkpath(u"share"_s);
        auto share = std::make_shared<CheckerShare>(folder.filePath(u"share"_s));
        QVERIFY(await(backgroundTask(host, endpoints(), openAccounts([iniPath, gate] {
                                         return Stores{std::make_shared<IniPreferenceStore>(iniPath),
                                                       std::make_shared<GatedCredentials>(gate)};
                                     }),
                                     100ms, {}, share)));
        QTRY_VERIFY_WITH_TIMEOUT(manager.count("WATCHDOG=1") >= 2, 3000);
        QCOMPARE(manager.count("READY=1"), 1);
        QVERIFY(manager.received().contains("STATUS=网络正常 · 正常 1 · 重连 0 · 失败 0"));

        CheckerShare(folder.filePath(u"share"_s)).request(CheckerShare::reloadAccount);
        QTRY_VERIFY_WITH_TIMEOUT(gate->reads >= 2, 3000);
        manager.clear();
        // Well within a check's longest time the watchdog still hears from it...
        QTest::qWait(3000);
        QVERIFY2(manager.count("WATCHDOG=1") >= 4, manager.received().join('|').constData());
        // ...and not once that and a few periods have gone by without a check ending.
        QTest::qWait(5500);
        manager.clear();
        QTest::qWait(2000);
        QCOMPARE(manager.count("WATCHDOG=1"), 0);
        QVERIFY(manager.received().isEmpty()); // no STATUS= either: no check ended

        gate->release();
        QTRY_VERIFY_WITH_TIMEOUT(manager.count("WATCHDOG=1") >= 1, 3000);
        QVERIFY(
            std::any_of(manager.received().begin(), manager.received().end(), [](const QByteArray &datagram) {
                return datagram.startsWith("STATUS=网络正常 · ");
            }));

        host.reset();
        tearDownCampus();
        qunsetenv("NOTIFY_SOCKET");
        qunsetenv("WATCHDOG_USEC");
    }
};

QTEST_GUILESS_MAIN(TestServiceWatchdog)
#include "tst_ServiceWatchdog.moc"
