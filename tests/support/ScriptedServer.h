#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QHostAddress>
#include <QList>
#include <QObject>
#include <QSslCertificate>
#include <QSslKey>
#include <QString>
#include <QTcpServer>
#include <QUrl>

#include <chrono>
#include <functional>
#include <utility>

namespace quorvik::test {

// One request as it reached the wire.
struct RecordedRequest
{
    QByteArray method;
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> headers; // in the order received
    QByteArray raw;                                   // request line and headers, as received

    // The first header of that name, compared without regard to case; empty if absent.
    QByteArray header(QByteArrayView name) const;
};

// What the server does with one request.
struct Answer
{
    enum Action {
        Reply, // write bytes, then close
        Drop,  // close without writing anything (bytes are ignored)
        Hang,  // keep the connection open and never answer
        // A hostile peer: a 200 reply whose framing never ends and never
        // carries a byte of body, as fast as the client reads, until it goes
        // away (or, to keep the test bounded, a minute has passed). The
        // bytes are ignored.
        EndlessTrailers,     // chunked: the last chunk, then trailer lines without end
        ChunkExtensionFlood, // chunked: a chunk size whose extension never ends
        EndlessEmptyGzip,    // gzip: empty deflate blocks without end
    };
    QByteArray bytes;
    std::chrono::milliseconds delay{0};
    Action action = Reply;
};

// A loopback HTTP or HTTPS server for tests that answers each request with
// the raw bytes its handler gives: any status line, headers and body.
// It runs in the test's own event loop; one request per connection.
class ScriptedServer : public QObject
{
    Q_OBJECT

public:
    enum class Mode { Http, Https };
    using Handler = std::function<Answer(const RecordedRequest &)>;

    // Listens on 127.0.0.1 at a free port. For Https it first generates a
    // self-signed certificate for 127.0.0.1 with the openssl command.
    explicit ScriptedServer(Mode mode = Mode::Http, QObject *parent = nullptr);
    // Plain HTTP on this loopback address and port (0: a free one), so that
    // two servers can share one port on 127.0.0.1 and ::1.
    ScriptedServer(const QHostAddress &address, quint16 port, QObject *parent = nullptr);
    ~ScriptedServer() override;

    bool isListening() const;
    QString authority() const; // "127.0.0.1:PORT" or "[::1]:PORT"
    quint16 port() const;
    QUrl url(const QString &pathAndQuery) const;

    void setHandler(Handler handler); // default: 404
    const QList<RecordedRequest> &requests() const;
    QSslCertificate certificate() const; // Https only: the certificate a client must trust

    // Of the hostile answers: the bytes written so far, and the streams
    // whose client has not gone away yet.
    qint64 streamedBytes() const;
    int openStreams() const;

    // A complete reply: status line, the headers, Content-Length and
    // "Connection: close", then the body.
    static QByteArray httpReply(int status, const QByteArray &body,
                                const QList<std::pair<QByteArray, QByteArray>> &headers = {});

Q_SIGNALS:
    void requestReceived();

private:
    class Listener;
    void accept(qintptr descriptor);
    void serve(QTcpSocket *socket);
    void answer(QTcpSocket *socket, const Answer &answer);
    void stream(QTcpSocket *socket, Answer::Action action);
    bool generateCertificate();

    Mode m_mode;
    QHostAddress m_address;
    Listener *m_listener = nullptr;
    Handler m_handler;
    QList<RecordedRequest> m_requests;
    QSslCertificate m_certificate;
    QSslKey m_key;
    qint64 m_streamed = 0;
    int m_openStreams = 0;
};

} // namespace quorvik::test
