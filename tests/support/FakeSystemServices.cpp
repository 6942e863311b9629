/*
 * Plays NetworkManager and logind on a private bus and counts the match rules that clients add
 * there. Method calls arrive at one virtual object, which answers from a list of devices that the
 * test fills; signals leave through send(), on the same named connection that owns the services'
 * names. A dbus-monitor process watches the bus, and rulesAdded() turns its output into running
 * totals per signal. The constructor brings the monitor up before it claims the names, and a
 * failed step leaves the object not ready.
 */
#include "FakeSystemServices.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QDBusVirtualObject>
#include <QList>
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

// NetworkManager's objects under its path: the manager's GetDeviceByIpIface,
// and Properties.Get of a device's ActiveAccessPoint and an access point's
// Ssid. Anything else is an error, as a property that an object lacks is.
class FakeNetworkDevices : public QDBusVirtualObject
{
public:
    struct Device
    {
        QString interfaceName;
        bool wifi = false;
        QByteArray ssid;
    };
    // A device's position here gives its object paths, so entries are appended and stay in place:
    // removing or reordering them would change what a path already handed out refers to.
    QList<Device> devices;
    bool silent = false;

    QString introspect(const QString &) const override { return {}; }

    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override
    {
        if (message.type() != QDBusMessage::MethodCallMessage)
            return false;
        if (silent)
            return true; // taken, never answered
        connection.send(answer(message));
        return true;
    }

private:
    // Paths count from 1 while the list counts from 0: index 0 is ".../Devices/1", and its access
    // point is ".../AccessPoint/1".
    static QString devicePath(qsizetype index)
    {
        return networkPath + QStringLiteral("/Devices/%1").arg(index + 1);
    }
    static QString pointPath(qsizetype index)
    {
        return networkPath + QStringLiteral("/AccessPoint/%1").arg(index + 1);
    }

    // Builds one reply for one call, an error reply when nothing matches, so a caller is not left
    // to run into its timeout.
    QDBusMessage answer(const QDBusMessage &message) const
    {
        const QVariantList args = message.arguments();
        if (message.path() == networkPath && message.interface() == networkInterface
            && message.member() == u"GetDeviceByIpIface" && args.size() == 1) {
            // The first device of that name wins; a second one added under the same name is not
            // reached this way.
            for (qsizetype i = 0; i < devices.size(); ++i)
                if (devices[i].interfaceName == args[0].toString())
                    return message.createReply(QVariant::fromValue(QDBusObjectPath(devicePath(i))));
            return message.createErrorReply(QStringLiteral("org.freedesktop.NetworkManager.UnknownDevice"),
                                            QStringLiteral("No device found for the requested iface."));
        }
        if (message.interface() == u"org.freedesktop.DBus.Properties" && message.member() == u"Get"
            && args.size() == 2) {
            const QString interface = args[0].toString();
            const QString name = args[1].toString();
            // The object asked for is in the message's path, not in the arguments, so the path is
            // compared with those that each Wi-Fi device would have. Wired devices are skipped and
            // end in the error below.
            for (qsizetype i = 0; i < devices.size(); ++i) {
                const Device &device = devices[i];
                if (!device.wifi)
                    continue;
                // Properties.Get is declared to return a variant, hence the QDBusVariant around
                // the path: without it the reply would have the signature "o" instead of "v".
                if (message.path() == devicePath(i)
                    && interface == u"org.freedesktop.NetworkManager.Device.Wireless"
                    && name == u"ActiveAccessPoint")
                    return message.createReply(QVariant::fromValue(QDBusVariant(QVariant::fromValue(
                        QDBusObjectPath(device.ssid.isEmpty() ? QStringLiteral("/") : pointPath(i))))));
                if (message.path() == pointPath(i) && !device.ssid.isEmpty()
                    && interface == u"org.freedesktop.NetworkManager.AccessPoint" && name == u"Ssid")
                    return message.createReply(QVariant::fromValue(QDBusVariant(QVariant(device.ssid))));
            }
            return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                            QStringLiteral("No such interface or property."));
        }
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
                                        QStringLiteral("No such method."));
    }
};

