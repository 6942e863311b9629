// The processes of the namespace tests: a simulator inside one of the
// namespaces, and the headless mode inside the client namespace. The
// namespaces' script names their prefix in QUORVIK_NETNS.
#pragma once

#include "ChildProcess.h"
#include "StoredAccount.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

namespace quorvik::test {

inline const QString gatewayAddress = QStringLiteral("198.51.100.55:8080");
inline const QString probeAddress = QStringLiteral("203.0.113.10:8081");
inline constexpr int tickWait = 8000; // it checks every second

inline QString prefix()
{
    return qEnvironmentVariable("QUORVIK_NETNS");
}

inline QStringList inNamespace(const QString &role, const QStringList &command)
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
// keyring of its own there (abstract sockets belong to one namespace), and
// the profile's runtime folder, which a test can reach as another copy of
// the same user does.
class Client : public ChildProcess
{
public:
    // environment: more variables for the headless mode.
    Client(const Profile &profile, const QString &interfaceName, const QStringList &extra = {},
           const QStringList &environment = {})
    {
        QStringList command{u"env"_s,
                            u"-u"_s,
                            u"QUORVIK_IN_KEYRING_SESSION"_s,
                            u"-u"_s,
                            u"DBUS_SESSION_BUS_ADDRESS"_s,
                            QStringLiteral(QUORVIK_WITH_KEYRING),
                            u"env"_s,
                            u"XDG_CONFIG_HOME="_s + profile.configDir(),
                            u"XDG_RUNTIME_DIR="_s + profile.runtimeDir()};
        command << environment;
        command << QStringLiteral(QUORVIK_PATH) << u"--background"_s << u"--gateway"_s << gatewayAddress
                << u"--probe-host"_s << probeAddress;
        if (!interfaceName.isEmpty())
            command << u"--interface"_s << interfaceName;
        command << extra;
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

// The stand-in NetworkManager and logind (and systemd-resolved, when asked)
// on a system bus inside the client namespace, where the headless mode can
// reach it.
class SystemServices : public ChildProcess
{
public:
    // wifi: interface names and Ssids, in pairs; names: host names and the
    // address that a stand-in for systemd-resolved answers for each.
    bool start(const QList<std::pair<QString, QByteArray>> &wifi,
               const QList<std::pair<QString, QString>> &names = {})
    {
        QStringList command{QStringLiteral(QUORVIK_FAKE_SYSTEM_SERVICES_PATH)};
        for (const auto &[interfaceName, ssid] : wifi)
            command << u"--wifi"_s << interfaceName << QString::fromLatin1(ssid.toHex());
        for (const auto &[name, address] : names)
            command << u"--resolve"_s << name << address;
        ChildProcess::start(u"ip"_s, inNamespace(u"client"_s, command));
        return waitForOutput("\n", 20000) && output.startsWith("bus ");
    }
    ~SystemServices()
    {
        // Its bus daemon ends with it.
        if (running()) {
            write("quit\n");
            waitForExit(5000);
        }
    }
    QString address() const { return QString::fromUtf8(output.mid(4, output.indexOf('\n') - 4)); }
};

} // namespace quorvik::test
