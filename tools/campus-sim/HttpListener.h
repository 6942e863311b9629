#pragma once

#include "HttpRequest.h"
#include "HttpResponse.h"

#include <QObject>
#include <QTcpServer>

#include <functional>

class QTcpSocket;

namespace quorvik::sim {

// Serves HTTP/1.1 on a plain or TLS server: one request per connection, the
// reply sent with "Connection: close" (after its delay, if it has one). Each request and its status are
// logged, the target passed through a masking function first.
class HttpListener : public QObject
{
    Q_OBJECT

public:
    using Handler = std::function<HttpResponse(const HttpRequest &)>;
    using Masker = std::function<QByteArray(const QByteArray &target)>;

    // Takes ownership of server, which may be a QSslServer.
    HttpListener(const QString &name, QTcpServer *server, Handler handler, Masker masker,
                 QObject *parent = nullptr);

    bool listen(const QHostAddress &address, quint16 port);
    quint16 port() const { return m_server->serverPort(); }
    QString errorString() const { return m_server->errorString(); }

private:
    void acceptPending();
    void readFrom(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const HttpResponse &response, const QByteArray &loggedTarget);
    static void deliver(QTcpSocket *socket, const HttpResponse &response);

    QString m_name;
    QTcpServer *m_server;
    Handler m_handler;
    Masker m_masker;
};

} // namespace quorvik::sim
