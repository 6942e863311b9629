// The request-head reader that the campus simulator and the tests' scripted
// servers share.
#include "RequestHead.h"

#include <QTest>

using quorvik::loopback::parseRequestHead;
using quorvik::loopback::RequestHead;
using Headers = QList<std::pair<QByteArray, QByteArray>>;

// Feeds request heads as plain bytes to parseRequestHead(), with no socket involved. Accepted
// heads are compared part by part; malformed ones must give no result at all, not a partly filled
// one.
class RequestHeadTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void wellFormed_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::addColumn<QByteArray>("method");
        QTest::addColumn<QByteArray>("path");
        QTest::addColumn<bool>("hasQuery");
        QTest::addColumn<QByteArray>("query");
        QTest::addColumn<Headers>("headers");
        // Headers are a list of pairs, not a map, so that order and repeated names can be
        // compared.
        const Headers host{{"Host", "127.0.0.1:8080"}};
        // The target is split at its first "?": the second one stays in the query, and "%2B" and
        // "+" are not decoded.
        QTest::newRow("query kept as sent")
            << QByteArray("GET /brevalt/login?a=%2B+b&c=?d HTTP/1.1\r\nHost: 127.0.0.1:8080\r\n\r\n")
            << QByteArray("GET") << QByteArray("/brevalt/login") << true << QByteArray("a=%2B+b&c=?d")
            << host;
        QTest::newRow("no query, no blank line")
            << QByteArray("GET /connecttest.txt HTTP/1.0\r\nHost: 127.0.0.1:8080") << QByteArray("GET")
            << QByteArray("/connecttest.txt") << false << QByteArray() << host;
        // A bare "?" gives an empty query that still counts as present, unlike the row before,
        // where hasQuery is false.
        QTest::newRow("empty query") << QByteArray("GET /x? HTTP/1.1\r\n\r\n") << QByteArray("GET")
                                     << QByteArray("/x") << true << QByteArray() << Headers{};
        QTest::newRow("blanks around names and values, bare LF, order kept")
            << QByteArray("HEAD / HTTP/1.1\n  Accept :  */*  \nX-Empty:\nAccept: text/plain\n")
            << QByteArray("HEAD") << QByteArray("/") << false << QByteArray()
            << Headers{{"Accept", "*/*"}, {"X-Empty", ""}, {"Accept", "text/plain"}};
        // Only the first colon separates name from value, or an IPv6 host would be torn apart.
        QTest::newRow("colon inside the value")
            << QByteArray("GET / HTTP/1.1\r\nHost: [::1]:81\r\n\r\n") << QByteArray("GET") << QByteArray("/")
            << false << QByteArray() << Headers{{"Host", "[::1]:81"}};
    }
    void wellFormed()
    {
        QFETCH(QByteArray, head);
        const std::optional<RequestHead> parsed = parseRequestHead(head);
        // Has to come first: reading through an empty optional is undefined.
        QVERIFY(parsed);
        QTEST(parsed->method, "method");
        QTEST(parsed->path(), "path");
        QTEST(parsed->hasQuery(), "hasQuery");
        QTEST(parsed->query(), "query");
        QTEST(parsed->headers, "headers");
    }

    // One defect per row, in the request line or in a header. A single bad header line is enough
    // to reject the whole head.
    void malformed_data()
    {
        QTest::addColumn<QByteArray>("head");
        QTest::newRow("HTTP/2") << QByteArray("GET / HTTP/2\r\n\r\n");
        QTest::newRow("no version") << QByteArray("GET /\r\n\r\n");
        // Exactly one blank may stand between the words.
        QTest::newRow("two blanks") << QByteArray("GET  / HTTP/1.1\r\n\r\n");
        QTest::newRow("a fourth word") << QByteArray("GET / HTTP/1.1 extra\r\n\r\n");
        QTest::newRow("blank line first") << QByteArray("\r\nGET / HTTP/1.1\r\n\r\n");
        QTest::newRow("nothing") << QByteArray();
        QTest::newRow("header without colon") << QByteArray("GET / HTTP/1.1\r\nno colon here\r\n\r\n");
        QTest::newRow("header without name") << QByteArray("GET / HTTP/1.1\r\n: no name\r\n\r\n");
    }
    void malformed()
    {
        QFETCH(QByteArray, head);
        QCOMPARE(parseRequestHead(head).has_value(), false);
    }

    // "Accept" finds "accept: a" before "ACCEPT: b". An absent name gives an empty value, the same
    // as a header sent empty.
    void headerLookupIgnoresCaseAndTakesTheFirst()
    {
        const auto parsed = parseRequestHead("GET / HTTP/1.1\r\naccept: a\r\nACCEPT: b\r\n\r\n");
        QVERIFY(parsed);
        QCOMPARE(parsed->header("Accept"), QByteArray("a"));
        QCOMPARE(parsed->header("Missing"), QByteArray());
    }
};

QTEST_GUILESS_MAIN(RequestHeadTest)
#include "tst_RequestHead.moc"
