/*
 * Serves ResolveHostname on a private bus or a given one, answering from the table of names that
 * the test fills. The constructor settles the bus address, registers the D-Bus types, exports this
 * object and last takes the service name; isReady() tells whether all of that worked. QtDBus hands
 * each message to handleMessage(), which records the call, builds an address list or an error and
 * sends it at once or after the delay. The stream operators at the end marshal the addresses in
 * the reply.
 */
#include "FakeResolve1.h"

#include <QDBusArgument>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QHostAddress>
#include <QTimer>

namespace quorvik::test {

namespace {

const QString serviceName = QStringLiteral("org.freedesktop.resolve1");
const QString objectPath = QStringLiteral("/org/freedesktop/resolve1");
const QString managerInterface = QStringLiteral("org.freedesktop.resolve1.Manager");

// resolved's own address families.
constexpr int familyV4 = 2;  // AF_INET
constexpr int familyV6 = 10; // AF_INET6

} // namespace

FakeResolve1::FakeResolve1(const QString &busAddress)
    : m_busAddress(busAddress)
    , m_connectionName(QStringLiteral("fake-resolve1-%1").arg(quintptr(this)))
{
    if (m_busAddress.isEmpty()) {
        m_ownBus = std::make_unique<PrivateBus>();
        m_busAddress = m_ownBus->address();
    }
    // Without a bus there is nothing to connect to; m_registered stays false, which the test sees
    // through isReady().
    if (m_busAddress.isEmpty())
        return;
    // The element and the list are registered separately; QtDBus needs both before it can marshal
    // the list put into a reply.
    qDBusRegisterMetaType<ResolvedAddress>();
    qDBusRegisterMetaType<QList<ResolvedAddress>>();
    QDBusConnection bus = QDBusConnection::connectToBus(m_busAddress, m_connectionName);
    m_registered = bus.isConnected() && bus.registerVirtualObject(objectPath, this) && setPresent(true);
}

FakeResolve1::~FakeResolve1()
{
    QDBusConnection::disconnectFromBus(m_connectionName);
}

bool FakeResolve1::setPresent(bool present)
{
    QDBusConnection bus = QDBusConnection(m_connectionName);
    return present ? bus.registerService(serviceName) : bus.unregisterService(serviceName);
}

QString FakeResolve1::introspect(const QString &) const
{
    return QStringLiteral("<interface name=\"org.freedesktop.resolve1.Manager\">"
                          "<method name=\"ResolveHostname\">"
                          "<arg name=\"ifindex\" type=\"i\" direction=\"in\"/>"
                          "<arg name=\"name\" type=\"s\" direction=\"in\"/>"
                          "<arg name=\"family\" type=\"i\" direction=\"in\"/>"
                          "<arg name=\"flags\" type=\"t\" direction=\"in\"/>"
                          "<arg name=\"addresses\" type=\"a(iiay)\" direction=\"out\"/>"
                          "<arg name=\"canonical\" type=\"s\" direction=\"out\"/>"
                          "<arg name=\"flags\" type=\"t\" direction=\"out\"/>"
                          "</method></interface>");
}

bool FakeResolve1::handleMessage(const QDBusMessage &message, const QDBusConnection &connection)
{
    // False leaves the message unhandled, so QtDBus replies with its own error.
    if (message.interface() != managerInterface || message.member() != u"ResolveHostname")
        return false;
    QDBusMessage reply;
    // resolved's own signature: (ifindex i, name s, family i, flags t).
    if (message.signature() != u"isit") {
        reply = message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.InvalidArgs"),
                                         QStringLiteral("expected (isit)"));
    } else {
        const QList<QVariant> in = message.arguments();
        const Call call{in.at(0).toInt(), in.at(1).toString(), in.at(2).toInt(), in.at(3).toULongLong()};
        // Recorded before the lookup, so calls() also shows names that have no answer; a call with
        // a wrong signature never gets here.
        m_calls.append(call);
        const auto found = m_answers.find(call.name);
        if (found == m_answers.end()) {
            reply = message.createErrorReply(QStringLiteral("org.freedesktop.resolve1.NoSuchRR"),
                                             QStringLiteral("no such name"));
        } else {
            // Takes answers off the stored list until one is left, which then stays. With answers
            // A and B, the first lookup gets A and removes it, and the second and later ones get
            // B. A list must hold at least one answer, as constFirst() needs an element.
            const QStringList answer = found->size() > 1 ? found->takeFirst() : found->constFirst();
            QList<ResolvedAddress> addresses;
            for (const QString &text : answer) {
                const QHostAddress address(text);
                const bool v6 = address.protocol() == QAbstractSocket::IPv6Protocol;
                // A family of 0 passes both tests, so such a call gets IPv4 and IPv6 addresses
                // alike.
                if ((v6 && call.family == familyV4) || (!v6 && call.family == familyV6))
                    continue; // resolved gives only the family asked for
                QByteArray bytes;
                if (v6) {
                    const Q_IPV6ADDR raw = address.toIPv6Address();
                    bytes = QByteArray(reinterpret_cast<const char *>(raw.c), 16);
                } else {
                    const quint32 raw = address.toIPv4Address();
                    const char octets[4] = {char(raw >> 24), char(raw >> 16), char(raw >> 8), char(raw)};
                    bytes = QByteArray(octets, 4);
                }
                addresses.append({call.interfaceIndex, v6 ? familyV6 : familyV4, bytes});
            }
            // A known name whose addresses were all filtered out still gets a normal reply with an
            // empty list, not the "no such name" error.
            reply = message.createReply();
            reply << QVariant::fromValue(addresses) << call.name << quint64(0);
        }
    }
    if (m_delay.count() > 0) {
        const QString name = m_connectionName;
        // The reply is fixed already, so changing the answers during the delay does not alter it.
        // Errors are delayed as well. With this object as the timer's context, a reply still
        // pending when it is destroyed is not sent.
        QTimer::singleShot(m_delay, this, [name, reply] { QDBusConnection(name).send(reply); });
    } else {
        connection.send(reply);
    }
    // True tells QtDBus that the call is dealt with, also when the reply is still waiting on the
    // timer.
    return true;
}

QDBusArgument &operator<<(QDBusArgument &argument, const FakeResolve1::ResolvedAddress &address)
{
    // The order and types of the fields make up the (iiay) of the signature; operator>> must read
    // them in the same order.
    argument.beginStructure();
    argument << address.interfaceIndex << address.family << address.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, FakeResolve1::ResolvedAddress &address)
{
    argument.beginStructure();
    argument >> address.interfaceIndex >> address.family >> address.bytes;
    argument.endStructure();
    return argument;
}

} // namespace quorvik::test
