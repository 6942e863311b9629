#pragma once

#include "net/Endpoints.h"

#include <QByteArray>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvik::net {

// The network through which the gateway is reached: the device the route to
// it leaves by, the hardware address of the next hop on that device (the
// router, or the gateway itself when it is on the link) and, on Wi-Fi, the
// network's name. A name alone is no network: every campus and many
// operators share one.
struct NetworkIdentity
{
    // Stored as it is: the device's name percent-encoded, the hardware
    // address, the Wi-Fi name's bytes in hex, joined by "/": printable ASCII
    // without blanks, whatever bytes the name holds.
    QString key;
    // For people, plain text (escape it where markup is read):
    // 'Wi-Fi "Campus-WLAN", 路由器 02:00:5e:00:00:01' or '有线 eth0, 网关 02:00:…'.
    QString label;
    // The gateway is this machine (reached over loopback): no network at all.
    bool local = false;
    // The Wi-Fi name's bytes, empty on a wire.
    QByteArray wifiName;

    friend bool operator==(const NetworkIdentity &, const NetworkIdentity &) = default;
};

// The key and label of these parts; hardwareAddress empty for a device without
// neighbour resolution (a tunnel).
NetworkIdentity identityOf(const QString &interfaceName, const QString &hardwareAddress, bool throughRouter,
                           const QByteArray &wifiName);

// The Wi-Fi name of an interface's active access point, as bytes; nothing on a
// wire, or when nobody can tell within a short time.
using WifiNameSource = std::function<QCoro::Task<std::optional<QByteArray>>(QString interfaceName)>;

// The address that the exchanges with the gateway connect to: the gateway's
// own when it is an address, else the first one its host name is looked up
// to (with systemd-resolved on the bound interface when one is set, with the
// system resolver where resolved cannot be asked), which the exchange must
// then be pinned to: a second lookup may give another.
struct GatewayAddress
{
    QString address; // numeric text, without brackets
    int port = 80;
    bool lookedUp = false;         // the gateway is a host name
    bool bySystemResolver = false; // resolved could not be asked: the system resolver answered

    // "address:port", or "[address]:port": the gateway at this address.
    QString authority() const;
};
// Nothing when the name cannot be looked up within the limit, or the bound
// interface is not there.
QCoro::Task<std::optional<GatewayAddress>> lookUpGateway(Endpoints endpoints,
                                                         std::chrono::milliseconds limit);

// The network through which the exchanges with the gateway go now: the route
// to the gateway's address (as lookUpGateway gives it, through the bound
// interface when one is set), then the next hop's hardware address, which a
// bare connection attempt to the gateway's port resolves when the neighbour
// table does not hold it yet (nothing of the account is sent). Nothing when
// no route leads there, the neighbour does not answer within the time limit,
// or a host name cannot be looked up.
QCoro::Task<std::optional<NetworkIdentity>>
findNetwork(Endpoints endpoints, WifiNameSource wifiNames = {},
            std::chrono::milliseconds limit = std::chrono::milliseconds(1000));

} // namespace quorvik::net
