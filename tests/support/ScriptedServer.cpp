/*
 * Listens on a loopback address and answers the first request of each connection with what a
 * handler picks. A descriptor goes from the nested listener to accept(), which makes a plain or
 * TLS socket, then to serve(), which gathers bytes until the head is complete, records the
 * request, asks the handler and hands its Answer to answer(), at once or after a delay. Endless
 * answers go on to stream(), which refills the socket from its write signals. All of this runs on
 * signals and timers, so nothing moves unless the test's event loop runs.
 */
#include "ScriptedServer.h"

#include "RequestHead.h"
#include "SelfSignedCertificate.h"

#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace quorvik::test {

namespace {

// Checked only while the blank line is still missing: 65536 bytes without one are tolerated, one
// more aborts the connection.
constexpr qsizetype maxHeadSize = 64 * 1024;
// A hostile stream ends this long after it began even when its client reads
// on: longer than any client of ours should let it run.
constexpr std::chrono::seconds maxStreamTime{60};
// Written while less than this waits to go out: the server's own memory
// stays small however fast the client reads.
constexpr qint64 streamQueue = 128 * 1024;

// A hostile answer: its head, and the piece repeated after it.
struct EndlessReply
{
    QByteArray head;
    QByteArray piece;
};

// Appends whole units until at least 64 KiB are reached, so that pieces written back to back never
// split a unit. The 8-byte trailer line gives exactly 65536 bytes, the 5-byte deflate block 65540.
// An empty unit would loop forever.
QByteArray repeated(QByteArrayView unit)
{
    QByteArray piece;
    while (piece.size() < 64 * 1024)
        piece += unit;
    return piece;
}

EndlessReply endlessReply(Answer::Action action)
{
    const QByteArray chunked = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nTransfer-Encoding: chunked\r\n"
                               "Connection: close\r\n\r\n";
    switch (action) {
    case Answer::EndlessTrailers:
        // The blank line that would end the trailers is left out, so the client has to keep
        // reading lines.
        return {chunked + "0\r\n", repeated("X-T: 0\r\n")};
    case Answer::ChunkExtensionFlood:
        // The size line announces one byte of data but never gets its line end, so that byte never
        // comes.
        return {chunked + "1;", repeated("ext=value;")};
    case Answer::EndlessEmptyGzip: {
        // A gzip header, then deflate stored blocks that are not the last
        // and hold nothing: BFINAL 0, BTYPE 00, LEN 0, NLEN 0xffff.
        const QByteArray gzipHeader("\x1f\x8b\x08\x00\x00\x00\x00\x00\x00\x03", 10);
        // Both binary strings hold zero bytes, so their lengths (10 and 5) are given; measured as
        // C strings they would stop at the first zero, and the block would be empty.
        return {"HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Encoding: gzip\r\n"
                "Connection: close\r\n\r\n"
                    + gzipHeader,
                repeated(QByteArrayView("\x00\x00\x00\xff\xff", 5))};
    }
    case Answer::Reply:
    case Answer::Drop:
    case Answer::Hang:
        break;
    }
    return {};
}

} // namespace

