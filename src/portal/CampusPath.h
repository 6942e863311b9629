#pragma once

#include "net/Endpoints.h"
#include "net/Exchange.h"

#include <QString>
#include <QStringList>

#include <QCoroTask>

namespace quorvik::portal {

// The address family of the probe and the login, from the gateway's address:
// the gateway controls one family only, so the probe must test that one. An
// IPv4 literal (the shipped gateway is one) gives IPv4 only, an IPv6 literal
// IPv6 only, a host name either.
net::Request::AddressFamily gatewayAddressFamily(const QString &gatewayHost);

// Sets the gateway's address family on the request; true when that is all it
// needs (no interface set: nothing to bind or look up), false when
// onCampusPath must still be awaited for it. No coroutine, for every check.
bool onSystemRoute(net::Request &request, const Endpoints &endpoints);

// Says once per process on the console that a name lookup for this interface
// is not bound to it (systemd-resolved is not there).
void sayLookupUnbound(const QString &interfaceName);

// Pins the request's host (as it goes out: a name in Unicode in its ACE form)
// to these addresses (numeric text): the exchange connects to them and looks
// nothing up.
void pinHost(net::Request &request, const QStringList &addresses);

// The request as the path that the gateway controls needs it: the gateway's
// address family and, with an interface set, bound to that interface with the
// host's address looked up on it and pinned (a request pinned already is
// looked up no more). A name lookup that cannot be
// bound falls back to the system resolver, said once per process on the
// console. The lookup's time comes out of the request's time limit. Throws
// Error when the interface does not exist, the lookup fails or uses the whole
// time limit.
QCoro::Task<net::Request> onCampusPath(net::Request request, Endpoints endpoints);

} // namespace quorvik::portal
