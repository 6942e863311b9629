#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>

#include <optional>
#include <utility>

namespace quorvik::loopback {

// The request line and header fields of one HTTP/1.x request, as they came
// off the wire (the names and values trimmed of blanks, nothing decoded).
struct RequestHead
{
    QByteArray method;
    QByteArray target;
    QList<std::pair<QByteArray, QByteArray>> headers; // in the order received

    // The target split at its first "?"; the query left exactly as sent.
    bool hasQuery() const { return target.contains('?'); }
    QByteArray path() const;
    QByteArray query() const;

    // The first header of that name, compared without regard to case; empty if absent.
    QByteArray header(QByteArrayView name) const;
};

// Reads the bytes before the blank line that ends a request head (the blank
// line itself may be included). Nothing when the request line is not
// "METHOD TARGET HTTP/1.x" or a header line has no name.
std::optional<RequestHead> parseRequestHead(QByteArrayView head);

} // namespace quorvik::loopback
