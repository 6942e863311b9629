/*
 * Asks the Linux kernel how an address is reached and which hardware address a neighbour has.
 * routeTo and neighbourHardwareAddress each parse the text, build a binary request and open a
 * NetlinkSocket of their own, whose exchange hands the replies to a lambda that fills the result.
 * ConnectAttempt uses an ordinary TCP socket instead, to make the kernel look for the neighbour
 * whose entry the table can then show. The calls share no state; the interface index and next hop
 * that routeTo gives are in the form the other two take.
 */
#include "os/Routes.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <vector>

#include <arpa/inet.h>
#include <linux/neighbour.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace quorvik::os {

namespace {

struct Address
{
    int family = AF_UNSPEC;
    // In network byte order, as inet_pton writes them; only the first `size` bytes count, 4 for
    // IPv4 and 16 for IPv6.
    std::array<unsigned char, 16> bytes{};
    std::size_t size = 0;
};

std::optional<Address> parse(const std::string &text)
{
    Address address;
    if (::inet_pton(AF_INET, text.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET;
        address.size = 4;
        return address;
    }
    if (::inet_pton(AF_INET6, text.c_str(), address.bytes.data()) == 1) {
        address.family = AF_INET6;
        address.size = 16;
        return address;
    }
    return std::nullopt;
}

std::string toText(int family, const void *bytes)
{
    char text[INET6_ADDRSTRLEN] = {};
    if (!::inet_ntop(family, bytes, text, sizeof text))
        return {};
    return text;
}

// Owns one rtnetlink descriptor for the length of one question. A socket that could not be opened
// is kept as a negative descriptor, and exchange then fails, so callers need no check of their
// own. Not copyable, since two owners would close the same descriptor.
class NetlinkSocket
{
public:
    NetlinkSocket() : m_fd(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE))
    {
        if (m_fd < 0)
            return;
        // The kernel answers at once; a bound wait keeps a fault from hanging a check.
        timeval limit{1, 0};
        ::setsockopt(m_fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    }
    ~NetlinkSocket()
    {
        if (m_fd >= 0)
            ::close(m_fd);
    }
    NetlinkSocket(const NetlinkSocket &) = delete;
    NetlinkSocket &operator=(const NetlinkSocket &) = delete;

    // Sends the request and hands each reply message to visit until the
    // answer ends (NLMSG_DONE for a dump, the first reply otherwise). False on
    // any failure, an error reply among them.
    template<class Visit>
    bool exchange(nlmsghdr *request, bool dump, Visit visit)
    {
        if (m_fd < 0)
            return false;
        // A fixed number is enough because each caller makes a new socket for a single exchange;
        // messages with another number are passed over below.
        request->nlmsg_seq = 1;
        sockaddr_nl kernel{};
        kernel.nl_family = AF_NETLINK;
        if (::sendto(m_fd, request, request->nlmsg_len, 0, reinterpret_cast<sockaddr *>(&kernel),
                     sizeof kernel)
            < 0)
            return false;
        std::vector<char> buffer(32768);
        // A dump can come in several datagrams, each with several messages, so receiving goes on
        // until a message inside one of them ends the answer.
        for (;;) {
            const ssize_t got = ::recv(m_fd, buffer.data(), buffer.size(), 0);
            if (got < 0 && errno == EINTR)
                continue;
            // The receive timeout ends up here too: recv then gives -1 with an errno other than
            // EINTR.
            if (got <= 0)
                return false;
            auto length = static_cast<unsigned>(got);
            for (auto *message = reinterpret_cast<nlmsghdr *>(buffer.data()); NLMSG_OK(message, length);
                 message = NLMSG_NEXT(message, length)) {
                if (message->nlmsg_seq != request->nlmsg_seq)
                    continue;
                if (message->nlmsg_type == NLMSG_DONE)
                    return true;
                if (message->nlmsg_type == NLMSG_ERROR) {
                    const auto *error = static_cast<const nlmsgerr *>(NLMSG_DATA(message));
                    // Code 0 is a plain acknowledgement. It may end a dump, but for a single
                    // question it means that no answer was visited, so it counts as a failure
                    // there.
                    return error->error == 0 && dump;
                }
                visit(message);
                if (!dump)
                    return true;
            }
        }
    }

private:
    int m_fd;
};

// Appends one attribute at the aligned end of the message and moves nlmsg_len past it, so calls
// can follow one another. An IPv4 address takes 4 bytes of attribute header and 4 of data: a route
// request of 28 bytes grows to 36. `capacity` counts from the start of the message; an attribute
// that would pass it is not added, and the length stays as it was.
void addAttribute(nlmsghdr *message, std::size_t capacity, unsigned short type, const void *data,
                  std::size_t size)
{
    const std::size_t at = NLMSG_ALIGN(message->nlmsg_len);
    const std::size_t length = RTA_LENGTH(size);
    if (at + RTA_ALIGN(length) > capacity)
        return;
    auto *attribute = reinterpret_cast<rtattr *>(reinterpret_cast<char *>(message) + at);
    attribute->rta_type = type;
    attribute->rta_len = static_cast<unsigned short>(length);
    std::memcpy(RTA_DATA(attribute), data, size);
    message->nlmsg_len = static_cast<unsigned>(at + RTA_ALIGN(length));
}

struct InterfaceFlags
{
    bool loopback = false;
    bool noArp = false;
};

// A name that is empty, too long or unknown gives both flags as false, the same as an interface
// that has neither.
InterfaceFlags flagsOf(const std::string &name)
{
    InterfaceFlags flags;
    if (name.empty() || name.size() >= IFNAMSIZ)
        return flags;
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return flags;
    ifreq request{};
    std::memcpy(request.ifr_name, name.data(), name.size());
    if (::ioctl(probe, SIOCGIFFLAGS, &request) == 0) {
        flags.loopback = request.ifr_flags & IFF_LOOPBACK;
        // A point-to-point link counts as well: it has a single peer at its other end, so there is
        // no neighbour to look up.
        flags.noArp = request.ifr_flags & (IFF_NOARP | IFF_POINTOPOINT);
    }
    ::close(probe);
    return flags;
}

} // namespace

std::optional<RouteHop> routeTo(const std::string &text, unsigned boundIndex)
{
    const std::optional<Address> address = parse(text);
    if (!address)
        return std::nullopt;

    struct
    {
        nlmsghdr header;
        rtmsg route;
        // Room for the largest case, an IPv6 address (20 bytes with its header) and an interface
        // index (8), 28 in all.
        char attributes[64];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(rtmsg));
    request.header.nlmsg_type = RTM_GETROUTE;
    request.header.nlmsg_flags = NLM_F_REQUEST;
    request.route.rtm_family = static_cast<unsigned char>(address->family);
    // The prefix length is in bits: 4 * 8 = 32 or 16 * 8 = 128, which asks about this one address
    // and not a network.
    request.route.rtm_dst_len = static_cast<unsigned char>(address->size * 8);
    addAttribute(&request.header, sizeof request, RTA_DST, address->bytes.data(), address->size);
    if (boundIndex != 0) {
        const int index = static_cast<int>(boundIndex);
        addAttribute(&request.header, sizeof request, RTA_OIF, &index, sizeof index);
    }

    std::optional<RouteHop> hop;
    NetlinkSocket socket;
    const bool answered = socket.exchange(&request.header, false, [&](nlmsghdr *message) {
        if (message->nlmsg_type != RTM_NEWROUTE)
            return;
        const auto *route = static_cast<const rtmsg *>(NLMSG_DATA(message));
        RouteHop found;
        found.local = route->rtm_type == RTN_LOCAL;
        // The destination counts as its own next hop until a gateway attribute, if there is one,
        // replaces it below.
        found.nextHop = text;
        int length = static_cast<int>(RTM_PAYLOAD(message));
        for (auto *attribute = RTM_RTA(route); RTA_OK(attribute, length);
             attribute = RTA_NEXT(attribute, length)) {
            if (attribute->rta_type == RTA_OIF && RTA_PAYLOAD(attribute) >= sizeof(int)) {
                int index = 0;
                std::memcpy(&index, RTA_DATA(attribute), sizeof index);
                found.interfaceIndex = static_cast<unsigned>(index);
            } else if (attribute->rta_type == RTA_GATEWAY && RTA_PAYLOAD(attribute) == address->size) {
                found.nextHop = toText(address->family, RTA_DATA(attribute));
                found.throughRouter = true;
            }
        }
        hop = found;
    });
    // An answer of another message type leaves `hop` empty although the exchange succeeded, so
    // both are checked.
    if (!answered || !hop || hop->interfaceIndex == 0)
        return std::nullopt;
    char name[IF_NAMESIZE] = {};
    // If the interface has gone since the answer, the name stays empty and flagsOf gives its
    // defaults.
    if (::if_indextoname(hop->interfaceIndex, name))
        hop->interfaceName = name;
    const InterfaceFlags flags = flagsOf(hop->interfaceName);
    hop->local = hop->local || flags.loopback;
    hop->noArp = flags.noArp;
    return hop;
}

std::optional<std::string> neighbourHardwareAddress(unsigned index, const std::string &text)
{
    const std::optional<Address> address = parse(text);
    if (!address || index == 0)
        return std::nullopt;

    struct
    {
        nlmsghdr header;
        ndmsg neighbour;
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ndmsg));
    request.header.nlmsg_type = RTM_GETNEIGH;
    // Asks for the whole table of this address family; the interface and the address are matched
    // here, entry by entry.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
    request.neighbour.ndm_family = static_cast<unsigned char>(address->family);

