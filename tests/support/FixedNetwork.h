#pragma once

#include "core/BrevaltAuthPCState.h"
#include "net/NetworkIdentity.h"
#include "portal/CampusGuard.h"
#include "portal/LoginBackOff.h"

#include <QCoroTask>

#include <chrono>
#include <memory>
#include <optional>

namespace quorvik::test {

inline QCoro::Task<std::optional<net::NetworkIdentity>> alwaysOn(net::NetworkIdentity network, Endpoints)
{
    co_return network;
}

// The state's logins go through this network, whatever the route says, and
// no wait follows a refusal: only the rule of known networks holds a login
// back. Before the state's first tick.
inline void onFixedNetwork(BrevaltAuthPCState &state, const net::NetworkIdentity &network)
{
    state.campusGuard().setNetworkFinder(
        [network](Endpoints endpoints) { return alwaysOn(network, std::move(endpoints)); });
    state.setBackOff(std::make_shared<portal::LoginBackOff>(
        portal::BackOffTimes{std::chrono::milliseconds(0), std::chrono::milliseconds(0)}));
}

} // namespace quorvik::test
