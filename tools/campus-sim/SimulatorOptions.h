#pragma once

#include <QHostAddress>
#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quorvik::sim {

struct SimulatorOptions
{
    QHostAddress bind{QHostAddress::LocalHost};      // the gateway and the update server
    QHostAddress probeBind{QHostAddress::LocalHost}; // the connectivity-test host
    quint16 gatewayPort = 0;                         // 0: any free port
    quint16 probePort = 0;
    quint16 updatePort = 0;
    QString user;
    QString password;
    int dropEverySeconds = 0; // 0: never
    QString latestVersion;
    QString certOut;                  // empty: the certificate is not written out
    bool alwaysOffline = false;       // the probe is captured even while logged in
    bool alwaysOnline = false;        // the probe is answered even while logged out
    std::optional<quint32> chaosSeed; // chaos mode when set

    // The options, or the text of what is wrong with the command line. Help
    // and version requests end the process inside.
    static std::variant<SimulatorOptions, QString> parse(const QStringList &arguments);
};

} // namespace quorvik::sim
