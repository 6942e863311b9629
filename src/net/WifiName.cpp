/*
 * Asks NetworkManager over the system bus for the name of the access point an interface uses. The
 * source that networkManagerWifiNames returns runs wifiNameOf, which makes up to three calls in a
 * row, each needing the answer before it: interface to device, device to access point, access
 * point to Ssid. The last two go through property, and all of them through ask. An error reply at
 * any step ends the chain with an empty optional.
 */
#include "net/WifiName.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <QCoroDBus>

namespace quorvik::net {

namespace {

const QString service = QStringLiteral("org.freedesktop.NetworkManager");

// Built by hand, as the bound lookup's call is: a generated proxy would ask
// the bus daemon who owns the name with a blocking call that no limit bounds.
QCoro::Task<std::optional<QVariant>> ask(QDBusMessage call, std::chrono::milliseconds limit)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        co_return std::nullopt;
    // At least 1 ms, since QtDBus reads a timeout of -1 as its own, much longer default: a limit
    // of 0 or -1 goes out as 1.
    const QDBusPendingCall pending = bus.asyncCall(call, int(std::max<qint64>(limit.count(), 1)));
    const QDBusMessage reply = co_await qCoro(pending).waitForFinished();
    // A refused call and one that timed out both arrive as an error message. The check for
    // arguments must come before constFirst(), which needs a list that is not empty.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        co_return std::nullopt;
    co_return reply.arguments().constFirst();
}

// The strings are taken by value so that they live in the coroutine's frame while it is suspended.
QCoro::Task<std::optional<QVariant>> property(QString path, QString interface, QString name,
                                              std::chrono::milliseconds limit)
{
    QDBusMessage call = QDBusMessage::createMethodCall(
        service, path, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << interface << name;
    const std::optional<QVariant> value = co_await ask(call, limit);
    if (!value)
        co_return std::nullopt;
    // Get returns its value wrapped in a D-Bus variant; with that taken off, the caller sees the
    // object path or the bytes themselves.
    co_return value->value<QDBusVariant>().variant();
}

// The limit holds for each call, not for the sum: with 300 ms the three may take up to 900 ms
// together.
QCoro::Task<std::optional<QByteArray>> wifiNameOf(QString interfaceName, std::chrono::milliseconds limit)
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(service, QStringLiteral("/org/freedesktop/NetworkManager"), service,
                                       QStringLiteral("GetDeviceByIpIface"));
    call << interfaceName;
    const std::optional<QVariant> device = co_await ask(call, limit);
    if (!device)
        co_return std::nullopt;
    const QString devicePath = device->value<QDBusObjectPath>().path();
    if (devicePath.isEmpty())
        co_return std::nullopt;
    // A wired device has no such property: the call fails, and that is the answer.
    const std::optional<QVariant> point =
        co_await property(devicePath, QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless"),
                          QStringLiteral("ActiveAccessPoint"), limit);
    if (!point)
        co_return std::nullopt;
    const QString pointPath = point->value<QDBusObjectPath>().path();
    // A D-Bus object path cannot be empty, so "/" is how NetworkManager says that there is no
    // active access point.
    if (pointPath.isEmpty() || pointPath == u"/")
        co_return std::nullopt;
    const std::optional<QVariant> ssid =
        co_await property(pointPath, QStringLiteral("org.freedesktop.NetworkManager.AccessPoint"),
                          QStringLiteral("Ssid"), limit);
    // The Ssid comes as an array of bytes, which QtDBus gives as a QByteArray. The type is
    // compared first because toByteArray() would also convert other types, such as a number to its
    // digits.
    if (!ssid || ssid->metaType() != QMetaType::fromType<QByteArray>() || ssid->toByteArray().isEmpty())
        co_return std::nullopt;
    co_return ssid->toByteArray();
}

} // namespace

WifiNameSource networkManagerWifiNames(std::chrono::milliseconds limit)
{
    // The lambda is not a coroutine itself: the limit and the name go into wifiNameOf's frame, so
    // a running query does not depend on the source staying alive.
    return [limit](QString interfaceName) { return wifiNameOf(std::move(interfaceName), limit); };
}

} // namespace quorvik::net
