#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>
#include <QString>

#include <chrono>

namespace quorvik::sim {

struct HttpResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString note; // what the log line adds after the status, never a secret

    // How the reply reaches the client: whole, as raw bytes without any HTTP
    // framing (the body alone), or not at all (the connection is reset).
    enum class Delivery { Http, RawBytes, Reset };
    Delivery delivery = Delivery::Http;
    std::chrono::milliseconds delay{0};

    static HttpResponse text(int status, const QByteArray &contentType, const QByteArray &body);
    static HttpResponse redirect(const QByteArray &location);

    // What goes on the wire: the whole reply with Content-Length and
    // "Connection: close", or for RawBytes the body alone.
    QByteArray serialized() const;
};

} // namespace quorvik::sim
