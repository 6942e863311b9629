#pragma once

#include <QString>

namespace quorvik {

// "host" or "host:port", with a bracketed IPv6 literal allowed; nothing else.
bool isValidHostAndPort(const QString &value);

// A name the system could give a network interface: on Linux at most 15
// bytes, none of them "/", ":" or a blank, and not "." or "..". It need not
// exist.
bool isValidInterfaceName(const QString &name);

} // namespace quorvik
