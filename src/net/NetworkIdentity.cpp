/*
 * Names the network that leads to a gateway. findNetwork has lookUpGateway turn the gateway's host
 * into one numeric address, asks for the route to it, reads the next hop's hardware address from
 * the neighbour table and hands these parts, with the Wi-Fi name when a source is given, to
 * identityOf for the key and label. A step that fails ends the search with nothing; only the Wi-Fi
 * name may be absent without ending it.
 */
#include "net/NetworkIdentity.h"

#include "base/Error.h"
#include "base/NetworkNames.h"
#include "net/InterfaceState.h"
#include "net/LinkLookup.h"
#include "os/Routes.h"

#include <QElapsedTimer>
#include <QUrl>

#include <QCoroTimer>

namespace quorvik::net {

namespace {

constexpr auto neighbourPoll = std::chrono::milliseconds(20);

std::string toStd(const QString &text)
{
    return text.toStdString();
}

// The Wi-Fi name as it may be shown: valid UTF-8 as it is, other bytes
// replaced, control characters dropped.
QString shownName(const QByteArray &bytes)
{
    QString name;
    // Goes by UTF-16 units: the halves of a surrogate pair have the category Other_Surrogate, so
    // an emoji passes whole. Format characters are dropped too, since those that set the text
    // direction could rearrange the label around the name.
    for (const QChar c : QString::fromUtf8(bytes))
        if (c.category() != QChar::Other_Control && c.category() != QChar::Other_Format)
            name += c;
    return name;
}

} // namespace

NetworkIdentity identityOf(const QString &interfaceName, const QString &hardwareAddress, bool throughRouter,
                           const QByteArray &wifiName)
{
    NetworkIdentity identity;
    identity.wifiName = wifiName;
    // For wlan0, 02:00:5e:00:00:01 and a Wi-Fi name of the bytes "ab" this gives
    // wlan0/02:00:5e:00:00:01/6162. An empty part keeps its slash, and a slash in the interface
    // name becomes %2F, so that it does not pass for a separator.
    identity.key = QString::fromLatin1(QUrl::toPercentEncoding(interfaceName)) + u'/' + hardwareAddress + u'/'
        + QString::fromLatin1(wifiName.toHex());
    QString hop;
    if (!hardwareAddress.isEmpty())
        hop = (throughRouter ? QStringLiteral(", 路由器 ") : QStringLiteral(", 网关 ")) + hardwareAddress;
    // An empty name is labelled as a wire, whatever left it empty.
    if (wifiName.isEmpty())
        identity.label = QStringLiteral("有线 ") + shownName(interfaceName.toUtf8()) + hop;
    else
        identity.label = QStringLiteral("Wi-Fi \"") + shownName(wifiName) + u'"' + hop;
    return identity;
}

QString GatewayAddress::authority() const
{
    const QString host = address.contains(u':') ? u'[' + address + u']' : address;
    return host + u':' + QString::number(port);
}

QCoro::Task<std::optional<GatewayAddress>> lookUpGateway(Endpoints endpoints, std::chrono::milliseconds limit)
{
    QElapsedTimer clock;
    clock.start();
    const QUrl url(QStringLiteral("http://") + endpoints.gatewayHost, QUrl::StrictMode);
    // As it goes out: a name in Unicode in its ACE form.
    const QString host = url.host(QUrl::EncodeUnicode);
    if (host.isEmpty())
        co_return std::nullopt;
    // For a literal the host is already the address, without brackets, as QUrl::host() drops them;
    // for a name it is replaced below by the address found.
    GatewayAddress gateway{host, url.port(80), false};
    if (isIpv4Literal(host) || isIpv6Literal(host))
        co_return gateway;
    unsigned bound = 0;
    if (!endpoints.interfaceName.isEmpty()) {
        // 0 stands for no bound interface. A named interface that gives 0 must end here: passed
        // on, it would look the host up as if none were set.
        bound = interfaceIndex(endpoints.interfaceName);
        if (bound == 0)
            co_return std::nullopt;
    }

    std::optional<QStringList> addresses;
    // An Error from the first lookup skips the second as well: the system resolver is asked only
    // when resolved could not be, not when it found no address. Either Error leaves addresses
    // empty, which gives nothing below.
    try {
        addresses = co_await lookUpOnInterface(bound, host, Request::AddressFamily::Any, limit);
        if (!addresses) {
            gateway.bySystemResolver = true;
            // Both lookups share the limit: of 1000 ms, 300 spent on asking resolved leave 700 for
            // the system resolver.
            const auto left = limit - std::chrono::milliseconds(clock.elapsed());
            addresses = co_await lookUpWithSystem(host, Request::AddressFamily::Any, left);
        }
    } catch (const Error &) {
    }
    if (!addresses || addresses->isEmpty())
        co_return std::nullopt;
    gateway.address = addresses->constFirst();
    gateway.lookedUp = true;
    co_return gateway;
}

QCoro::Task<std::optional<NetworkIdentity>> findNetwork(Endpoints endpoints, WifiNameSource wifiNames,
                                                        std::chrono::milliseconds limit)
{
    // One limit covers the lookup and the wait for the neighbour; the query for the Wi-Fi name
    // comes on top of it.
    QElapsedTimer clock;
    clock.start();
    unsigned bound = 0;
    if (!endpoints.interfaceName.isEmpty()) {
        bound = interfaceIndex(endpoints.interfaceName);
        if (bound == 0)
            co_return std::nullopt;
    }
    const std::optional<GatewayAddress> gateway = co_await lookUpGateway(endpoints, limit);
    if (!gateway)
        co_return std::nullopt;
    const QString &address = gateway->address;
    const int port = gateway->port;

    const std::optional<os::RouteHop> hop = os::routeTo(toStd(address), bound);
    if (!hop)
        co_return std::nullopt;
    // The key stays empty, and neither a neighbour nor a Wi-Fi name is sought.
    if (hop->local) {
        NetworkIdentity identity;
        identity.local = true;
        identity.label = QStringLiteral("本机");
        co_return identity;
    }

    std::optional<std::string> hardware;
    if (!hop->noArp) {
        hardware = os::neighbourHardwareAddress(hop->interfaceIndex, hop->nextHop);
        if (!hardware) {
            // Only the opening of a connection: it makes the kernel ask for the neighbour.
            const os::ConnectAttempt attempt(toStd(address), port, hop->interfaceIndex);
            // The attempt is held until this loop ends. The table was read just before, so each
            // round sleeps first and then reads it again.
            while (!hardware && clock.elapsed() < limit.count()) {
                co_await QCoro::sleepFor(neighbourPoll);
                hardware = os::neighbourHardwareAddress(hop->interfaceIndex, hop->nextHop);
            }
        }
        if (!hardware)
            co_return std::nullopt;
    }

    const QString interfaceName = QString::fromStdString(hop->interfaceName);
    std::optional<QByteArray> wifiName;
    if (wifiNames)
        wifiName = co_await wifiNames(interfaceName);
    co_return identityOf(interfaceName, hardware ? QString::fromStdString(*hardware) : QString(),
                         hop->throughRouter, wifiName.value_or(QByteArray()));
}

} // namespace quorvik::net
