#pragma once

#include "os/Addresses.h"

#include <string>
#include <vector>

namespace quorvik::os {

// The addresses that the system resolver (getaddrinfo: the hosts file, DNS,
// whatever the system's name service asks) gives `host`, of `family`, as
// numeric text in the resolver's order, each once. Empty when it gives none.
// It takes as long as the resolver does: call it where nothing waits on it.
std::vector<std::string> systemAddressesOf(const std::string &host, AddressFamily family);

} // namespace quorvik::os