QByteArray RecordedRequest::header(QByteArrayView name) const
{
    for (const auto &[headerName, value] : headers)
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

// Takes the raw descriptor before QTcpServer wraps it in a socket of its own, which leaves
// accept() free to create a QSslSocket. Nothing is queued for nextPendingConnection().
class ScriptedServer::Listener : public QTcpServer
{
public:
    explicit Listener(ScriptedServer *owner) : QTcpServer(owner), m_owner(owner) { }

protected:
    void incomingConnection(qintptr descriptor) override { m_owner->accept(descriptor); }

private:
    ScriptedServer *m_owner;
};

ScriptedServer::ScriptedServer(Mode mode, QObject *parent)
    : QObject(parent)
    , m_mode(mode)
    , m_address(QHostAddress::LocalHost)
    , m_listener(new Listener(this))
    , m_handler([](const RecordedRequest &) { return Answer{httpReply(404, "not found")}; })
{
    // Without a certificate the server never listens, so a caller learns of the failure from
    // isListening().
    if (m_mode == Mode::Https && !generateCertificate())
        return;
    m_listener->listen(m_address, 0);
}

ScriptedServer::ScriptedServer(const QHostAddress &address, quint16 port, QObject *parent)
    : QObject(parent)
    , m_mode(Mode::Http)
    , m_address(address)
    , m_listener(new Listener(this))
    , m_handler([](const RecordedRequest &) { return Answer{httpReply(404, "not found")}; })
{
    // Any address that is not loopback is refused by not listening at all.
    if (address.isLoopback())
        m_listener->listen(m_address, port);
}

ScriptedServer::~ScriptedServer() = default;

bool ScriptedServer::isListening() const
{
    return m_listener->isListening();
}

QString ScriptedServer::authority() const
{
    const QString host = m_address.protocol() == QAbstractSocket::IPv6Protocol
        ? QStringLiteral("[%1]").arg(m_address.toString())
        : m_address.toString();
    return QStringLiteral("%1:%2").arg(host).arg(m_listener->serverPort());
}

quint16 ScriptedServer::port() const
{
    return m_listener->serverPort();
}

QUrl ScriptedServer::url(const QString &pathAndQuery) const
{
    const QString scheme = m_mode == Mode::Https ? QStringLiteral("https") : QStringLiteral("http");
    // The path is appended right after the port, so it has to begin with a slash.
    return QUrl(scheme + QStringLiteral("://") + authority() + pathAndQuery, QUrl::StrictMode);
}

void ScriptedServer::setHandler(Handler handler)
{
    m_handler = std::move(handler);
}

const QList<RecordedRequest> &ScriptedServer::requests() const
{
    return m_requests;
}

QSslCertificate ScriptedServer::certificate() const
{
    return m_certificate;
}

// Counts the repeated pieces when they are queued on a socket, without the reply heads; it does
// not show how much a client has read.
qint64 ScriptedServer::streamedBytes() const
{
    return m_streamed;
}

int ScriptedServer::openStreams() const
{
    return m_openStreams;
}

QByteArray ScriptedServer::httpReply(int status, const QByteArray &body,
                                     const QList<std::pair<QByteArray, QByteArray>> &headers)
{
    // Content-Length comes from the body, so "not found" is sent with 9. The caller's headers are
    // added unchecked, so one that repeats Content-Length goes out twice.
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(status) + " Scripted\r\n";
    for (const auto &[name, value] : headers)
        reply += name + ": " + value + "\r\n";
    reply += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    return reply + body;
}

void ScriptedServer::accept(qintptr descriptor)
{
    if (m_mode == Mode::Http) {
        auto *socket = new QTcpSocket(this);
        if (!socket->setSocketDescriptor(descriptor)) {
            delete socket;
            return;
        }
        serve(socket);
        return;
    }
    auto *socket = new QSslSocket(this);
    if (!socket->setSocketDescriptor(descriptor)) {
        delete socket;
        return;
    }
    socket->setLocalCertificate(m_certificate);
    socket->setPrivateKey(m_key);
    // A client that rejects the certificate just goes away.
    connect(socket, &QSslSocket::sslErrors, socket, [socket] { socket->abort(); });
    // The handlers are connected before the handshake starts, and the certificate and key are set
    // by then too, since the handshake needs them.
    serve(socket);
    socket->startServerEncryption();
}

void ScriptedServer::serve(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
    // Shared pointers, because the lambda's captures are const while the state has to last from
    // one readyRead to the next.
    auto buffer = std::make_shared<QByteArray>();
    auto done = std::make_shared<bool>(false);
    connect(socket, &QTcpSocket::readyRead, this, [this, socket, buffer, done] {
        buffer->append(socket->readAll());
        if (*done)
            return;
        const qsizetype end = buffer->indexOf("\r\n\r\n");
        if (end < 0) {
            if (buffer->size() > maxHeadSize)
                socket->abort();
            return;
        }
        *done = true;
        // The 4 keeps the blank line: for "GET / HTTP/1.1" without headers, end is 14 and raw
        // holds 18 bytes.
        const QByteArray raw = buffer->left(end + 4);
        const std::optional<loopback::RequestHead> head = loopback::parseRequestHead(raw);
        if (!head) {
            socket->abort();
            return;
        }
        // Recorded before the handler runs, so a handler that looks at requests() finds the
        // current one last. The signal follows the handler but precedes the answer.
        m_requests.append({head->method, head->target, head->headers, raw});
        const Answer answer = m_handler(m_requests.last());
        Q_EMIT requestReceived();
        if (answer.delay.count() > 0) {
            // The client may leave during the delay and the socket then deletes itself; the guard
            // turns null and the answer is dropped.
            QPointer<QTcpSocket> guard(socket);
            QTimer::singleShot(answer.delay, this, [this, guard, answer] {
                if (guard)
                    this->answer(guard, answer);
            });
        } else {
            this->answer(socket, answer);
        }
    });
}

void ScriptedServer::answer(QTcpSocket *socket, const Answer &answer)
{
    switch (answer.action) {
    case Answer::Reply:
        socket->write(answer.bytes);
        socket->disconnectFromHost(); // after the bytes have been written
        break;
    case Answer::Drop:
        socket->abort();
        socket->deleteLater();
        break;
    case Answer::Hang:
        // The socket stays open until the client leaves or the server, its parent, is destroyed.
        break;
    case Answer::EndlessTrailers:
    case Answer::ChunkExtensionFlood:
    case Answer::EndlessEmptyGzip:
        stream(socket, answer.action);
        break;
    }
}

void ScriptedServer::stream(QTcpSocket *socket, Answer::Action action)
{
    const EndlessReply reply = endlessReply(action);
    ++m_openStreams;
    connect(socket, &QTcpSocket::disconnected, this, [this] { --m_openStreams; });
    socket->write(reply.head);
    // A TLS socket queues what it has encrypted apart from what it has not.
    auto *secure = qobject_cast<QSslSocket *>(socket);
    // Counting only the plain queue would miss data already encrypted but not yet sent, and the
    // limit would not hold for TLS.
    const auto queued = [socket, secure] {
        return socket->bytesToWrite() + (secure ? secure->encryptedBytesToWrite() : 0);
    };
    auto feed = [this, socket, queued, piece = reply.piece] {
        if (socket->state() != QAbstractSocket::ConnectedState)
            return;
        // Tops the queue up to the limit and overshoots by less than one piece. With 64 KiB
        // pieces, an empty queue takes two.
        while (queued() < streamQueue) {
            socket->write(piece);
            m_streamed += piece.size();
        }
    };
    // With the socket as context the timer goes when the socket does. The abort emits
    // disconnected, which also lowers the open stream count.
    QTimer::singleShot(maxStreamTime, socket, [socket] { socket->abort(); });
    connect(socket, &QTcpSocket::bytesWritten, socket, feed);
    if (secure)
        connect(secure, &QSslSocket::encryptedBytesWritten, socket, feed);
    feed();
}

// On failure the members stay empty and the reason goes to the test's log. The address matches the
// one that the Mode constructor listens on.
bool ScriptedServer::generateCertificate()
{
    QString error;
    const std::optional<loopback::SelfSignedCertificate> generated =
        loopback::SelfSignedCertificate::generate(QHostAddress::LocalHost, &error);
    if (!generated) {
        qWarning("%s", qPrintable(error));
        return false;
    }
    m_certificate = generated->certificate;
    m_key = generated->key;
    return true;
}

} // namespace quorvik::test
