// What the network settings take as an address: host[:port] with the host a
// name, a dotted IPv4 address as written or a bracketed IPv6 literal.
#include "base/NetworkNames.h"

#include <QTest>

using namespace quorvik;

class NetworkNamesTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostAndPort_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("valid");
        const auto good = [](const char *text) { QTest::newRow(text) << QString::fromUtf8(text) << true; };
        const auto bad = [](const char *text) { QTest::newRow(text) << QString::fromUtf8(text) << false; };
        good("192.0.2.55");
        good("192.0.2.1:8080");
        good("0.0.0.0");
        good("localhost");
        good("gw-1.campus.example:65535");
        good("[::1]");
        good("[2001:db8::1]:81");
        good("[::ffff:192.0.2.1]");
        good("[fe80::1%25eth0]");
        bad("");
        bad("a b");
        bad("127.0.0.1/x");
        bad("u@host");
        bad("host:");
        bad("host:0");
        bad("host:65536");
        bad("::1");
        bad("[::1");
        bad("[v7.abc]");
        // Forms an address parser reads as another address than written.
        bad("0300.0.2.1"); // octal: 192.0.2.1
        bad("192.0.2.055");
        bad("0177.0.0.1:80");
        bad("127.1");
        bad("8080");
        bad("1:2");
        // Digits and dots that make no address.
        bad("256.1.1.1");
        bad("1.2.3.4.5");
    }
    void hostAndPort()
    {
        QFETCH(QString, value);
        QFETCH(bool, valid);
        QCOMPARE(isValidHostAndPort(value), valid);
    }
};

QTEST_GUILESS_MAIN(NetworkNamesTest)
#include "tst_NetworkNames.moc"
