#pragma once

#include "net/Exchange.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace quorvik::net {

// Looks a host name up with the DNS servers of one interface: binding a socket
// to an interface does not bind the system resolver, which behind a VPN asks
// the tunnel's servers. systemd-resolved (org.freedesktop.resolve1 on the
// system bus) knows each interface's own.
//
// Gives the addresses as text ("192.0.2.1", "2001:db8::1") of the family
// asked for, or nothing when resolved cannot be asked (no system bus, or no
// resolve1 on it): the caller then uses the system resolver. Throws Error when
// the name has no such address or no answer comes within the limit.
QCoro::Task<std::optional<QStringList>> lookUpOnInterface(unsigned interfaceIndex, QString host,
                                                          Request::AddressFamily family,
                                                          std::chrono::milliseconds limit);

// The same with the system resolver, which knows no interface, for where
// resolved cannot be asked. It runs on a thread of its own, so that a
// resolver that hangs holds nothing up; an answer that comes after the limit
// is dropped, and only a few lookups are left running at once. Throws Error
// when the name has no such address or no answer comes within the limit.
QCoro::Task<QStringList> lookUpWithSystem(QString host, Request::AddressFamily family,
                                          std::chrono::milliseconds limit);

} // namespace quorvik::net
