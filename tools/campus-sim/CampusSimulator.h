#pragma once

#include "CampusSession.h"
#include "ChaosPlan.h"
#include "HttpRequest.h"
#include "HttpResponse.h"
#include "SimulatorOptions.h"

#include <QObject>
#include <QSslConfiguration>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvik::sim {

class HttpListener;

// The three hosts of the stand-in campus around one session.
class CampusSimulator : public QObject
{
    Q_OBJECT

public:
    explicit CampusSimulator(SimulatorOptions options, QObject *parent = nullptr);

    // Listens on all three ports and prints their addresses, then "ready".
    bool start(QString *error);
    CampusSession &session() { return m_session; }
    // The session's counters and "requests": every request served but those
    // of /control/.
    QByteArray stateJson() const;

private:
    HttpResponse serveGateway(const HttpRequest &request);
    HttpResponse serveLogin(const HttpRequest &request);
    HttpResponse serveProbe(const HttpRequest &request);
    HttpResponse serveUpdate(const HttpRequest &request);
    // The answer that serve would give, with the next fault of chaos mode.
    HttpResponse withChaos(std::chrono::milliseconds clientLimit, const std::function<HttpResponse()> &serve);
    HttpResponse serveChaosTarget(const HttpRequest &request);
    QString hostAndPort(quint16 port) const; // on the gateway's address
    static QString hostAndPort(const QHostAddress &address, quint16 port);

    SimulatorOptions m_options;
    CampusSession m_session;
    std::optional<ChaosPlan> m_chaos;
    HttpListener *m_gateway = nullptr;
    HttpListener *m_probe = nullptr;
    HttpListener *m_update = nullptr;
    qint64 m_requests = 0;
};

} // namespace quorvik::sim
