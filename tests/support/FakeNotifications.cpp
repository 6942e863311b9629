/*
 * Answers desktop notification calls on a session-bus connection of its own and keeps what came in
 * for the test to read. The constructor connects, exports the slots and signals, then takes the
 * service name; from there QtDBus calls the slots as messages arrive. A reply goes out when its
 * slot returns, except that held capability calls are stored until releaseCapabilities() answers
 * them.
 */
#include "FakeNotifications.h"

namespace quorvik::test {

namespace {
const QString serviceName = QStringLiteral("org.freedesktop.Notifications");
const QString objectPath = QStringLiteral("/org/freedesktop/Notifications");
} // namespace

FakeNotifications::FakeNotifications()
    : m_connectionName(QStringLiteral("fake-notifications-%1").arg(quintptr(this)))
{
    QDBusConnection bus = QDBusConnection::connectToBus(QDBusConnection::SessionBus, m_connectionName);
    // The object is exported before the name is taken, so a client that sees the name finds the
    // object behind it.
    m_registered = bus.isConnected()
        && bus.registerObject(objectPath, this,
                              QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals)
        && setPresent(true);
}

FakeNotifications::~FakeNotifications()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool FakeNotifications::setPresent(bool present)
{
    QDBusConnection bus(m_connectionName);
    return present ? bus.registerService(serviceName) : bus.unregisterService(serviceName);
}

QStringList FakeNotifications::summaries() const
{
    QStringList result;
    for (const Call &call : m_calls)
        result << call.summary;
    return result;
}

uint FakeNotifications::Notify(const QString &appName, uint replacesId, const QString &appIcon,
                               const QString &summary, const QString &body, const QStringList &actions,
                               const QVariantMap &hints, int expireTimeout)
{
    m_calls.append({appName, replacesId, appIcon, summary, body, actions, hints, expireTimeout});
    // The call is already appended, so a new id is at least 1. After one new call and one
    // replacing id 1, the next new one gets 3.
    return replacesId != 0 ? replacesId : uint(m_calls.size());
}

void FakeNotifications::CloseNotification(uint id)
{
    m_closed.append(id);
    Q_EMIT NotificationClosed(id, 3); // closed by a call
}

QStringList FakeNotifications::GetCapabilities()
{
    ++m_capabilityCalls;
    if (m_holdCapabilities) {
        // QtDBus now sends no reply on return, so the value returned below is dropped.
        setDelayedReply(true);
        m_heldCapabilityCalls.append(message());
    }
    return m_capabilities;
}

void FakeNotifications::releaseCapabilities()
{
    m_holdCapabilities = false;
    QDBusConnection bus(m_connectionName);
    // Held calls get the capabilities as they are now, not as they were on arrival.
    for (const QDBusMessage &call : std::as_const(m_heldCapabilityCalls))
        bus.send(call.createReply(QVariant(m_capabilities)));
    m_heldCapabilityCalls.clear();
}

QString FakeNotifications::GetServerInformation(QString &vendor, QString &version, QString &specVersion)
{
    vendor = QStringLiteral("Quorvik tests");
    version = QStringLiteral("1");
    specVersion = QStringLiteral("1.2");
    return QStringLiteral("fake-notifications");
}

} // namespace quorvik::test