    std::optional<std::string> hardware;
    NetlinkSocket socket;
    const bool answered = socket.exchange(&request.header, true, [&](nlmsghdr *message) {
        if (message->nlmsg_type != RTM_NEWNEIGH)
            return;
        const auto *neighbour = static_cast<const ndmsg *>(NLMSG_DATA(message));
        // Entries still being resolved, or whose resolution failed, have no hardware address to
        // rely on.
        if (neighbour->ndm_ifindex != static_cast<int>(index)
            || (neighbour->ndm_state & (NUD_INCOMPLETE | NUD_FAILED)))
            return;
        bool sameAddress = false;
        std::string lladdr;
        int length = static_cast<int>(message->nlmsg_len) - static_cast<int>(NLMSG_LENGTH(sizeof(ndmsg)));
        auto *attribute = reinterpret_cast<rtattr *>(reinterpret_cast<char *>(NLMSG_DATA(message))
                                                     + NLMSG_ALIGN(sizeof(ndmsg)));
        for (; RTA_OK(attribute, length); attribute = RTA_NEXT(attribute, length)) {
            if (attribute->rta_type == NDA_DST && RTA_PAYLOAD(attribute) == address->size)
                sameAddress = std::memcmp(RTA_DATA(attribute), address->bytes.data(), address->size) == 0;
            else if (attribute->rta_type == NDA_LLADDR) {
                const auto *bytes = static_cast<const unsigned char *>(RTA_DATA(attribute));
                for (std::size_t i = 0; i < RTA_PAYLOAD(attribute); ++i) {
                    char pair[4];
                    // The bytes 0x02 and 0x1a become "02:1a"; a pair needs at most a colon, two
                    // digits and the closing zero, which fill its four chars.
                    std::snprintf(pair, sizeof pair, i == 0 ? "%02x" : ":%02x", bytes[i]);
                    lladdr += pair;
                }
            }
        }
        // Decided only after the loop, so the two attributes may come in either order.
        if (sameAddress && !lladdr.empty())
            hardware = lladdr;
    });
    // A dump that broke off gives nothing, even if a matching entry had been seen before.
    if (!answered)
        return std::nullopt;
    return hardware;
}

