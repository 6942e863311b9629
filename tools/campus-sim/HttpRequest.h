#pragma once

#include <QByteArray>
#include <QHostAddress>

namespace quorvik::sim {

// A request as it came off the wire: the target split at the first "?", the
// query left exactly as sent.
struct HttpRequest
{
    QByteArray method;
    QByteArray path;
    QByteArray query;
    bool hasQuery = false;
    QList<QPair<QByteArray, QByteArray>> headers;
    QHostAddress peer;

    QByteArray target() const { return hasQuery ? path + '?' + query : path; }
};

} // namespace quorvik::sim
