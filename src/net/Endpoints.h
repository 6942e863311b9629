#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>

namespace quorvik {

// Where the program talks to. The defaults are build constants; the command
// line may override them for one run, and tests point them at loopback.
struct Endpoints
{
    QString gatewayHost; // host or host:port of the campus gateway (plain HTTP)
    QString probeHost;   // host or host:port of the connectivity-test host (plain HTTP)
    QUrl updateBase;     // HTTPS address ending in "/" under which version.txt lies
    QList<QByteArray> extraUpdateCaCertificates; // PEM, trusted beside the system store
    QString interfaceName{};                     // empty: whatever the system routes

    static Endpoints buildDefaults();

    // There is an update server to ask: the update base is not the
    // placeholder of a build that was given none (build::updatePlaceholder),
    // or the command line gave another.
    bool hasUpdateServer() const;
};

} // namespace quorvik