// Any early return leaves m_fd negative, which the destructor takes as nothing to close. The
// caller is not told whether the attempt began.
ConnectAttempt::ConnectAttempt(const std::string &text, int port, unsigned index)
{
    const std::optional<Address> address = parse(text);
    if (!address || port <= 0 || port > 65535)
        return;
    // Non-blocking, so that connect returns at once instead of waiting for the other side's
    // answer.
    m_fd = ::socket(address->family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (m_fd < 0)
        return;
    char name[IF_NAMESIZE] = {};
    // Refused without the privilege on older kernels: the route still leads there.
    if (index != 0 && ::if_indextoname(index, name))
        ::setsockopt(m_fd, SOL_SOCKET, SO_BINDTODEVICE, name, static_cast<socklen_t>(std::strlen(name)));
    sockaddr_storage target{};
    socklen_t size = 0;
    if (address->family == AF_INET) {
        auto *v4 = reinterpret_cast<sockaddr_in *>(&target);
        v4->sin_family = AF_INET;
        v4->sin_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&v4->sin_addr, address->bytes.data(), 4);
        size = sizeof(sockaddr_in);
    } else {
        auto *v6 = reinterpret_cast<sockaddr_in6 *>(&target);
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(static_cast<uint16_t>(port));
        std::memcpy(&v6->sin6_addr, address->bytes.data(), 16);
        size = sizeof(sockaddr_in6);
    }
    // In progress, or failed at once: either way the kernel has asked for the neighbour.
    ::connect(m_fd, reinterpret_cast<sockaddr *>(&target), size);
}

ConnectAttempt::~ConnectAttempt()
{
    if (m_fd >= 0)
        ::close(m_fd);
}

} // namespace quorvik::os
