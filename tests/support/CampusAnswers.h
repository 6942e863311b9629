#pragma once

#include "LoopbackEndpoints.h"
#include "ScriptedServer.h"

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QString>

#include <chrono>

// What a campus answers the program, as the handlers of a test's
// ScriptedServers give it: the connectivity-test host online or caught by the
// portal, the gateway accepting or refusing the login.
namespace quorvik::test {

inline const QByteArray probeText = "Microsoft Connect Test";
inline const QByteArray portalPage = "<html>gateway portal</html>";
inline const QByteArray loginAccepted = "bv1003({\"result\":1})";
inline const QByteArray loginRefused = "bv1003({\"result\":0})";

inline Answer reply(const QByteArray &body, int status = 200,
                    std::chrono::milliseconds delay = std::chrono::milliseconds(0))
{
    return Answer{ScriptedServer::httpReply(status, body), delay};
}
// A redirect (302 unless told otherwise) to `location`.
inline Answer redirect(const QByteArray &location, const QByteArray &body = {}, int status = 302)
{
    return Answer{ScriptedServer::httpReply(status, body, {{"Location", location}})};
}
inline Answer probeOnline(std::chrono::milliseconds delay = std::chrono::milliseconds(0))
{
    return reply(probeText, 200, delay);
}
inline Answer probeOffline(std::chrono::milliseconds delay = std::chrono::milliseconds(0))
{
    return reply(portalPage, 200, delay);
}
inline Answer accepted(std::chrono::milliseconds delay = std::chrono::milliseconds(0))
{
    return reply(loginAccepted, 200, delay);
}
inline Answer refused()
{
    return reply(loginRefused);
}
// The gateway's refusal as it sends it, JSONP with its message.
inline Answer refusedWith(const QString &message)
{
    const QJsonObject object{
        {QStringLiteral("result"), 0}, {QStringLiteral("ret_code"), 1}, {QStringLiteral("msg"), message}};
    return Answer{
        ScriptedServer::httpReply(200, "bv1003(" + QJsonDocument(object).toJson(QJsonDocument::Compact) + ")",
                                  {{"Content-Type", "application/javascript; charset=utf-8"}})};
}
inline Answer dropped(std::chrono::milliseconds delay = std::chrono::milliseconds(0))
{
    return Answer{{}, delay, Answer::Drop};
}
inline Answer hung()
{
    return Answer{{}, std::chrono::milliseconds(0), Answer::Hang};
}

// A gateway and a connectivity-test host on loopback. Until told otherwise
// the network is online and a login would be accepted.
class CampusServers
{
public:
    CampusServers()
    {
        setProbe(probeOnline());
        setGateway(accepted());
    }

    bool isListening() const { return gateway.isListening() && probe.isListening(); }
    Endpoints endpoints() const { return campusEndpoints(gateway, probe); }

    // Every request gets this answer from now on.
    void setProbe(const Answer &answer)
    {
        probe.setHandler([answer](const RecordedRequest &) { return answer; });
    }
    void setGateway(const Answer &answer)
    {
        gateway.setHandler([answer](const RecordedRequest &) { return answer; });
    }

    ScriptedServer gateway;
    ScriptedServer probe;
};

} // namespace quorvik::test
