#pragma once

#include <string>

namespace quorvik::os {

// The index of the network interface called `name` (in the local 8-bit
// encoding), 0 when there is none or the name is too long for one.
unsigned interfaceIndex(const std::string &name);

enum class LinkState {
    Unknown, // the system could not be asked
    Missing, // no interface of that name
    Down,    // administratively down, or without a carrier
    Up,      // up and running (IFF_UP and IFF_RUNNING)
};
LinkState linkState(const std::string &name);

} // namespace quorvik::os
