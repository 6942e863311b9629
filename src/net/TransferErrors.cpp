#include "net/TransferErrors.h"

#include <cerrno>

namespace quorvik::net {

namespace {

TransferFailure describeConnectFailure(long osErrno, Request::AddressFamily family)
{
    // Nothing tried: the host has no address of the one family allowed.
    if (osErrno == 0 && family == Request::AddressFamily::V4)
        return {ErrorKind::HostNotFound, QStringLiteral("no IPv4 address to connect to")};
    if (osErrno == 0 && family == Request::AddressFamily::V6)
        return {ErrorKind::HostNotFound, QStringLiteral("no IPv6 address to connect to")};
    switch (osErrno) {
    case ECONNREFUSED:
        return {ErrorKind::ConnectionRefused, QStringLiteral("connection refused")};
    case ENETUNREACH:
        return {ErrorKind::NetworkUnreachable, QStringLiteral("network unreachable")};
    case EHOSTUNREACH:
        return {ErrorKind::NetworkUnreachable, QStringLiteral("host unreachable")};
    case ETIMEDOUT:
        return {ErrorKind::TimedOut, QStringLiteral("connection timed out")};
    case ENETDOWN:
        return {ErrorKind::NetworkUnreachable, QStringLiteral("network unavailable")};
    default:
        return {ErrorKind::Other, QStringLiteral("cannot connect")};
    }
}

} // namespace

TransferFailure describeTransferFailure(CURLcode code, long osErrno, Request::AddressFamily family,
                                        const QString &interfaceName)
{
    switch (code) {
    case CURLE_OK:
        return {ErrorKind::UnreadableReply, QStringLiteral("no valid reply")};
    case CURLE_COULDNT_RESOLVE_HOST:
        return {ErrorKind::HostNotFound, QStringLiteral("host not found")};
    case CURLE_COULDNT_CONNECT:
        return describeConnectFailure(osErrno, family);
    case CURLE_INTERFACE_FAILED:
        // libcurl's own words leave the name out.
        return {ErrorKind::Other, QStringLiteral("cannot use interface %1").arg(interfaceName)};
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return {ErrorKind::UnreadableReply, QStringLiteral("connection closed by the server")};
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        if (osErrno == ECONNRESET || osErrno == EPIPE || osErrno == 0)
            return {ErrorKind::UnreadableReply, QStringLiteral("connection closed by the server")};
        if (osErrno == ENETUNREACH || osErrno == EHOSTUNREACH || osErrno == ENETDOWN)
            return {ErrorKind::NetworkUnreachable, QStringLiteral("network unreachable")};
        return {ErrorKind::Other, QStringLiteral("network error")};
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_USE_SSL_FAILED:
        return {ErrorKind::Other, QStringLiteral("TLS handshake failed")};
    case CURLE_UNSUPPORTED_PROTOCOL:
        // The scheme was checked before sending: the reply's status line was
        // not one we take (a status below 100, an unknown HTTP version).
        return {ErrorKind::UnreadableReply, QStringLiteral("invalid status line")};
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        return {ErrorKind::UnreadableReply, QStringLiteral("HTTP protocol error")};
    case CURLE_BAD_CONTENT_ENCODING:
        return {ErrorKind::UnreadableReply, QStringLiteral("reply could not be decompressed")};
    case CURLE_URL_MALFORMAT:
        return {ErrorKind::Other, QStringLiteral("invalid address")};
    case CURLE_OUT_OF_MEMORY:
        return {ErrorKind::Other, QStringLiteral("out of memory")};
    default:
        return {ErrorKind::Other, QStringLiteral("network error")};
    }
}

} // namespace quorvik::net
