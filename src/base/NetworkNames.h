#pragma once

#include <QString>

namespace quorvik {

// An IPv4 address in its dotted form: four decimal parts, no leading zeros.
bool isIpv4Literal(const QString &host);

// An IPv6 address, unbracketed, with or without a zone ("fe80::1%eth0").
bool isIpv6Literal(const QString &host);

// "host" or "host:port", with a bracketed IPv6 literal allowed; nothing else.
// An IPv4 address only in its dotted form, exactly as an address reads it
// ("010.0.0.55", "10.55" or "8080" would reach another host than written).
bool isValidHostAndPort(const QString &value);

// A name the system could give a network interface: on Linux at most 15
// bytes, none of them "/", ":" or a blank, and not "." or "..". It need not
// exist.
bool isValidInterfaceName(const QString &name);

} // namespace quorvik
