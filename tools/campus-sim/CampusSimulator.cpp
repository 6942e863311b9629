/*
 * Runs a gateway, a probe host and a TLS update host as three listeners around one CampusSession.
 * A correct login at the gateway opens the session, and the probe host then reads that state to
 * choose between its own answer and a redirect to the gateway's portal page. When a chaos seed is
 * given, withChaos() stands between the request and the login or probe handler and may alter or
 * replace the answer. start() creates the listeners, and the probe's redirect reads the gateway's
 * port from one of them.
 */
#include "CampusSimulator.h"

#include "HttpListener.h"
#include "LoginQuery.h"
#include "SimLog.h"

#include "SelfSignedCertificate.h"

#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSslServer>

using namespace Qt::StringLiterals;

namespace quorvik::sim {

namespace {

const QByteArray JsonpType = "application/javascript; charset=utf-8";

const QByteArray PortalPage = R"(<!DOCTYPE html>
<html lang="zh-CN">
<head><meta charset="utf-8"><title>校园网认证</title></head>
<body>
<h1>校园网自助认证</h1>
<p>请先登录后再访问互联网。</p>
<form action="/brevalt/login" method="get">
<input type="hidden" name="callback" value="bv1003">
<label>账号 <input name="DDDDD"></label>
<label>密码 <input name="upass" type="password"></label>
<button type="submit">登录</button>
</form>
</body>
</html>
)";

// Wraps the compact JSON as a call, for example bv1003({"msg":"...","result":1}). The note goes to
// the log line and is not sent to the client.
HttpResponse jsonp(const QJsonObject &object, const QString &note)
{
    HttpResponse response = HttpResponse::text(
        200, JsonpType, "bv1003(" + QJsonDocument(object).toJson(QJsonDocument::Compact) + ')');
    response.note = note;
    return response;
}

HttpResponse loginRefused(int code, const QString &message, const QString &note)
{
    return jsonp({{u"result"_s, 0}, {u"ret_code"_s, code}, {u"msg"_s, message}}, note);
}

// The time limits of the program's probe and login.
constexpr std::chrono::milliseconds ProbeLimit{1000};
// withChaos() tells a login from a probe by comparing its limit with this value, so the two limits
// must stay different.
constexpr std::chrono::milliseconds LoginLimit{2000};
// 1.5 MiB, which is 1572864 bytes, clearly past a 1 MiB limit.
constexpr qsizetype OversizedBody = 1024 * 1024 + 512 * 1024;
// /chaos/hop/1 to /chaos/hop/19 redirect onwards and /chaos/hop/20 is not found. With the redirect
// that leads to hop 1, a client has to follow 20 redirects to reach the end.
constexpr int LongestChain = 20;

HttpResponse notFound()
{
    return HttpResponse::text(404, "text/plain; charset=utf-8", "not found\n");
}

} // namespace

CampusSimulator::CampusSimulator(SimulatorOptions options, QObject *parent)
    : QObject(parent)
    , m_options(std::move(options))
{
    m_session.dropEvery(m_options.dropEverySeconds);
    // This tests whether a seed is present, so a seed of 0 also turns chaos mode on.
    if (m_options.chaosSeed)
        m_chaos.emplace(*m_options.chaosSeed);
}

bool CampusSimulator::start(QString *error)
{
    // The certificate is made anew at each start for the bind address. A client that is to verify
    // it has to read the file written below, which is complete before "ready" is printed.
    const std::optional<loopback::SelfSignedCertificate> certificate =
        loopback::SelfSignedCertificate::generate(m_options.bind, error);
    if (!certificate)
        return false;
    if (!m_options.certOut.isEmpty()) {
        QFile out(m_options.certOut);
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate)
            || out.write(certificate->certificate.toPem()) < 0 || !out.flush()) {
            *error = u"cannot write the certificate to %1"_s.arg(m_options.certOut);
            return false;
        }
    }
    auto *tlsServer = new QSslServer;
    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setLocalCertificate(certificate->certificate);
    tls.setPrivateKey(certificate->key);
    tls.setPeerVerifyMode(QSslSocket::VerifyNone); // clients present no certificate
    tlsServer->setSslConfiguration(tls);

    // Adapts a member function to the listener's handler type and counts the request before it is
    // handled. Reading the state through /control/ therefore leaves the count unchanged, while a
    // request that the listener itself rejects as malformed does not get here.
    auto serve = [this](auto method) {
        return [this, method](const HttpRequest &r) {
            if (!r.path.startsWith("/control/"))
                ++m_requests;
            return (this->*method)(r);
        };
    };
    m_gateway = new HttpListener(u"gateway"_s, new QTcpServer, serve(&CampusSimulator::serveGateway),
                                 maskPassword, this);
    m_probe =
        new HttpListener(u"probe"_s, new QTcpServer, serve(&CampusSimulator::serveProbe), maskPassword, this);
    m_update =
        new HttpListener(u"update"_s, tlsServer, serve(&CampusSimulator::serveUpdate), maskPassword, this);

    const std::pair<HttpListener *, quint16> listeners[] = {
        {m_gateway, m_options.gatewayPort}, {m_probe, m_options.probePort}, {m_update, m_options.updatePort}};
    for (const auto &[listener, port] : listeners) {
        // The probe host has a bind address of its own; the gateway and the update host share the
        // other one.
        const QHostAddress &address = listener == m_probe ? m_options.probeBind : m_options.bind;
        if (!listener->listen(address, port)) {
            *error = u"cannot listen on %1: %2"_s.arg(hostAndPort(address, port), listener->errorString());
            return false;
        }
    }
    // The ports are read back from the listeners, not from the options, so a configured port 0 is
    // printed as the port the system picked. This works only after listen() has succeeded.
    printLine(u"gateway "_s + hostAndPort(m_gateway->port()));
    printLine(u"probe "_s + hostAndPort(m_options.probeBind, m_probe->port()));
    printLine(u"update https://"_s + hostAndPort(m_update->port()) + u'/');
    printLine(u"ready"_s);
    return true;
}

