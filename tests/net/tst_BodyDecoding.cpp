/*
 * Checks, by tables of rows, how a Content-Type value is split into type, subtype and parameters,
 * how it then decides the decoding of a body, and which characters count as white space at the
 * ends of a text. Each _data slot fills the table that the slot of the same name runs through row
 * by row. Malformed values go through both the parser and the decoder: the first must give nothing
 * and the second must throw. The rows share no state, so they can be added or reordered freely.
 */
#include "net/BodyDecoding.h"
#include "base/Error.h"
#include "base/WhiteSpace.h"

#include <QTest>

using namespace quorvik;
using namespace quorvik::net;

using OptionalBytes = std::optional<QByteArray>;
// A cell of this type can tell a missing header (null) from one that is present but empty, which
// decode differently.
Q_DECLARE_METATYPE(OptionalBytes)
using OptionalText = std::optional<QString>;
Q_DECLARE_METATYPE(OptionalText)

class TestBodyDecoding : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parsesMediaTypes_data();
    void parsesMediaTypes();
    void rejectsMalformedMediaTypes_data();
    void rejectsMalformedMediaTypes();
    void decodesByContentType_data();
    void decodesByContentType();
    void trimsWhiteSpace_data();
    void trimsWhiteSpace();
};

void TestBodyDecoding::parsesMediaTypes_data()
{
    QTest::addColumn<QByteArray>("value");
    QTest::addColumn<QByteArray>("type");
    QTest::addColumn<QByteArray>("subtype");
    QTest::addColumn<QByteArray>("parameters"); // name=value pairs joined by "|"

    QTest::newRow("bare") << QByteArray("text/plain") << QByteArray("text") << QByteArray("plain")
                          << QByteArray();
    QTest::newRow("case folded") << QByteArray("Text/HTML; CharSet=UTF-8") << QByteArray("text")
                                 << QByteArray("html") << QByteArray("charset=UTF-8");
    QTest::newRow("white space") << QByteArray(" \ttext/plain \t; \tcharset=x ;a=b \t") << QByteArray("text")
                                 << QByteArray("plain") << QByteArray("charset=x|a=b");
    QTest::newRow("quoted") << QByteArray("text/plain; charset=\"utf-8\"; q=\"a \\\"b\\\\ c;d\"")
                            << QByteArray("text") << QByteArray("plain")
                            << QByteArray("charset=utf-8|q=a \"b\\ c;d");
    QTest::newRow("empty quoted") << QByteArray("a/b;x=\"\"") << QByteArray("a") << QByteArray("b")
                                  << QByteArray("x=");
    QTest::newRow("token chars") << QByteArray("application/vnd.x+json;p=!#$%&'*+-.^_`|~09")
                                 << QByteArray("application") << QByteArray("vnd.x+json")
                                 << QByteArray("p=!#$%&'*+-.^_`|~09");
}

void TestBodyDecoding::parsesMediaTypes()
{
    QFETCH(QByteArray, value);
    QFETCH(QByteArray, type);
    QFETCH(QByteArray, subtype);
    QFETCH(QByteArray, parameters);

    const std::optional<MediaType> media = parseMediaType(value);
    QVERIFY(media);
    QCOMPARE(media->type, type);
    QCOMPARE(media->subtype, subtype);
    // Joining the pairs keeps their order and any repeated name, so both are compared along with
    // the values.
    QByteArrayList pairs;
    for (const MediaType::Parameter &p : media->parameters)
        pairs << p.name + '=' + p.value;
    QCOMPARE(pairs.join('|'), parameters);
}

void TestBodyDecoding::rejectsMalformedMediaTypes_data()
{
    QTest::addColumn<QByteArray>("value");
    // White space is allowed around ";" but not around "/" or "=", and each ";" must be followed
    // by a complete parameter. The last two rows hold a byte outside ASCII in the type and a
    // control character inside quotes.
    for (const char *value : {"",
                              " ",
                              "text",
                              "text/",
                              "/plain",
                              "text /plain",
                              "text/ plain",
                              "text/plain;",
                              "text/plain; ",
                              "text/plain;charset",
                              "text/plain;charset=",
                              "text/plain;charset =utf-8",
                              "text/plain;charset= utf-8",
                              "text/plain;charset=\"utf-8",
                              "text/plain charset=utf-8",
                              "text/plain;;a=b",
                              "text/plain;a=b c",
                              "text/plain,text/html",
                              "t\xc3\xa9xt/plain",
                              "text/plain;a=\"\x01\""})
        QTest::newRow(value) << QByteArray(value);
}

void TestBodyDecoding::rejectsMalformedMediaTypes()
{
    QFETCH(QByteArray, value);
    QVERIFY(!parseMediaType(value));
    // A malformed header is an error even for the harmless body "x"; there is no fallback to a
    // default charset.
    QVERIFY_THROWS_EXCEPTION(Error, decodeBody(value, "x"));
}

