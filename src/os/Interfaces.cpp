/*
 * Answers two questions about a network interface given by name, its index and its link state, by
 * asking the kernel anew on each call; nothing is remembered in between.
 */
#include "os/Interfaces.h"

#include <cstring>

#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace quorvik::os {

unsigned interfaceIndex(const std::string &name)
{
    if (name.empty() || name.size() >= IFNAMSIZ)
        return 0;
    return if_nametoindex(name.c_str());
}

LinkState linkState(const std::string &name)
{
    if (name.empty() || name.size() >= IFNAMSIZ)
        return LinkState::Missing;
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return LinkState::Unknown;
    ifreq request{};
    // The length check above leaves at least one byte of the zeroed request untouched, and that
    // byte ends the name.
    std::memcpy(request.ifr_name, name.data(), name.size());
    const bool known = ::ioctl(probe, SIOCGIFFLAGS, &request) == 0;
    ::close(probe);
    if (!known)
        return LinkState::Missing;
    return (request.ifr_flags & IFF_UP) && (request.ifr_flags & IFF_RUNNING) ? LinkState::Up
                                                                             : LinkState::Down;
}

} // namespace quorvik::os
