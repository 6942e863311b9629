#pragma once

#include <QByteArray>
#include <QList>
#include <QSslCertificate>
#include <QUrl>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace quorvik::net {

struct Header
{
    QByteArray name;
    QByteArray value;
};

struct Request
{
    QUrl url;
    QList<Header> headers;              // sent in this order, beside the client's own
    std::chrono::milliseconds timeLimit{1000};
    // A request still running this long after the exchange started is
    // aborted, whether or not anyone still waits for it.
    std::chrono::milliseconds abortAfter{30000};
    bool direct = false;                // true: never through a proxy named in the environment
    QList<QSslCertificate> extraCaCertificates; // trusted beside the system store (HTTPS)
};

// The final reply of an exchange, after redirects.
struct Response
{
    int status = 0;
    std::optional<QByteArray> contentType; // the Content-Type header, when present
    QByteArray body;

    // The body decoded by its Content-Type (see BodyDecoding.h). Throws Error.
    QString text() const;
};

// One GET exchange with its own connection and no cookies. Redirects
// (301, 302, 303, 307, 308) are followed by hand, at most 5, never from HTTPS
// to plain HTTP. The time limit covers connecting, the redirects and the
// whole body; when it passes first this throws at once while the request in
// flight runs on in the background, its result dropped (a redirect it brings
// is not followed), and is aborted for good abortAfter after it started.
// Throws Error on transport failures, time-out, bad redirects, a status
// below 100 and a body (after decompression) over 1 MiB, which is refused as
// it arrives. Any other status, 404 included, is an answer.
QCoro::Task<Response> get(Request request);

} // namespace quorvik::net