HttpResponse CampusSimulator::serveGateway(const HttpRequest &request)
{
    if (request.method != "GET")
        return HttpResponse::text(405, "text/plain; charset=utf-8", "only GET\n");
    // Redirect targets are answered outside withChaos(), so following a redirect draws no further
    // fault. The probe host serves them too, because the redirects carry only a path and the
    // client resolves it against the host that sent it.
    if (request.path.startsWith("/chaos/"))
        return serveChaosTarget(request);
    if (request.path == "/brevalt/login")
        return withChaos(LoginLimit, [&] { return serveLogin(request); });
    if (request.path == "/")
        return HttpResponse::text(200, "text/html; charset=utf-8", PortalPage);
    // There is no return here: the request goes on to the state answer below, which already shows
    // the drop.
    if (request.path == "/control/drop")
        m_session.drop(u"control request"_s);
    if (request.path == "/control/drop" || request.path == "/control/state")
        return HttpResponse::text(200, "application/json", stateJson() + '\n');
    return notFound();
}

QByteArray CampusSimulator::stateJson() const
{
    QByteArray extra = "\"requests\":" + QByteArray::number(m_requests);
    if (m_chaos)
        extra += ",\"chaos\":" + m_chaos->countsJson();
    return m_session.stateJson(extra);
}

HttpResponse CampusSimulator::serveLogin(const HttpRequest &request)
{
    // A query that does not parse and a wrong account both count as failed logins, but they carry
    // different codes: 2 for the query, 1 for the account. Neither ends a session that is already
    // running.
    const std::optional<LoginAccount> account = parseLoginQuery(request.query);
    if (!account) {
        m_session.recordLogin(false);
        return loginRefused(2, u"请求参数错误"_s, u"login refused: malformed query"_s);
    }
    if (account->user != m_options.user || account->password != m_options.password) {
        m_session.recordLogin(false);
        return loginRefused(1, u"账号或密码错误"_s,
                            u"login refused: wrong account for user \"%1\""_s.arg(account->user));
    }
    m_session.recordLogin(true);
    return jsonp({{u"result"_s, 1},
                  {u"ret_code"_s, 0},
                  {u"msg"_s, u"认证成功"_s},
                  {u"uid"_s, account->user},
                  {u"v46ip"_s, request.peer.toString()},
                  {u"olflag"_s, u"0"_s}},
                 u"login ok for user \"%1\""_s.arg(account->user));
}

HttpResponse CampusSimulator::serveProbe(const HttpRequest &request)
{
    if (request.path.startsWith("/chaos/"))
        return serveChaosTarget(request);
    const bool isProbe = request.method == "GET" && request.path == "/connecttest.txt";
    // Counted before any fault is drawn, so a probe that ends in a reset or in garbage is still in
    // the counter.
    if (isProbe)
        m_session.recordProbe();
    // Other requests pass a limit of 0, which exempts them from chaos. The online check sits
    // inside the lambda so that it runs after a Drop fault: that same probe then already sees the
    // session as gone. If both options are set, alwaysOffline wins over alwaysOnline.
    return withChaos(isProbe ? ProbeLimit : std::chrono::milliseconds(0), [&] {
        // Until the session is logged in, the gateway captures every request.
        const bool online = (m_session.isLoggedIn() || m_options.alwaysOnline) && !m_options.alwaysOffline;
        if (!online)
            return HttpResponse::redirect(u"http://%1/"_s.arg(hostAndPort(m_gateway->port())).toUtf8());
        if (isProbe)
            return HttpResponse::text(200, "text/plain", "Microsoft Connect Test");
        return notFound();
    });
}

