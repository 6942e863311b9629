#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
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
    enum class AddressFamily { Any, V4, V6 };

    QUrl url;              // http or https
    QList<Header> headers; // sent in this order, beside the client's own
    std::chrono::milliseconds timeLimit{1000};
    QList<QByteArray> extraCaCertificates; // PEM, trusted beside the system store (HTTPS)
    QString interfaceName;                 // empty: the system's route; else only through this interface
    AddressFamily addressFamily = AddressFamily::Any;
    QList<QByteArray> resolve; // "host:port:address" answers used instead of a lookup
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

// How long a request runs on after its exchange's time limit has passed
// before it is aborted: a reply that comes just late still completes at the
// peer, and no host can keep transfers of ours running or pile them up.
inline constexpr std::chrono::milliseconds transferGrace{1000};

// One GET exchange with its own connection, no cookies, no proxy and no name
// lookup or TLS session carried over from another. Redirects (301, 302, 303,
// 307, 308) are followed by hand, at most 5, never from HTTPS to plain HTTP.
// The time limit covers connecting, the redirects and the whole body; when it
// passes first this throws at once while the request in flight runs on in the
// background, its result dropped and no redirect followed, and is aborted for
// good transferGrace after the time limit.
// Throws Error on transport failures, time-out, bad redirects, a status
// below 100 and a reply too large, which is refused as it arrives: a body
// (after decompression) over 1 MiB, header lines (trailers included) beyond
// 64 KiB or 256 lines, or over 2 MiB received for one reply however it is
// framed (chunk extensions, compressed blocks that decode to nothing). Any
// other status, 404 included, is an answer.
QCoro::Task<Response> get(Request request);

// Sets the exchange library (libcurl) up, once per process however often it
// is called; false when it cannot be used, and every exchange then fails.
// main calls it before any thread starts. The first exchange calls it too,
// so that tests need not.
bool initialiseExchanges();

} // namespace quorvik::net
