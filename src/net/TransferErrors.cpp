/*
 * Turns a curl result code and a system error number into an error kind and a short description.
 * describeTransferFailure goes by the curl code first, leaves a failed connect to
 * describeConnectFailure, and looks at the error number itself only for send and receive errors.
 * Codes and numbers without a case of their own get a general description of the kind Other.
 * Nothing is kept between calls.
 */
#include "net/TransferErrors.h"

#include <cerrno>

namespace quorvik::net {

namespace {

// The family counts only when osErrno is 0: V4 or V6 then gives HostNotFound, while Any goes on to
// the default case, kind Other. With ECONNREFUSED the result is the same for each family.
TransferFailure describeConnectFailure(long osErrno, Request::AddressFamily family)
{
    // Nothing tried: the host has no address of the one family allowed.
    if (osErrno == 0 && family == Request::AddressFamily::V4)
        return {ErrorKind::HostNotFound, QStringLiteral("主机没有 IPv4 地址")};
    if (osErrno == 0 && family == Request::AddressFamily::V6)
        return {ErrorKind::HostNotFound, QStringLiteral("主机没有 IPv6 地址")};
    switch (osErrno) {
    case ECONNREFUSED:
        return {ErrorKind::ConnectionRefused, QStringLiteral("连接被拒绝")};
    case ENETUNREACH:
        return {ErrorKind::NetworkUnreachable, QStringLiteral("网络不可达")};
    case EHOSTUNREACH:
        return {ErrorKind::NetworkUnreachable, QStringLiteral("主机不可达")};
    case ETIMEDOUT:
        return {ErrorKind::TimedOut, QStringLiteral("连接超时")};
    case ENETDOWN:
        return {ErrorKind::NetworkUnreachable, QStringLiteral("网络不可用")};
    default:
        return {ErrorKind::Other, QStringLiteral("无法连接")};
    }
}

} // namespace

TransferFailure describeTransferFailure(CURLcode code, long osErrno, Request::AddressFamily family,
                                        const QString &interfaceName)
{
    switch (code) {
    case CURLE_OK:
        return {ErrorKind::UnreadableReply, QStringLiteral("没有有效的响应")};
    case CURLE_COULDNT_RESOLVE_HOST:
        return {ErrorKind::HostNotFound, QStringLiteral("无法解析主机名")};
    case CURLE_COULDNT_CONNECT:
        return describeConnectFailure(osErrno, family);
    case CURLE_INTERFACE_FAILED:
        // libcurl's own words leave the name out.
        return {ErrorKind::Other, QStringLiteral("无法使用网络接口 %1").arg(interfaceName)};
    // The server was reached but sent nothing, or less than it announced, so this counts as a bad
    // reply and not as a network failure.
    case CURLE_GOT_NOTHING:
    case CURLE_PARTIAL_FILE:
        return {ErrorKind::UnreadableReply, QStringLiteral("服务器关闭了连接")};
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        // curl reports a dropped connection and a lost network with the same codes, so the error
        // number tells them apart. 0, where no system error was recorded, counts as closed by the
        // server; ENETDOWN gives NetworkUnreachable; ETIMEDOUT, for one, passes both tests and
        // ends as Other.
        if (osErrno == ECONNRESET || osErrno == EPIPE || osErrno == 0)
            return {ErrorKind::UnreadableReply, QStringLiteral("服务器关闭了连接")};
        if (osErrno == ENETUNREACH || osErrno == EHOSTUNREACH || osErrno == ENETDOWN)
            return {ErrorKind::NetworkUnreachable, QStringLiteral("网络不可达")};
        return {ErrorKind::Other, QStringLiteral("网络错误")};
    // Handshake, certificate, cipher and CA or CRL file problems share one description; a caller
    // that must tell them apart needs the curl code.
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
        return {ErrorKind::Other, QStringLiteral("TLS 握手失败")};
    case CURLE_UNSUPPORTED_PROTOCOL:
        // The scheme was checked before sending: the reply's status line was
        // not one we take (a status below 100, an unknown HTTP version).
        return {ErrorKind::UnreadableReply, QStringLiteral("响应的状态行无效")};
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
        return {ErrorKind::UnreadableReply, QStringLiteral("HTTP 协议错误")};
    case CURLE_BAD_CONTENT_ENCODING:
        return {ErrorKind::UnreadableReply, QStringLiteral("响应无法解压")};
    case CURLE_URL_MALFORMAT:
        return {ErrorKind::Other, QStringLiteral("请求地址无效")};
    case CURLE_OUT_OF_MEMORY:
        return {ErrorKind::Other, QStringLiteral("内存不足")};
    // CURLcode has more values than are listed here and gains new ones with libcurl, so the switch
    // needs this case to return something for each.
    default:
        return {ErrorKind::Other, QStringLiteral("网络错误")};
    }
}

} // namespace quorvik::net
