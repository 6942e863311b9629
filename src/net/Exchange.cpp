#include "net/Exchange.h"

#include "net/BodyDecoding.h"
#include "base/Error.h"

#include <QCoroSignal>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

namespace quorvik::net {

namespace {

constexpr int maxRedirects = 5;
// The replies we read are a few hundred bytes; a bigger one is refused while
// it arrives, so no host can make us buffer without bound. Counted after
// QtNetwork has undone any Content-Encoding.
constexpr qsizetype maxBodySize = 1024 * 1024;

bool isRedirect(int status)
{
    return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Our own words for a failure: the reply's errorString() holds the URL.
QString describe(QNetworkReply::NetworkError code)
{
    switch (code) {
    case QNetworkReply::NoError:
        return QStringLiteral("no valid reply");
    case QNetworkReply::ConnectionRefusedError:
        return QStringLiteral("connection refused");
    case QNetworkReply::RemoteHostClosedError:
        return QStringLiteral("connection closed by the server");
    case QNetworkReply::HostNotFoundError:
        return QStringLiteral("host not found");
    case QNetworkReply::TimeoutError:
        return QStringLiteral("connection timed out");
    case QNetworkReply::OperationCanceledError:
        return QStringLiteral("request cancelled");
    case QNetworkReply::SslHandshakeFailedError:
        return QStringLiteral("TLS handshake failed");
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::BackgroundRequestNotAllowedError:
        return QStringLiteral("network unavailable");
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
    case QNetworkReply::ProxyAuthenticationRequiredError:
    case QNetworkReply::UnknownProxyError:
        return QStringLiteral("proxy error");
    case QNetworkReply::ProtocolUnknownError:
        return QStringLiteral("unsupported protocol");
    case QNetworkReply::ProtocolInvalidOperationError:
    case QNetworkReply::ProtocolFailure:
        return QStringLiteral("HTTP protocol error");
    default:
        return QStringLiteral("network error");
    }
}

// One exchange: the redirect chain on a manager (and so a connection) of its
// own. It owns itself: it deletes itself once its last reply has finished and
// its waiter has let go, whichever comes last, so a reply that outlives the
// caller's time limit still runs to its end and is then dropped.
class ExchangeRun : public QObject
{
    Q_OBJECT

public:
    explicit ExchangeRun(Request request);

    // True once the outcome is known: a response, an error or the time limit.
    bool isSettled() const { return m_settled; }
    // The outcome; throws the exchange's Error. Only once settled.
    Response takeResponse();
    // The waiter is done with this exchange.
    void release();

Q_SIGNALS:
    void settled(); // emitted at most once

private:
    void send(const QUrl &url);
    void onReadyRead();
    void readBody(QNetworkReply &reply);
    void onReplyFinished();
    void followRedirect(const QNetworkReply &reply);
    void settle(std::optional<Response> response, std::optional<Error> error);
    void deleteWhenUnused();

    Request m_request;
    QNetworkAccessManager *m_manager;
    QNetworkReply *m_reply = nullptr;
    QTimer m_timeLimit;
    QTimer m_abortTimer;
    QList<QUrl> m_redirectTargets;
    bool m_settled = false;
    bool m_ended = false;
    bool m_released = false;
    bool m_aborted = false;
    bool m_tooLarge = false;
    QByteArray m_body; // of the current reply, read as it arrives
    std::optional<Response> m_response;
    std::optional<Error> m_error;
};

ExchangeRun::ExchangeRun(Request request)
    : m_request(std::move(request))
    , m_manager(new QNetworkAccessManager(this))
{
    if (m_request.direct)
        m_manager->setProxy(QNetworkProxy(QNetworkProxy::NoProxy));
    m_manager->setRedirectPolicy(QNetworkRequest::ManualRedirectPolicy);

    m_timeLimit.setSingleShot(true);
    m_timeLimit.setTimerType(Qt::PreciseTimer);
    connect(&m_timeLimit, &QTimer::timeout, this, [this] {
        settle(std::nullopt, Error(QStringLiteral("no reply within the time limit")));
    });
    m_timeLimit.start(m_request.timeLimit);

    // A request still running abortAfter after the exchange started is
    // aborted, so that a host that accepts connections and never answers
    // cannot pile them up.
    m_abortTimer.setSingleShot(true);
    connect(&m_abortTimer, &QTimer::timeout, this, [this] {
        m_aborted = true;
        if (m_reply)
            m_reply->abort();
    });
    m_abortTimer.start(m_request.abortAfter);

    send(m_request.url);
}

Response ExchangeRun::takeResponse()
{
    Q_ASSERT(m_settled);
    if (m_error)
        throw *m_error;
    return std::move(*m_response);
}

void ExchangeRun::release()
{
    m_released = true;
    deleteWhenUnused();
}

void ExchangeRun::send(const QUrl &url)
{
    QNetworkRequest request(url);
    for (const Header &header : std::as_const(m_request.headers))
        request.setRawHeader(header.name, header.value);
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute,
                         QNetworkRequest::ManualRedirectPolicy);
    request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
    request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
    // HTTP/1.1 only, so the caller's headers (such as "Connection") go out as given.
    request.setAttribute(QNetworkRequest::Http2AllowedAttribute, false);
    // Only HTTPS touches the TLS configuration: a plain-HTTP run (the gateway
    // and the probe) then never loads the TLS backend and OpenSSL.
    if (url.scheme() == u"https" && !m_request.extraCaCertificates.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        tls.addCaCertificates(m_request.extraCaCertificates);
        request.setSslConfiguration(tls);
    }

    m_body.clear();
    m_reply = m_manager->get(request);
    connect(m_reply, &QNetworkReply::readyRead, this, &ExchangeRun::onReadyRead);
    connect(m_reply, &QNetworkReply::finished, this, &ExchangeRun::onReplyFinished);
}

void ExchangeRun::onReadyRead()
{
    readBody(*m_reply);
    if (m_tooLarge)
        m_reply->abort(); // emits finished before it returns
}

void ExchangeRun::readBody(QNetworkReply &reply)
{
    if (m_tooLarge)
        return;
    m_body += reply.read(maxBodySize + 1 - m_body.size());
    if (m_body.size() > maxBodySize) {
        m_tooLarge = true;
        m_body.clear();
    }
}

void ExchangeRun::onReplyFinished()
{
    QNetworkReply *reply = m_reply;
    m_reply = nullptr;
    reply->deleteLater(); // never inside its own finished signal

    if (m_settled) {
        // The time limit passed while this reply was on its way: it is
        // dropped, and a redirect it brings is not followed.
        m_ended = true;
        deleteWhenUnused();
        return;
    }
    if (m_aborted) {
        const qint64 ms = m_request.abortAfter.count();
        settle(std::nullopt, Error(ms % 1000 == 0
                                       ? QStringLiteral("request aborted after %1 seconds").arg(ms / 1000)
                                       : QStringLiteral("request aborted after %1 ms").arg(ms)));
        return;
    }
    readBody(*reply);
    if (m_tooLarge) {
        settle(std::nullopt, Error(QStringLiteral("reply too large")));
        return;
    }
    const QVariant statusAttribute = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    if (!statusAttribute.isValid()) {
        settle(std::nullopt, Error(describe(reply->error())));
        return;
    }
    const int status = statusAttribute.toInt();
    if (status < 100) {
        settle(std::nullopt, Error(QStringLiteral("invalid status %1").arg(status)));
        return;
    }
    if (isRedirect(status)) {
        followRedirect(*reply);
        return;
    }
    // QtNetwork flags 4xx and 5xx as errors too: those are answers. On a 200
    // any error means the body did not arrive whole.
    if (status == 200 && reply->error() != QNetworkReply::NoError) {
        settle(std::nullopt, Error(QStringLiteral("reply cut off: %1").arg(describe(reply->error()))));
        return;
    }
    Response response;
    response.status = status;
    if (reply->hasRawHeader("Content-Type"))
        response.contentType = reply->rawHeader("Content-Type");
    response.body = std::move(m_body);
    settle(std::move(response), std::nullopt);
}

void ExchangeRun::followRedirect(const QNetworkReply &reply)
{
    if (!reply.hasRawHeader("Location")) {
        settle(std::nullopt, Error(QStringLiteral("redirect without a Location header")));
        return;
    }
    if (m_redirectTargets.size() == maxRedirects) {
        settle(std::nullopt, Error(QStringLiteral("too many redirects")));
        return;
    }
    const QUrl location(QString::fromUtf8(reply.rawHeader("Location")), QUrl::StrictMode);
    const QUrl target = reply.url().resolved(location);
    if (!location.isValid() || !target.isValid()) {
        settle(std::nullopt, Error(QStringLiteral("invalid redirect target")));
        return;
    }
    // Once secured, an exchange stays secured: no hop may drop to plain HTTP.
    if (reply.url().scheme() == u"https" && target.scheme() == u"http") {
        settle(std::nullopt, Error(QStringLiteral("redirect from HTTPS to plain HTTP")));
        return;
    }
    if (m_redirectTargets.contains(target)) {
        settle(std::nullopt, Error(QStringLiteral("redirect loop")));
        return;
    }
    m_redirectTargets.append(target);
    send(target);
}

void ExchangeRun::settle(std::optional<Response> response, std::optional<Error> error)
{
    Q_ASSERT(!m_settled);
    if (!m_reply)
        m_ended = true;
    m_settled = true;
    m_timeLimit.stop();
    m_response = std::move(response);
    m_error = std::move(error);
    Q_EMIT settled();
    deleteWhenUnused();
}

void ExchangeRun::deleteWhenUnused()
{
    if (m_ended && m_released) {
        m_abortTimer.stop();
        deleteLater(); // takes the manager along, outside any reply's signal
    }
}

} // namespace

QString Response::text() const
{
    return decodeBody(contentType, body);
}

QCoro::Task<Response> get(Request request)
{
    auto *run = new ExchangeRun(std::move(request));
    // The run lives until released, so the signal's sender stays alive.
    if (!run->isSettled())
        co_await qCoro(run, &ExchangeRun::settled);
    struct Release
    {
        ExchangeRun *run;
        ~Release() { run->release(); }
    } release{run};
    co_return run->takeResponse();
}

} // namespace quorvik::net

#include "Exchange.moc"