void TestBodyDecoding::decodesByContentType_data()
{
    QTest::addColumn<OptionalBytes>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<OptionalText>("text"); // empty: an error is expected

    // Null stands for an expected error. An expected empty text is a QString() inside the
    // optional, as in the "empty body" row.
    const OptionalText failure;
    const QByteArray euro("\xe2\x82\xac"); // U+20AC in UTF-8
    const OptionalText euroText(QStringLiteral("\u20ac"));
    const OptionalText euroAsLatin1(QString::fromLatin1(euro));
    const QByteArray high("caf\xe9"); // "café" in Latin-1
    const OptionalText cafe(QString::fromLatin1(high));
    auto row = [](const char *name, OptionalBytes contentType, QByteArray body, OptionalText text) {
        QTest::newRow(name) << contentType << body << text;
    };

    // Without a header each byte becomes one character, so the three bytes of the euro sign give
    // three Latin-1 characters.
    row("no header", std::nullopt, euro, euroAsLatin1);
    row("utf-8", "text/plain; charset=utf-8", euro, euroText);
    row("UTF-8 quoted", "text/plain;charset=\"UTF-8\"", euro, euroText);
    row("csUTF8", "text/html; CHARSET=csutf8", euro, euroText);
    row("utf-8 keeps BOM", "text/plain;charset=utf-8", "\xef\xbb\xbfok", QStringLiteral("\ufeffok"));
    row("utf-8 invalid byte", "text/plain; charset=utf-8", high, failure);
    // Two of the three bytes of the euro sign: a sequence cut off at the end is an error, not a
    // replacement character.
    row("utf-8 truncated", "text/plain; charset=utf-8", euro.left(2), failure);
    // C0 AF is a two-byte spelling of "/", which UTF-8 forbids because one byte is enough.
    row("utf-8 overlong", "text/plain; charset=utf-8", "\xc0\xaf", failure);
    row("utf-8 surrogate", "text/plain; charset=utf-8", "\xed\xa0\x80", failure);
    // A charset name that is not recognised falls back to Latin-1 instead of failing; the "gbk"
    // row relies on the same rule.
    row("utf8 is not a name", "text/plain; charset=utf8", euro, euroAsLatin1);
    row("json", "application/json", euro, euroText);
    row("JSON upper case", "Application/JSON ", euro, euroText);
    row("json invalid", "application/json", high, failure);
    // An explicit charset wins over the UTF-8 that JSON gets by default.
    row("json with latin1", "application/json; charset=iso-8859-1", high, cafe);
    row("javascript", "application/javascript", euro, euroAsLatin1);
    row("gbk", "text/html; charset=gbk", high, cafe);
    row("latin1 alias", "text/plain; charset=IBM819", high, cafe);
    row("iso-ir-100", "text/plain; charset=iso-ir-100", high, cafe);
    row("us-ascii", "text/plain; charset=US-ASCII", "ok\x7f", QStringLiteral("ok\x7f"));
    // ASCII is recognised and therefore strict: E9 is above 7F and fails, where an unknown charset
    // would have let it through as Latin-1.
    row("us-ascii high byte", "text/plain; charset=us-ascii", high, failure);
    row("ascii", "text/plain; charset=ascii", high, failure);
    row("ANSI alias", "text/plain; charset=ansi_x3.4-1968", high, failure);
    row("us", "text/plain; charset=us", high, failure);
    row("first charset decides", "text/plain; charset=gbk; charset=utf-8", euro, euroAsLatin1);
    row("trailing semicolon", "text/plain; charset=utf-8;", "x", failure);
    row("empty header", "", "x", failure);
    row("empty body", "text/plain; charset=utf-8", {}, QString());
}

void TestBodyDecoding::decodesByContentType()
{
    QFETCH(OptionalBytes, contentType);
    QFETCH(QByteArray, body);
    QFETCH(OptionalText, text);

    // The null text has to be handled first, since the comparison below dereferences it.
    if (!text) {
        QVERIFY_THROWS_EXCEPTION(Error, decodeBody(contentType, body));
        return;
    }
    QCOMPARE(decodeBody(contentType, body), *text);
}

void TestBodyDecoding::trimsWhiteSpace_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("trimmed");

    QTest::newRow("line break") << QStringLiteral("Microsoft Connect Test\r\n")
                                << QStringLiteral("Microsoft Connect Test");
    // Byte order marks and spaces may be mixed at either end; the space between "a" and "b" stays.
    QTest::newRow("BOM and ideographic space")
        << QStringLiteral("\ufeff\u3000 a b\u3000\ufeff") << QStringLiteral("a b");
    QTest::newRow("every kind") << QStringLiteral(
        "\t\n\v\f\r \u0085\u00a0\u1680\u2000\u2005\u200a\u2028\u2029"
        "\u202f\u205fx\u3000") << QStringLiteral("x");
    // The zero width space and the Mongolian vowel separator are invisible but stay, so trimming
    // by look alone would break this row.
    QTest::newRow("not white space") << QStringLiteral("\u200bx\u180e") << QStringLiteral("\u200bx\u180e");
    QTest::newRow("all blank") << QStringLiteral(" \ufeff ") << QString();
}

void TestBodyDecoding::trimsWhiteSpace()
{
    QFETCH(QString, text);
    QFETCH(QString, trimmed);
    QCOMPARE(trimWhiteSpace(text), trimmed);
}

QTEST_GUILESS_MAIN(TestBodyDecoding)
#include "tst_BodyDecoding.moc"
