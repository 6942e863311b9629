#pragma once

#include "ScriptedServer.h"

#include "net/Endpoints.h"

#include <QString>
#include <QStringList>
#include <QUrl>

namespace quorvik::test {

// A loopback address where nothing listens (the discard port), for the
// endpoints a test does not talk to.
inline const QString nowhere = QStringLiteral("127.0.0.1:9");

// The campus of a test: its gateway and probe host; no update server.
inline Endpoints campusEndpoints(const ScriptedServer &gateway, const ScriptedServer &probe)
{
    return {gateway.authority(), probe.authority(), QUrl(), {}};
}

// The update server of a test (Https), trusted through its certificate; the
// campus nowhere.
inline Endpoints updateEndpoints(const ScriptedServer &update,
                                 const QString &base = QStringLiteral("/releases/"))
{
    return {nowhere, nowhere, update.url(base), {update.certificate().toPem()}};
}

// The same endpoints as the program's command line gives them (the update
// base only when there is one; certificates go through --ca-file).
inline QStringList endpointArguments(const Endpoints &endpoints)
{
    QStringList arguments{QStringLiteral("--gateway"), endpoints.gatewayHost, QStringLiteral("--probe-host"),
                          endpoints.probeHost};
    if (endpoints.updateBase.isValid())
        arguments << QStringLiteral("--update-base") << endpoints.updateBase.toString();
    return arguments;
}

} // namespace quorvik::test
