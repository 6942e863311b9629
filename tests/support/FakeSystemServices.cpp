#include "FakeSystemServices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusVariant>
#include <QVariantMap>

#include <algorithm>

namespace quorvik::test {

namespace {

const QString networkService = QStringLiteral("org.freedesktop.NetworkManager");
const QString networkPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString networkInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString loginService = QStringLiteral("org.freedesktop.login1");
const QString loginPath = QStringLiteral("/org/freedesktop/login1");
const QString loginInterface = QStringLiteral("org.freedesktop.login1.Manager");

} // namespace

FakeSystemServices::FakeSystemServices(bool withServices)
    : m_connectionName(QStringLiteral("fake-system-services-%1").arg(quintptr(this)))
{
    if (m_bus.address().isEmpty())
        return;
    // Every match rule that a client adds passes the monitor.
    m_monitor.start(
        QStringLiteral("dbus-monitor"),
        {QStringLiteral("--address"), m_bus.address(),
         QStringLiteral("type='method_call',interface='org.freedesktop.DBus',member='AddMatch'")});
    // Once a monitor, it has lost its own name (and says so).
    while (!m_monitored.contains("member=NameLost") && m_monitor.waitForReadyRead(5000))
        m_monitored += m_monitor.readAllStandardOutput();
    const bool monitoring = m_monitored.contains("member=NameLost");
    m_monitored.clear();
    QDBusConnection bus = QDBusConnection::connectToBus(m_bus.address(), m_connectionName);
    m_ready = monitoring && bus.isConnected()
        && (!withServices || (bus.registerService(networkService) && bus.registerService(loginService)));
}

FakeSystemServices::~FakeSystemServices()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_monitor.kill();
    m_monitor.waitForFinished(3000);
}

void FakeSystemServices::networkState(uint state)
{
    send(networkPath, networkInterface, QStringLiteral("StateChanged"), {state});
}

void FakeSystemServices::connectivity(uint value)
{
    const QVariantMap changed{{QStringLiteral("Connectivity"), value}};
    send(networkPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
         {networkInterface, changed, QStringList()});
}

void FakeSystemServices::otherNetworkProperty()
{
    const QVariantMap changed{{QStringLiteral("NetworkingEnabled"), true}};
    send(networkPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
         {networkInterface, changed, QStringList()});
}

void FakeSystemServices::prepareForSleep(bool sleeping)
{
    send(loginPath, loginInterface, QStringLiteral("PrepareForSleep"), {sleeping});
}

void FakeSystemServices::sentinel()
{
    send(QStringLiteral("/org/quorvik/Test"), QStringLiteral("org.quorvik.Test"), QStringLiteral("Sentinel"),
         {});
}

int FakeSystemServices::rulesAdded(const QByteArray &member)
{
    m_monitored += m_monitor.readAllStandardOutput();
    // dbus-monitor prints a call's argument on a line of its own:
    //    string "type='signal',sender='…',…,member='StateChanged'"
    qsizetype end;
    while ((end = m_monitored.indexOf('\n')) >= 0) {
        const QByteArray line = m_monitored.left(end);
        m_monitored.remove(0, end + 1);
        if (!line.trimmed().startsWith("string \"") || !line.contains("type='signal'"))
            continue;
        const qsizetype start = line.indexOf("member='");
        if (start >= 0) {
            const qsizetype from = start + 8;
            ++m_rulesAdded[line.mid(from, line.indexOf('\'', from) - from)];
        }
    }
    return m_rulesAdded.value(member);
}

int FakeSystemServices::subscriptions()
{
    return std::min(
        {rulesAdded("StateChanged"), rulesAdded("PropertiesChanged"), rulesAdded("PrepareForSleep")});
}

bool FakeSystemServices::send(const QString &path, const QString &interface, const QString &name,
                              const QVariantList &args)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(args);
    return QDBusConnection(m_connectionName).send(signal);
}

} // namespace quorvik::test
