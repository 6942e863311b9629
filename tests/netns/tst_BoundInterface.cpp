// The headless mode on real interfaces: a client namespace whose default
// route leads into a "tunnel" that answers every probe as online, and whose
// interface campus0 leads to the campus (the simulator). Run by
// campus-namespaces.sh, which builds the namespaces and names them in
// QUORVIK_NETNS.
#include "ChildProcess.h"
#include "StoredAccount.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quorvik::test;

namespace {

const QString gatewayAddress = QStringLiteral("198.51.100.55:8080");
const QString probeAddress = QStringLiteral("203.0.113.10:8081");
constexpr int tickWait = 8000; // it checks every second

QString prefix()
{
    return qEnvironmentVariable("QUORVIK_NETNS");
}

QStringList inNamespace(const QString &role, const QStringList &command)
{
    return QStringList{u"netns"_s, u"exec"_s, prefix() + u'-' + role} + command;
}

// A simulator inside the campus or the tunnel namespace.
class Sim : public ChildProcess
{
public:
    bool start(const QString &role, const QStringList &extra)
    {
        ChildProcess::start(
            u"ip"_s,
            inNamespace(role,
                        QStringList{QStringLiteral(QUORVIK_CAMPUS_SIM_PATH), u"--bind"_s, u"198.51.100.55"_s,
                                    u"--probe-bind"_s, u"203.0.113.10"_s, u"--gateway-port"_s, u"8080"_s,
                                    u"--probe-port"_s, u"8081"_s}
                            + extra));
        return waitForOutput("ready\n", 20000);
    }
    ~Sim()
    {
        if (running()) {
            write("quit\n");
            waitForExit(5000);
        }
    }
    // Its counters, read over standard input: no request of ours counts.
    QJsonObject state()
    {
        const qsizetype seen = output.count("state ");
        write("state\n");
        if (!QTest::qWaitFor([&] { return output.count("state ") > seen && output.endsWith('\n'); }, 5000))
            return {};
        const QByteArray line = output.sliced(output.lastIndexOf("state ") + 6).trimmed();
        return QJsonDocument::fromJson(line).object();
    }
    qint64 count(const QString &key) { return state().value(key).toInteger(-1); }
};

// The headless mode inside the client namespace, with a D-Bus session and a
// keyring of its own there (abstract sockets belong to one namespace).
class Client : public ChildProcess
{
public:
    Client(const Profile &profile, const QString &interfaceName)
    {
        QStringList command{u"env"_s,
                            u"-u"_s,
                            u"QUORVIK_IN_KEYRING_SESSION"_s,
                            u"-u"_s,
                            u"DBUS_SESSION_BUS_ADDRESS"_s,
                            QStringLiteral(QUORVIK_WITH_KEYRING),
                            u"env"_s,
                            u"XDG_CONFIG_HOME="_s + profile.configDir()};
        command << QStringLiteral(QUORVIK_PATH) << u"--background"_s << u"--gateway"_s << gatewayAddress
                << u"--probe-host"_s << probeAddress;
        if (!interfaceName.isEmpty())
            command << u"--interface"_s << interfaceName;
        start(u"ip"_s, inNamespace(u"client"_s, command), profile.environment());
    }
    ~Client()
    {
        if (running()) {
            write("{\"method\":\"stopService\",\"args\":{}}\n");
            waitForExit(5000);
        }
    }

    QStringList statuses() const
    {
        QStringList result;
        for (const QByteArray &line : lines()) {
            const QJsonObject message = QJsonDocument::fromJson(line).object();
            result << message.value(u"args"_s).toObject().value(u"status"_s).toString();
        }
        return result;
    }
    qsizetype countStatus(const QString &status) const { return statuses().count(status); }
    QString lastStatus() const { return statuses().isEmpty() ? QString() : statuses().last(); }
};

bool changeLink(const QString &action)
{
    ChildProcess script;
    script.start(QStringLiteral(QUORVIK_NETNS_SCRIPT), {u"link"_s, prefix(), action});
    return script.waitForExit(10000) == 0;
}

} // namespace

class BoundInterfaceTest : public QObject
{
    Q_OBJECT

    Profile m_profile;

private Q_SLOTS:
    void initTestCase()
    {
        if (prefix().isEmpty())
            QSKIP("needs the namespaces of campus-namespaces.sh (run through ctest)");
    }
    // Each client has a keyring of its own: the account comes from the INI
    // every time, which the program then moves into that keyring.
    void init() { m_profile.writeIni("[General]\nusername=student\npassword=" + canary.toUtf8() + "\n"); }

