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
    void describes_data();
    void describes();
};

void TestTransferErrors::describes_data()
{
    QTest::addColumn<CURLcode>("code");
    QTest::addColumn<long>("osErrno");
    QTest::addColumn<Request::AddressFamily>("family");
    QTest::addColumn<ErrorKind>("kind");
    QTest::addColumn<QString>("description");

    using Family = Request::AddressFamily;
    const auto row = [](const char *name, CURLcode code, long osErrno, Family family, ErrorKind kind,
                        const char *description) {
        QTest::newRow(name) << code << osErrno << family << kind << QString::fromUtf8(description);
    };
    row("ended without a status", CURLE_OK, 0, Family::Any, ErrorKind::UnreadableReply, "no valid reply");
    row("no such host", CURLE_COULDNT_RESOLVE_HOST, 0, Family::Any, ErrorKind::HostNotFound,
        "host not found");
    // Nothing tried: no address of the one family allowed.
    row("no IPv4 address", CURLE_COULDNT_CONNECT, 0, Family::V4, ErrorKind::HostNotFound,
        "no IPv4 address to connect to");
    row("no IPv6 address", CURLE_COULDNT_CONNECT, 0, Family::V6, ErrorKind::HostNotFound,
        "no IPv6 address to connect to");
    row("connect, no errno, either family", CURLE_COULDNT_CONNECT, 0, Family::Any, ErrorKind::Other,
        "cannot connect");
    row("refused", CURLE_COULDNT_CONNECT, ECONNREFUSED, Family::V4, ErrorKind::ConnectionRefused,
        "connection refused");
    row("no route to the network", CURLE_COULDNT_CONNECT, ENETUNREACH, Family::Any,
        ErrorKind::NetworkUnreachable, "network unreachable");
    row("no route to the host", CURLE_COULDNT_CONNECT, EHOSTUNREACH, Family::Any,
        ErrorKind::NetworkUnreachable, "host unreachable");
    row("network down", CURLE_COULDNT_CONNECT, ENETDOWN, Family::Any, ErrorKind::NetworkUnreachable,
        "network unavailable");
    row("connect timed out", CURLE_COULDNT_CONNECT, ETIMEDOUT, Family::Any, ErrorKind::TimedOut,
        "connection timed out");
    row("connect, another errno", CURLE_COULDNT_CONNECT, EACCES, Family::Any, ErrorKind::Other,
        "cannot connect");
    row("interface", CURLE_INTERFACE_FAILED, EPERM, Family::Any, ErrorKind::Other,
        "cannot use interface qvk0");
    row("got nothing", CURLE_GOT_NOTHING, 0, Family::Any, ErrorKind::UnreadableReply,
        "connection closed by the server");
    row("partial file", CURLE_PARTIAL_FILE, 0, Family::Any, ErrorKind::UnreadableReply,
        "connection closed by the server");
    row("reset while reading", CURLE_RECV_ERROR, ECONNRESET, Family::Any, ErrorKind::UnreadableReply,
        "connection closed by the server");
    row("broken pipe while sending", CURLE_SEND_ERROR, EPIPE, Family::Any, ErrorKind::UnreadableReply,
        "connection closed by the server");
    row("read error, no errno", CURLE_RECV_ERROR, 0, Family::Any, ErrorKind::UnreadableReply,
        "connection closed by the server");
    row("network gone while reading", CURLE_RECV_ERROR, ENETDOWN, Family::Any, ErrorKind::NetworkUnreachable,
        "network unreachable");
    row("host gone while sending", CURLE_SEND_ERROR, EHOSTUNREACH, Family::Any, ErrorKind::NetworkUnreachable,
        "network unreachable");
    row("send error, another errno", CURLE_SEND_ERROR, EIO, Family::Any, ErrorKind::Other, "network error");
    row("handshake", CURLE_SSL_CONNECT_ERROR, 0, Family::Any, ErrorKind::Other, "TLS handshake failed");
    row("untrusted peer", CURLE_PEER_FAILED_VERIFICATION, 0, Family::Any, ErrorKind::Other,
        "TLS handshake failed");
    row("pinned key", CURLE_SSL_PINNEDPUBKEYNOTMATCH, 0, Family::Any, ErrorKind::Other,
        "TLS handshake failed");
    row("status line", CURLE_UNSUPPORTED_PROTOCOL, 0, Family::Any, ErrorKind::UnreadableReply,
        "invalid status line");
    row("weird reply", CURLE_WEIRD_SERVER_REPLY, 0, Family::Any, ErrorKind::UnreadableReply,
        "HTTP protocol error");
    row("bad encoding", CURLE_BAD_CONTENT_ENCODING, 0, Family::Any, ErrorKind::UnreadableReply,
        "reply could not be decompressed");
    row("malformed address", CURLE_URL_MALFORMAT, 0, Family::Any, ErrorKind::Other, "invalid address");
    row("out of memory", CURLE_OUT_OF_MEMORY, 0, Family::Any, ErrorKind::Other, "out of memory");
    row("any other code", CURLE_ABORTED_BY_CALLBACK, EIO, Family::Any, ErrorKind::Other, "network error");
}

void TestTransferErrors::describes()
{
    QFETCH(CURLcode, code);
    QFETCH(long, osErrno);
    QFETCH(Request::AddressFamily, family);
    QFETCH(ErrorKind, kind);
    QFETCH(QString, description);

    const TransferFailure failure = describeTransferFailure(code, osErrno, family, QStringLiteral("qvk0"));
    QCOMPARE(failure.kind, kind);
    QCOMPARE(failure.description, description);
}

QTEST_GUILESS_MAIN(TestTransferErrors)
#include "tst_TransferErrors.moc"