// Draws one fault for each request that has a time limit. Late and Garbage take further numbers
// from the same generator, so a run repeats exactly only if the requests arrive in the same order
// and kind.
HttpResponse CampusSimulator::withChaos(std::chrono::milliseconds clientLimit,
                                        const std::function<HttpResponse()> &serve)
{
    if (!m_chaos || clientLimit.count() == 0)
        return serve();
    const ChaosPlan::Fault fault = m_chaos->next();
    const QString note = u"chaos: "_s + QString::fromLatin1(ChaosPlan::name(fault));
    const bool isLogin = clientLimit == LoginLimit;
    auto replaced = [&](const QByteArray &contentType, const QByteArray &body) {
        serve(); // the gateway still acts on the request; only the answer is replaced
        HttpResponse response = HttpResponse::text(200, contentType, body);
        response.note = note;
        return response;
    };
    HttpResponse response;
    switch (fault) {
    case ChaosPlan::Fault::None:
        return serve();
    // The drop comes before serve(). A login with this fault can thus end the session and open it
    // again at once, which records a very short reconnect latency.
    case ChaosPlan::Fault::Drop:
        m_session.drop(note);
        return serve();
    // serve() runs now and only the sending waits, so a late login has already opened the session
    // while the client gives up. The delay is 2150 to 2600 ms for a login and 1150 to 1600 ms for
    // a probe.
    case ChaosPlan::Fault::Late:
        response = serve();
        response.delay = clientLimit + std::chrono::milliseconds(m_chaos->between(150, 600));
        response.note = note + u" +"_s + QString::number(response.delay.count()) + u" ms"_s;
        return response;
    // Reset, Garbage and both redirect faults do not call serve(). A login that meets one of them
    // is not checked, does not change the session and is in neither login counter.
    case ChaosPlan::Fault::Reset:
        response.delivery = HttpResponse::Delivery::Reset;
        break;
    case ChaosPlan::Fault::Garbage:
        response.delivery = HttpResponse::Delivery::RawBytes;
        response.body = m_chaos->garbage();
        break;
    case ChaosPlan::Fault::Oversized:
        return replaced("text/plain", QByteArray(OversizedBody, 'x'));
    case ChaosPlan::Fault::RedirectLoop:
        response = HttpResponse::redirect("/chaos/loop-a");
        break;
    case ChaosPlan::Fault::RedirectChain:
        response = HttpResponse::redirect("/chaos/hop/1");
        break;
    // The login body ends a three-byte sequence after two bytes (E8 80). The probe body has C3
    // followed by 28, which is "(" and not a continuation byte.
    case ChaosPlan::Fault::InvalidUtf8:
        return replaced("text/plain; charset=utf-8",
                        isLogin ? QByteArray("bv1003({\"result\":1,\"msg\":\"\xE8\x80\"})")
                                : QByteArray("Microsoft Connect Test\xC3\x28"));
    // The probe body is the same as in the ordinary answer, so a client that ignores the header
    // would take it for online.
    case ChaosPlan::Fault::BadContentType:
        return replaced("text/plain;",
                        isLogin ? QByteArray("bv1003({\"result\":1})")
                                : QByteArray("Microsoft Connect Test"));
    }
    response.note = note;
    return response;
}

HttpResponse CampusSimulator::serveChaosTarget(const HttpRequest &request)
{
    if (request.path == "/chaos/loop-a")
        return HttpResponse::redirect("/chaos/loop-b");
    if (request.path == "/chaos/loop-b")
        return HttpResponse::redirect("/chaos/loop-a");
    if (request.path.startsWith("/chaos/hop/")) {
        bool ok = false;
        // 11 is the length of "/chaos/hop/". Text that is not a number leaves ok false and ends in
        // a 404, as do 0, negative numbers and hops from 20 up.
        const int hop = request.path.sliced(11).toInt(&ok);
        if (ok && hop > 0 && hop < LongestChain)
            return HttpResponse::redirect("/chaos/hop/" + QByteArray::number(hop + 1));
    }
    return notFound();
}

HttpResponse CampusSimulator::serveUpdate(const HttpRequest &request)
{
    if (request.method == "GET" && request.path == "/version.txt")
        return HttpResponse::text(200, "text/plain; charset=utf-8", m_options.latestVersion.toUtf8() + '\n');
    return notFound();
}

QString CampusSimulator::hostAndPort(quint16 port) const
{
    return hostAndPort(m_options.bind, port);
}

QString CampusSimulator::hostAndPort(const QHostAddress &address, quint16 port)
{
    // An IPv6 address needs brackets to keep its colons apart from the port, as in [::1]:8080.
    const QString host = address.protocol() == QAbstractSocket::IPv6Protocol
        ? u'[' + address.toString() + u']'
        : address.toString();
    return host + u':' + QString::number(port);
}

} // namespace quorvik::sim
