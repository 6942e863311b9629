#pragma once

#include <optional>
#include <string>

namespace quorvik::os {

// The first hop of the route to one address, as the kernel's routing table
// (rtnetlink RTM_GETROUTE) gives it. Readable without privileges.
struct RouteHop
{
    bool local = false;          // the address is this machine's own (a local route, or through loopback)
    unsigned interfaceIndex = 0; // the device it leaves through
    std::string interfaceName;
    // The next hop's address as numeric text: the router, or the address
    // itself when it is on the link.
    std::string nextHop;
    bool throughRouter = false; // the next hop is a router, not the address itself
    bool noArp = false;         // the device has no neighbour resolution (a tunnel, point to point)
};

// The route to `address` (IPv4 or IPv6 numeric text), only through the
// interface `boundIndex` when it is not 0. Nothing when the address is not
// numeric, no route leads there, or the kernel cannot be asked.
std::optional<RouteHop> routeTo(const std::string &address, unsigned boundIndex);

// The hardware address of the neighbour `address` on interface `index`, as
// lower-case hex pairs joined by ":", from the neighbour table (RTM_GETNEIGH);
// nothing while it is not resolved (or has failed).
std::optional<std::string> neighbourHardwareAddress(unsigned index, const std::string &address);

// A connection attempt that sends nothing but its opening (a TCP SYN) to
// `address`:`port`, through the interface `index` where the system lets an
// unprivileged socket be bound to it: it makes the kernel resolve the next
// hop. Closed, and abandoned, when this object goes.
class ConnectAttempt
{
public:
    ConnectAttempt(const std::string &address, int port, unsigned index);
    ~ConnectAttempt();
    ConnectAttempt(const ConnectAttempt &) = delete;
    ConnectAttempt &operator=(const ConnectAttempt &) = delete;

private:
    int m_fd = -1;
};

} // namespace quorvik::os
