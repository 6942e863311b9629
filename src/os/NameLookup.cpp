/*
 * Asks the system resolver for a host's addresses and turns its linked list of binary socket
 * addresses into distinct numeric strings, freeing the list once they are made.
 */
#include "os/NameLookup.h"

#include <algorithm>

#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>

namespace quorvik::os {

std::vector<std::string> systemAddressesOf(const std::string &host, AddressFamily family)
{
    addrinfo hints{};
    hints.ai_family = addressFamilyNumber(family);
    hints.ai_socktype = SOCK_STREAM; // one entry for each address, not one for each socket type
    addrinfo *found = nullptr;
    if (::getaddrinfo(host.c_str(), nullptr, &hints, &found) != 0)
        return {};
    std::vector<std::string> addresses;
    for (const addrinfo *entry = found; entry; entry = entry->ai_next) {
        std::string text;
        // The length is checked before the cast, so an entry too short for its family is not read
        // past its end; it leaves the text empty and is skipped.
        if (entry->ai_family == AF_INET && entry->ai_addrlen >= sizeof(sockaddr_in)) {
            const auto *v4 = reinterpret_cast<const sockaddr_in *>(entry->ai_addr);
            text = addressText(AF_INET, reinterpret_cast<const char *>(&v4->sin_addr), sizeof v4->sin_addr);
        } else if (entry->ai_family == AF_INET6 && entry->ai_addrlen >= sizeof(sockaddr_in6)) {
            const auto *v6 = reinterpret_cast<const sockaddr_in6 *>(entry->ai_addr);
            text =
                addressText(AF_INET6, reinterpret_cast<const char *>(&v6->sin6_addr), sizeof v6->sin6_addr);
        }
        // A linear search keeps the resolver's order: answers A, B, A become A, B.
        if (!text.empty() && std::find(addresses.begin(), addresses.end(), text) == addresses.end())
            addresses.push_back(std::move(text));
    }
    ::freeaddrinfo(found);
    return addresses;
}

} // namespace quorvik::os
