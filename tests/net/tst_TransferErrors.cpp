/*
 * Checks, row by row, how describeTransferFailure turns a libcurl result code, the system errno
 * and the allowed address family into an error kind and a Chinese description. The data function
 * fills a table of inputs with their expected results, and QTest runs the test function once for
 * each row. Nothing is sent over a network: the codes are handed in directly, so a row can pair
 * any code with any errno.
 */
#include "net/TransferErrors.h"

#include <QTest>

#include <cerrno>

using namespace quorvik;
using namespace quorvik::net;

// What each failure libcurl reports reads as: the kind a check reports by and
// our own words, the only part of a failure that reaches the user.
class TestTransferErrors : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // QTest finds the table by its name: the test's own name with _data appended. Renaming one
    // without the other leaves the test without its rows.
    void describes_data();
    void describes();
};

void TestTransferErrors::describes_data()
{
    // Names and types here must match the QFETCH lines in describes(), and the order must match
    // the values streamed in row.
    QTest::addColumn<CURLcode>("code");
    QTest::addColumn<long>("osErrno");
    QTest::addColumn<Request::AddressFamily>("family");
    QTest::addColumn<ErrorKind>("kind");
    QTest::addColumn<QString>("description");

    using Family = Request::AddressFamily;
    // The typed parameters matter: a bare 0 streamed into the table would be an int and not fit
    // the long column.
    const auto row = [](const char *name, CURLcode code, long osErrno, Family family, ErrorKind kind,
                        const char *description) {
        QTest::newRow(name) << code << osErrno << family << kind << QString::fromUtf8(description);
    };
    // CURLE_OK counts as a failure here: the transfer ended well for libcurl but brought no
    // status.
    row("ended without a status", CURLE_OK, 0, Family::Any, ErrorKind::UnreadableReply, "没有有效的响应");
    row("no such host", CURLE_COULDNT_RESOLVE_HOST, 0, Family::Any, ErrorKind::HostNotFound,
        "无法解析主机名");
    // Nothing tried: no address of the one family allowed.
    row("no IPv4 address", CURLE_COULDNT_CONNECT, 0, Family::V4, ErrorKind::HostNotFound,
        "主机没有 IPv4 地址");
    row("no IPv6 address", CURLE_COULDNT_CONNECT, 0, Family::V6, ErrorKind::HostNotFound,
        "主机没有 IPv6 地址");
    // With both families allowed, a missing errno no longer points to a missing address, so the
    // kind is Other and not HostNotFound.
    row("connect, no errno, either family", CURLE_COULDNT_CONNECT, 0, Family::Any, ErrorKind::Other,
        "无法连接");
    // An errno outranks the family: V4 with ECONNREFUSED is a refusal, whereas V4 with 0 means no
    // IPv4 address.
    row("refused", CURLE_COULDNT_CONNECT, ECONNREFUSED, Family::V4, ErrorKind::ConnectionRefused,
        "连接被拒绝");
    row("no route to the network", CURLE_COULDNT_CONNECT, ENETUNREACH, Family::Any,
        ErrorKind::NetworkUnreachable, "网络不可达");
    row("no route to the host", CURLE_COULDNT_CONNECT, EHOSTUNREACH, Family::Any,
        ErrorKind::NetworkUnreachable, "主机不可达");
    row("network down", CURLE_COULDNT_CONNECT, ENETDOWN, Family::Any, ErrorKind::NetworkUnreachable,
        "网络不可用");
    row("connect timed out", CURLE_COULDNT_CONNECT, ETIMEDOUT, Family::Any, ErrorKind::TimedOut, "连接超时");
    row("connect, another errno", CURLE_COULDNT_CONNECT, EACCES, Family::Any, ErrorKind::Other, "无法连接");
    // The description carries the interface name that describes() passes in, and EPERM does not
    // alter it.
    row("interface", CURLE_INTERFACE_FAILED, EPERM, Family::Any, ErrorKind::Other, "无法使用网络接口 qvk0");
    row("got nothing", CURLE_GOT_NOTHING, 0, Family::Any, ErrorKind::UnreadableReply, "服务器关闭了连接");
    row("partial file", CURLE_PARTIAL_FILE, 0, Family::Any, ErrorKind::UnreadableReply, "服务器关闭了连接");
    row("reset while reading", CURLE_RECV_ERROR, ECONNRESET, Family::Any, ErrorKind::UnreadableReply,
        "服务器关闭了连接");
    row("broken pipe while sending", CURLE_SEND_ERROR, EPIPE, Family::Any, ErrorKind::UnreadableReply,
        "服务器关闭了连接");
    row("read error, no errno", CURLE_RECV_ERROR, 0, Family::Any, ErrorKind::UnreadableReply,
        "服务器关闭了连接");
    // Once connected, the wording is coarser: ENETDOWN gives 网络不可用 while connecting but 网络不可达
    // here.
    row("network gone while reading", CURLE_RECV_ERROR, ENETDOWN, Family::Any, ErrorKind::NetworkUnreachable,
        "网络不可达");
    row("host gone while sending", CURLE_SEND_ERROR, EHOSTUNREACH, Family::Any, ErrorKind::NetworkUnreachable,
        "网络不可达");
    row("send error, another errno", CURLE_SEND_ERROR, EIO, Family::Any, ErrorKind::Other, "网络错误");
    row("handshake", CURLE_SSL_CONNECT_ERROR, 0, Family::Any, ErrorKind::Other, "TLS 握手失败");
    row("untrusted peer", CURLE_PEER_FAILED_VERIFICATION, 0, Family::Any, ErrorKind::Other, "TLS 握手失败");
    row("pinned key", CURLE_SSL_PINNEDPUBKEYNOTMATCH, 0, Family::Any, ErrorKind::Other, "TLS 握手失败");
    row("status line", CURLE_UNSUPPORTED_PROTOCOL, 0, Family::Any, ErrorKind::UnreadableReply,
        "响应的状态行无效");
    row("weird reply", CURLE_WEIRD_SERVER_REPLY, 0, Family::Any, ErrorKind::UnreadableReply, "HTTP 协议错误");
    row("bad encoding", CURLE_BAD_CONTENT_ENCODING, 0, Family::Any, ErrorKind::UnreadableReply,
        "响应无法解压");
    row("malformed address", CURLE_URL_MALFORMAT, 0, Family::Any, ErrorKind::Other, "请求地址无效");
    row("out of memory", CURLE_OUT_OF_MEMORY, 0, Family::Any, ErrorKind::Other, "内存不足");
    row("any other code", CURLE_ABORTED_BY_CALLBACK, EIO, Family::Any, ErrorKind::Other, "网络错误");
}

void TestTransferErrors::describes()
{
    QFETCH(CURLcode, code);
    QFETCH(long, osErrno);
    QFETCH(Request::AddressFamily, family);
    QFETCH(ErrorKind, kind);
    QFETCH(QString, description);

    // Every row gets the same interface name, so the exact comparison also shows that other
    // descriptions leave it out.
    const TransferFailure failure = describeTransferFailure(code, osErrno, family, QStringLiteral("qvk0"));
    QCOMPARE(failure.kind, kind);
    QCOMPARE(failure.description, description);
}

QTEST_GUILESS_MAIN(TestTransferErrors)
#include "tst_TransferErrors.moc"