// The object's own address is part of the connection's name, so two instances alive in one process
// do not share a connection.
FakeSystemServices::FakeSystemServices(bool withServices)
    : m_connectionName(QStringLiteral("fake-system-services-%1").arg(quintptr(this)))
    , m_devices(std::make_unique<FakeNetworkDevices>())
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
    // The loop also ends when a wait of 5 s brings no output, so the text is checked once more to
    // tell success from giving up.
    const bool monitoring = m_monitored.contains("member=NameLost");
    // Drops the start-up text, so that rulesAdded() begins with what follows it.
    m_monitored.clear();
    QDBusConnection bus = QDBusConnection::connectToBus(m_bus.address(), m_connectionName);
    // The steps run in this order and stop at the first failure. SubPath gives the one object the
    // calls to the devices and access points below networkPath as well. It is registered without
    // the services too, so taking NetworkManager's name later is enough to have calls answered.
    m_ready = monitoring && bus.isConnected()
        && (!withServices || (bus.registerService(networkService) && bus.registerService(loginService)))
        && bus.registerVirtualObject(networkPath, m_devices.get(), QDBusConnection::SubPath);
}

// The connection goes first, while the virtual object registered on it still exists; the wait lets
// the killed monitor end before its QProcess is destroyed.
FakeSystemServices::~FakeSystemServices()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
    m_monitor.kill();
    m_monitor.waitForFinished(3000);
}

void FakeSystemServices::addWifiDevice(const QString &interfaceName, const QByteArray &ssid)
{
    m_devices->devices.append({interfaceName, true, ssid});
}

void FakeSystemServices::addWiredDevice(const QString &interfaceName)
{
    m_devices->devices.append({interfaceName, false, {}});
}

void FakeSystemServices::setNetworkManagerSilent(bool silent)
{
    m_devices->silent = silent;
}

bool FakeSystemServices::setNetworkManagerPresent(bool present)
{
    QDBusConnection bus(m_connectionName);
    // Just the name changes hands: the virtual object and its devices stay, and answer again once
    // the name is back.
    return present ? bus.registerService(networkService) : bus.unregisterService(networkService);
}

void FakeSystemServices::networkState(uint state)
{
    send(networkPath, networkInterface, QStringLiteral("StateChanged"), {state});
}

void FakeSystemServices::connectivity(uint value)
{
    // The value stays a uint inside the map, so it travels as a variant of type "u".
    const QVariantMap changed{{QStringLiteral("Connectivity"), value}};
    send(networkPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("PropertiesChanged"),
         {networkInterface, changed, QStringList()});
}

void FakeSystemServices::otherNetworkProperty()
{
    // A client that looks up Connectivity in this map finds no entry.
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

// Reads what the monitor has printed so far and does not wait for more, so a caller expecting a
// rule has to ask again while events are processed. Totals never fall, as removed rules are not
// watched.
int FakeSystemServices::rulesAdded(const QByteArray &member)
{
    m_monitored += m_monitor.readAllStandardOutput();
    // dbus-monitor prints a call's argument on a line of its own:
    //    string "type='signal',sender='…',…,member='StateChanged'"
    qsizetype end;
    // Takes whole lines; a line cut off at the end of the output stays in m_monitored until the
    // next call completes it.
    while ((end = m_monitored.indexOf('\n')) >= 0) {
        const QByteArray line = m_monitored.left(end);
        m_monitored.remove(0, end + 1);
        if (!line.trimmed().startsWith("string \"") || !line.contains("type='signal'"))
            continue;
        const qsizetype start = line.indexOf("member='");
        if (start >= 0) {
            // Skips the 8 characters of "member='" and reads up to the closing quote:
            // "member='StateChanged'" counts for StateChanged.
            const qsizetype from = start + 8;
            ++m_rulesAdded[line.mid(from, line.indexOf('\'', from) - from)];
        }
    }
    return m_rulesAdded.value(member);
}

int FakeSystemServices::subscriptions()
{
    // With 2, 2 and 1 rules the answer is 1: the second subscription is not complete yet.
    return std::min(
        {rulesAdded("StateChanged"), rulesAdded("PropertiesChanged"), rulesAdded("PrepareForSleep")});
}

// The bus matches a rule's sender='...' against the owner of that name, so a client that filters
// by service gets these signals while this connection owns it. The result says whether the message
// was queued, not whether a client received it.
bool FakeSystemServices::send(const QString &path, const QString &interface, const QString &name,
                              const QVariantList &args)
{
    QDBusMessage signal = QDBusMessage::createSignal(path, interface, name);
    signal.setArguments(args);
    return QDBusConnection(m_connectionName).send(signal);
}

} // namespace quorvik::test
