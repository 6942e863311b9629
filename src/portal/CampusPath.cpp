#include "portal/CampusPath.h"

#include "base/Console.h"
#include "base/Error.h"
#include "base/LastResult.h"
#include "base/NetworkNames.h"
#include "net/InterfaceState.h"
#include "net/LinkLookup.h"

#include <QElapsedTimer>
#include <QUrl>

#include <atomic>

namespace quorvik::portal {

namespace {

// The host part of "host", "host:port" or "[v6]:port", as an address has it.
QString hostOf(const QString &hostAndPort)
{
    return QUrl(QStringLiteral("http://") + hostAndPort, QUrl::StrictMode).host();
}

} // namespace

void sayLookupUnbound(const QString &interfaceName)
{
    static std::atomic<bool> said{false};
    if (!said.exchange(true))
        console::writeLine(
            QStringLiteral("域名解析未绑定网络接口 %1: 系统总线上没有 systemd-resolved，使用系统默认解析")
                .arg(interfaceName));
}

net::Request::AddressFamily gatewayAddressFamily(const QString &gatewayHost)
{
    // Asked for every exchange, mostly of the same gateway.
    thread_local LastResult<QString, net::Request::AddressFamily> family;
    return family(gatewayHost, [](const QString &gateway) {
        const QString host = hostOf(gateway);
        return isIpv4Literal(host) ? net::Request::AddressFamily::V4
            : isIpv6Literal(host)  ? net::Request::AddressFamily::V6
                                   : net::Request::AddressFamily::Any;
    });
}

bool onSystemRoute(net::Request &request, const Endpoints &endpoints)
{
    request.addressFamily = gatewayAddressFamily(endpoints.gatewayHost);
    return endpoints.interfaceName.isEmpty();
}

void pinHost(net::Request &request, const QStringList &addresses)
{
    QStringList pinned;
    for (const QString &address : addresses)
        pinned << (address.contains(u':') ? u'[' + address + u']' : address);
    // The host as it goes out, which a pin must match.
    request.resolve = {QStringLiteral("%1:%2:%3")
                           .arg(request.url.host(QUrl::EncodeUnicode))
                           .arg(request.url.port(80))
                           .arg(pinned.join(u','))
                           .toUtf8()};
}

QCoro::Task<net::Request> onCampusPath(net::Request request, Endpoints endpoints)
{
    if (onSystemRoute(request, endpoints))
        co_return request;
    request.interfaceName = endpoints.interfaceName;

    const QString host = request.url.host(QUrl::EncodeUnicode);
    if (isIpv4Literal(host) || isIpv6Literal(host) || !request.resolve.isEmpty())
        co_return request; // nothing to look up
    const unsigned index = net::interfaceIndex(endpoints.interfaceName);
    if (index == 0)
        throw *net::interfaceProblem(endpoints.interfaceName);

    QElapsedTimer lookup;
    lookup.start();
    std::optional<QStringList> addresses;
    try {
        addresses = co_await net::lookUpOnInterface(index, host, request.addressFamily, request.timeLimit);
    } catch (const Error &) {
        // A link that is down has no name servers to ask: that is the
        // reason to give, not what the lookup made of it.
        if (const std::optional<Error> problem = net::interfaceProblem(endpoints.interfaceName))
            throw *problem;
        throw;
    }
    if (!addresses) {
        sayLookupUnbound(endpoints.interfaceName);
        co_return request;
    }
    const auto left = request.timeLimit - std::chrono::milliseconds(lookup.elapsed());
    if (left.count() <= 0)
        throw Error(ErrorKind::TimedOut, QStringLiteral("时限内没有完整的响应"));
    request.timeLimit = left;

    pinHost(request, *addresses);
    co_return request;
}

} // namespace quorvik::portal
