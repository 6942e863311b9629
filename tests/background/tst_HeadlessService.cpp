// Runs the real `quorvik --background` as systemd runs it: with a password
// handed over in a credentials folder and no D-Bus session at all, and with a
// notification socket of this test's own.
#include "BackgroundTestSupport.h"
#include "LoopbackEndpoints.h"
#include "NotifySocket.h"
#include "QuorvikProcess.h"

#include "portal/Portal.h"

#include <QTest>

using namespace quorvik;
using namespace quorvik::test;

namespace {

// Spaces and characters that the login's address must encode.
const QString handedOver = QStringLiteral("凭据 pass&word=1");

} // namespace

class TestHeadlessService : public QObject
{
    Q_OBJECT

    std::unique_ptr<CampusServers> m_campus;
    Profile m_profile;
    QTemporaryDir m_credentials;

    // No session bus: neither its address nor a socket where one is looked for.
    QProcessEnvironment serviceEnvironment(const QList<std::pair<QString, QString>> &extra) const
    {
        QProcessEnvironment env = m_profile.displaylessEnvironment(extra);
        env.remove(u"DBUS_SESSION_BUS_ADDRESS"_s);
        env.insert(u"CREDENTIALS_DIRECTORY"_s, m_credentials.path());
        return env;
    }
    QStringList arguments() const
    {
        return QStringList{u"--background"_s} + endpointArguments(m_campus->endpoints());
    }
    void writeCredential(const QByteArray &bytes) const
    {
        QFile file(m_credentials.filePath(u"password"_s));
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        QCOMPARE(file.write(bytes), bytes.size());
    }

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_credentials.isValid());
        m_campus = std::make_unique<CampusServers>();
        m_campus->setProbe(probeOffline());
        m_campus->setGateway(reply(loginAccepted));
        m_profile.writeIni("[General]\nusername=student\n");
    }
    void cleanup() { m_campus.reset(); }

    // The password as `systemd-creds encrypt` keeps a line typed in, and as
    // a file written without a line break: the same password either way.
    void logsInWithTheHandedOverPassword_data()
    {
        QTest::addColumn<QByteArray>("file");
        QTest::newRow("line typed in") << handedOver.toUtf8() + '\n';
        QTest::newRow("no line break") << handedOver.toUtf8();
    }
    void logsInWithTheHandedOverPassword()
    {
        QFETCH(QByteArray, file);
        writeCredential(file);
        QuorvikProcess child(arguments(), serviceEnvironment({}));
        QTRY_VERIFY_WITH_TIMEOUT(!m_campus->gateway.requests().isEmpty() || !child.running(), 10000);
        QVERIFY2(child.running(), child.errors.constData());
        QCOMPARE(m_campus->gateway.requests().first().target, portal::loginTarget(u"student"_s, handedOver));
        QVERIFY(child.waitForOutput("\"status\":\"重连成功\""));
        child.send(SIGTERM);
        QCOMPARE(child.waitForExit(5000), 0);
        // Nowhere else: neither in the settings nor in what the program says.
        for (const QByteArray &bytes : {m_profile.ini(), child.output, child.errors})
            QVERIFY(!bytes.contains(handedOver.toUtf8()));
        QVERIFY2(!child.errors.contains("密钥环"), child.errors.constData());
    }

    // READY=1 once the first check is scheduled, a STATUS= line after each
    // check, and WATCHDOG=1 only where the manager asks for it.
    void tellsTheServiceManager_data()
    {
        QTest::addColumn<QString>("watchdogUsec");
        QTest::addColumn<bool>("watchdog");
        QTest::newRow("watchdog of 400 ms") << u"400000"_s << true;
        QTest::newRow("no watchdog") << QString() << false;
    }
    void tellsTheServiceManager()
    {
        QFETCH(QString, watchdogUsec);
        QFETCH(bool, watchdog);
        writeCredential(handedOver.toUtf8());
        NotifySocket manager;
        QVERIFY(manager.bound());
        QList<std::pair<QString, QString>> extra{{u"NOTIFY_SOCKET"_s, manager.path()}};
        if (!watchdogUsec.isEmpty())
            extra.append({u"WATCHDOG_USEC"_s, watchdogUsec});
        QuorvikProcess child(arguments(), serviceEnvironment(extra));

        const QByteArray firstStatus = QByteArrayLiteral("STATUS=重连成功 · 正常 0 · 重连 1 · 失败 0");
        const QByteArray secondStatus = QByteArrayLiteral("STATUS=重连成功 · 正常 0 · 重连 2 · 失败 0");
        QTRY_VERIFY_WITH_TIMEOUT(manager.received().contains(secondStatus) || !child.running(), 10000);
        QVERIFY2(child.running(), child.errors.constData());
        const QList<QByteArray> &received = manager.received();
        QCOMPARE(received.count("READY=1"), 1);
        QVERIFY2(received.indexOf("READY=1") < received.indexOf(firstStatus), received.join('|').constData());
        if (watchdog) {
            // At half the interval: a few within a second and a half.
            QTest::qWait(1500);
            QVERIFY2(manager.count("WATCHDOG=1") >= 3, received.join('|').constData());
        } else {
            QTest::qWait(1000);
            QCOMPARE(manager.count("WATCHDOG=1"), 0);
        }
        for (const QByteArray &datagram : received)
            QVERIFY2(datagram == "READY=1" || datagram == "WATCHDOG=1"
                         || datagram.startsWith("STATUS=重连成功 · "),
                     datagram.constData());
        child.send(SIGTERM);
        QCOMPARE(child.waitForExit(5000), 0);
    }

    // A credential that is no password stops the start; no keyring stands in.
    void refusesAnUnreadableCredential()
    {
        writeCredential(QByteArray(8192, 'x'));
        QuorvikProcess child(arguments(), serviceEnvironment({}));
        QCOMPARE(child.waitForExit(10000), 1);
        QVERIFY2(child.errors.contains("无法读取 systemd 凭据中的密码: 文件过长"), child.errors.constData());
        QVERIFY(m_campus->gateway.requests().isEmpty());
    }
};

QTEST_GUILESS_MAIN(TestHeadlessService)
#include "tst_HeadlessService.moc"
