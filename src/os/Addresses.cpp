/*
 * Converts between address families, the system's numbers for them and the text form of addresses.
 */
#include "os/Addresses.h"

#include <arpa/inet.h>
#include <sys/socket.h>

namespace quorvik::os {

int addressFamilyNumber(AddressFamily family)
{
    switch (family) {
    case AddressFamily::V4:
        return AF_INET;
    case AddressFamily::V6:
        return AF_INET6;
    case AddressFamily::Any:
        break;
    }
    return AF_UNSPEC;
}

bool isAddressText(AddressFamily family, const char *text)
{
    in6_addr address{}; // room for either family
    // Any is turned away first, as inet_pton knows no AF_UNSPEC. It returns 1 only for text that
    // it could read.
    return family != AddressFamily::Any && inet_pton(addressFamilyNumber(family), text, &address) == 1;
}

std::string addressText(int familyNumber, const char *bytes, std::size_t size)
{
    // inet_ntop is not told the length and would read 16 bytes for AF_INET6 whatever the size.
    const bool fits = (familyNumber == AF_INET && size == 4) || (familyNumber == AF_INET6 && size == 16);
    char text[INET6_ADDRSTRLEN] = {};
    if (!fits || !inet_ntop(familyNumber, bytes, text, sizeof text))
        return {};
    return text;
}

} // namespace quorvik::os
