#include "ScriptedServer.h"

#include "RequestHead.h"
#include "SelfSignedCertificate.h"

#include <QPointer>
#include <QSslSocket>
#include <QTimer>

#include <memory>

namespace quorvik::test {

namespace {

constexpr qsizetype maxHeadSize = 64 * 1024;

} // namespace

QByteArray RecordedRequest::header(QByteArrayView name) const
{
    for (const auto &[headerName, value] : headers)
        if (headerName.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    return {};
}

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

QByteArray ScriptedServer::httpReply(int status, const QByteArray &body,
                                     const QList<std::pair<QByteArray, QByteArray>> &headers)
{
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
    serve(socket);
    socket->startServerEncryption();
}

void ScriptedServer::serve(QTcpSocket *socket)
{
    connect(socket, &QTcpSocket::disconnected, socket, &QObject::deleteLater);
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
        const QByteArray raw = buffer->left(end + 4);
        const std::optional<loopback::RequestHead> head = loopback::parseRequestHead(raw);
        if (!head) {
            socket->abort();
            return;
        }
        m_requests.append({head->method, head->target, head->headers, raw});
        const Answer answer = m_handler(m_requests.last());
        Q_EMIT requestReceived();
        if (answer.delay.count() > 0) {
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
        break;
    }
}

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
