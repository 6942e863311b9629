#pragma once

#include <QByteArray>
#include <QList>
#include <QPair>

namespace quorvik::sim {

struct HttpResponse
{
    int status = 200;
    QList<QPair<QByteArray, QByteArray>> headers;
    QByteArray body;
    QString note; // what the log line adds after the status, never a secret

    static HttpResponse text(int status, const QByteArray &contentType, const QByteArray &body);
    static HttpResponse redirect(const QByteArray &location);

    // The whole reply with Content-Length and "Connection: close".
    QByteArray serialized() const;
};

} // namespace quorvik::sim
