/*
 * Takes connections from a TCP or TLS server, collects bytes until a request head is complete, and
 * passes the parsed request to the handler. The response then goes through answer(), which logs
 * it, and deliver(), which sends it at once or after its delay. Each socket carries its own
 * partial input as a property, so the listener keeps no table of connections.
 */
#include "HttpListener.h"

#include "SimLog.h"

#include "RequestHead.h"

#include <QTcpSocket>
#include <QTimer>

#include <chrono>

#include <sys/socket.h>

using namespace Qt::StringLiterals;

namespace quorvik::sim {

namespace {

constexpr qsizetype MaxHeaderBytes = 16 * 1024;
constexpr std::chrono::seconds IdleLimit{30};
const char BufferProperty[] = "quorvikSimBuffer";

std::optional<HttpRequest> parseHead(const QByteArray &head)
{
    const std::optional<loopback::RequestHead> parsed = loopback::parseRequestHead(head);
    if (!parsed)
        return std::nullopt;
    HttpRequest request;
    request.method = parsed->method;
    request.path = parsed->path();
    request.query = parsed->query();
    request.hasQuery = parsed->hasQuery();
    request.headers = parsed->headers;
    return request;
}

} // namespace

HttpListener::HttpListener(const QString &name, QTcpServer *server, Handler handler, Masker masker,
                           QObject *parent)
    : QObject(parent)
    , m_name(name)
    , m_server(server)
    , m_handler(std::move(handler))
    , m_masker(std::move(masker))
{
    m_server->setParent(this);
    // A QSslServer queues a connection only when its handshake is done. This signal follows that
    // queue, while newConnection may come before there is a socket to fetch.
    connect(m_server, &QTcpServer::pendingConnectionAvailable, this, &HttpListener::acceptPending);
}

bool HttpListener::listen(const QHostAddress &address, quint16 port)
{
    return m_server->listen(address, port);
}

void HttpListener::acceptPending()
{
    // One signal may stand for several queued connections, so the queue is emptied.
    while (QTcpSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QTcpSocket::readyRead, this, [this, socket] { readFrom(socket); });
        connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
        // A client that connects and never completes its request is let go.
        QTimer::singleShot(IdleLimit, socket, &QTcpSocket::abort);
        // Bytes that arrived before readyRead was connected would raise no signal here, and the
        // request would wait until the idle limit.
        if (socket->bytesAvailable() > 0)
            readFrom(socket);
    }
}

void HttpListener::readFrom(QTcpSocket *socket)
{
    // A head may come in pieces, and even the blank line that ends it may be split between two
    // reads. The search therefore covers everything received so far, not just the new bytes.
    QByteArray buffer = socket->property(BufferProperty).toByteArray() + socket->readAll();
    const qsizetype end = buffer.indexOf("\r\n\r\n");
    if (end < 0) {
        if (buffer.size() > MaxHeaderBytes)
            answer(socket, HttpResponse::text(431, "text/plain", "request head too large\n"), "(too large)");
        else
            socket->setProperty(BufferProperty, buffer);
        return;
    }
    socket->setProperty(BufferProperty, QVariant());
    // The head is passed on without its final blank line. Bytes after it, such as a request body,
    // are not used.
    std::optional<HttpRequest> request = parseHead(buffer.first(end));
    if (!request) {
        answer(socket, HttpResponse::text(400, "text/plain", "malformed request\n"), "(malformed)");
        return;
    }
    request->peer = socket->peerAddress();
    // The handler gets the request unmasked; the masked target is made for the log only.
    const QByteArray loggedTarget = request->method + ' ' + m_masker(request->target());
    answer(socket, m_handler(*request), loggedTarget);
}

void HttpListener::answer(QTcpSocket *socket, const HttpResponse &response, const QByteArray &loggedTarget)
{
    // This cuts only the connections to the listener. The socket's own deleteLater on disconnect
    // stays in place and still frees it.
    socket->disconnect(this); // one request per connection: ignore what follows
    QString line = m_name + u' ' + QString::fromLatin1(loggedTarget) + u" -> "_s;
    line += response.delivery == HttpResponse::Delivery::Reset  ? u"reset"_s
        : response.delivery == HttpResponse::Delivery::RawBytes ? u"raw bytes"_s
                                                                : QString::number(response.status);
    if (!response.note.isEmpty())
        line += u' ' + response.note;
    // Logged when the answer is decided, so a delayed reply appears in the log before it is sent.
    // The timer below captures the response by value, because the reference does not outlive this
    // call.
    logLine(line);
    if (response.delay.count() <= 0) {
        deliver(socket, response);
        return;
    }
    // Tied to the socket: a client that gives up first takes the answer with it.
    QTimer::singleShot(response.delay, socket, [socket, response] { deliver(socket, response); });
}

void HttpListener::deliver(QTcpSocket *socket, const HttpResponse &response)
{
    if (response.delivery == HttpResponse::Delivery::Reset) {
        // A zero linger time makes the close send RST instead of FIN.
        const linger hard{1, 0};
        ::setsockopt(int(socket->socketDescriptor()), SOL_SOCKET, SO_LINGER, &hard, sizeof hard);
        socket->abort();
        return;
    }
    socket->write(response.serialized());
    // Unlike abort(), this lets the bytes still waiting to be written go out before the connection
    // closes.
    socket->disconnectFromHost();
}

} // namespace quorvik::sim
