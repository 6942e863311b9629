#pragma once

#include <cstddef>
#include <string>

namespace quorvik::os {

enum class AddressFamily { Any, V4, V6 };

// The system's number for the family (AF_UNSPEC, AF_INET, AF_INET6): the one
// that system services such as systemd-resolved take and give.
int addressFamilyNumber(AddressFamily family);

// Whether `text` is an address of `family` (V4 or V6) in the form that
// inet_pton reads: for V4 four decimal parts without leading zeros, nothing
// else; for V6 without a zone.
bool isAddressText(AddressFamily family, const char *text);

// The text form of an address of the family numbered `familyNumber`, given
// as its `size` bytes in network order; empty when they make none (another
// family than V4 and V6, or a wrong length).
std::string addressText(int familyNumber, const char *bytes, std::size_t size);

} // namespace quorvik::os
