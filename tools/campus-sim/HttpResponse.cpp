/*
 * Builds responses and turns them into bytes. text() sets status, type and body, and redirect()
 * adds a Location to such a response. serialized() adds the length, cache and connection headers
 * itself, so a caller that appended them too would send them twice.
 */
#include "HttpResponse.h"

namespace quorvik::sim {

namespace {

QByteArray reasonPhrase(int status)
{
    switch (status) {
    case 200:
        return "OK";
    case 302:
        return "Found";
    case 400:
        return "Bad Request";
    case 404:
        return "Not Found";
    case 405:
        return "Method Not Allowed";
    case 431:
        return "Request Header Fields Too Large";
    // A status without a case here still gets a well-formed status line, with this placeholder as
    // its phrase.
    default:
        return "Status";
    }
}

} // namespace

HttpResponse HttpResponse::text(int status, const QByteArray &contentType, const QByteArray &body)
{
    HttpResponse response;
    response.status = status;
    response.headers.append({"Content-Type", contentType});
    response.body = body;
    return response;
}

HttpResponse HttpResponse::redirect(const QByteArray &location)
{
    HttpResponse response = text(302, "text/html", "<html><body>Redirecting to the portal</body></html>");
    response.headers.append({"Location", location});
    return response;
}

QByteArray HttpResponse::serialized() const
{
    // Raw bytes go out without status line or headers, so status and headers set on such a
    // response have no effect.
    if (delivery == Delivery::RawBytes)
        return body;
    QByteArray out = "HTTP/1.1 " + QByteArray::number(status) + ' ' + reasonPhrase(status) + "\r\n";
    for (const auto &[name, value] : headers)
        out += name + ": " + value + "\r\n";
    out += "Content-Length: " + QByteArray::number(body.size()) + "\r\n";
    out += "Cache-Control: no-store\r\nConnection: close\r\n\r\n";
    out += body;
    return out;
}

} // namespace quorvik::sim