    // The fault being mended: unbound, the probe goes into the tunnel and
    // finds the network "online" while the campus is logged out.
    void unboundProbeReachesTheTunnel()
    {
        Sim campus, tunnel;
        QVERIFY(campus.start(u"campus"_s, {u"--password"_s, canary}));
        QVERIFY(tunnel.start(u"tunnel"_s, {u"--always-online"_s, u"--user"_s, u"tunnel-only"_s}));
        Client client(m_profile, QString());
        QTRY_VERIFY_WITH_TIMEOUT(client.countStatus(u"网络正常"_s) >= 2, tickWait);
        QVERIFY(tunnel.count(u"probes"_s) >= 2);
        QCOMPARE(campus.count(u"requests"_s), 0);
        QCOMPARE(campus.state().value(u"loggedIn"_s).toBool(), false);
    }

    // Bound to campus0: every probe and login reaches the campus, a drop is
    // mended by a new login, and the tunnel sees nothing at all.
    void boundReachesOnlyTheCampus()
    {
        Sim campus, tunnel;
        QVERIFY(campus.start(u"campus"_s, {u"--password"_s, canary}));
        QVERIFY(tunnel.start(u"tunnel"_s, {u"--always-online"_s, u"--user"_s, u"tunnel-only"_s}));
        Client client(m_profile, u"campus0"_s);
        QTRY_COMPARE_WITH_TIMEOUT(client.countStatus(u"重连成功"_s), 1, tickWait);
        QTRY_COMPARE_WITH_TIMEOUT(client.lastStatus(), u"网络正常"_s, tickWait);
        campus.write("drop\n");
        QTRY_COMPARE_WITH_TIMEOUT(client.countStatus(u"重连成功"_s), 2, tickWait);
        QTRY_COMPARE_WITH_TIMEOUT(client.lastStatus(), u"网络正常"_s, tickWait);

        QCOMPARE(campus.count(u"loginsOk"_s), 2);
        QCOMPARE(campus.count(u"loginsFailed"_s), 0);
        QVERIFY(campus.count(u"probes"_s) >= 3);
        QCOMPARE(tunnel.count(u"requests"_s), 0);
        QCOMPARE(client.countStatus(u"重连失败"_s), 0);
        QVERIFY(!client.output.contains(canary.toUtf8()));
        QVERIFY(!client.errors.contains(canary.toUtf8()));
    }

    // The interface deleted while the program runs, then back; then taken
    // down and up again: failure lines that name it, never the tunnel, no
    // crash, and the checks recover.
    void interfaceGoneAndBack()
    {
        Sim campus, tunnel;
        QVERIFY(campus.start(u"campus"_s, {u"--password"_s, canary}));
        QVERIFY(tunnel.start(u"tunnel"_s, {u"--always-online"_s, u"--user"_s, u"tunnel-only"_s}));
        Client client(m_profile, u"campus0"_s);
        QTRY_COMPARE_WITH_TIMEOUT(client.lastStatus(), u"网络正常"_s, tickWait);

        const struct
        {
            QString gone, back, reason;
        } steps[] = {{u"del"_s, u"add"_s, u"网络接口不存在: campus0"_s},
                     {u"down"_s, u"up"_s, u"网络接口未启用: campus0"_s}};
        for (const auto &step : steps) {
            QVERIFY(changeLink(step.gone));
            QTRY_VERIFY_WITH_TIMEOUT(client.errors.contains(step.reason.toUtf8()), tickWait);
            QTRY_COMPARE_WITH_TIMEOUT(client.lastStatus(), u"重连失败"_s, tickWait);
            QVERIFY(client.running());
            QVERIFY(changeLink(step.back));
            QTRY_COMPARE_WITH_TIMEOUT(client.lastStatus(), u"网络正常"_s, tickWait);
        }
        QVERIFY(client.running());
        QCOMPARE(tunnel.count(u"requests"_s), 0);
        QVERIFY(!client.output.contains(canary.toUtf8()));
        QVERIFY(!client.errors.contains(canary.toUtf8()));
    }
};

QTEST_GUILESS_MAIN(BoundInterfaceTest)
#include "tst_BoundInterface.moc"
