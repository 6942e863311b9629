/*
 * Tests the version parser and the comparison with text input. One test is driven by a table: a
 * row must either fail to parse, or give three stated numbers and a stated order against the fixed
 * reference, checked in both directions. The other test takes a list in ascending order and
 * compares its entries pairwise, so the positions give the expected result. Both use one helper
 * that parses two texts and reduces their order to -1, 0 or 1.
 */
#include "update/VersionNumber.h"

#include <QTest>

using namespace Qt::StringLiterals;

using quorvik::VersionNumber;

namespace {

// The version every row is compared with: a fixed one, so that the table
// holds whatever version is being built.
const QString reference = u"1.8.0"_s;

// -2 stands for "malformed"; otherwise the sign of the comparison with the reference.
constexpr int Malformed = -2;

int signOf(std::strong_ordering o)
{
    return o < 0 ? -1 : (o > 0 ? 1 : 0);
}

// The sign of comparing two versions, or nothing when one does not parse.
std::optional<int> comparison(const QString &a, const QString &b)
{
    const auto first = quorvik::parseVersion(a);
    const auto second = quorvik::parseVersion(b);
    // A failed parse gives nothing rather than a number, so it can't be mistaken for "equal".
    if (!first || !second)
        return std::nullopt;
    return signOf(quorvik::compareVersions(*first, *second));
}

} // namespace

class VersionNumberTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void parseAndCompareWithReference_data();
    void parseAndCompareWithReference();
    void preReleasePrecedenceChain();
};

void VersionNumberTest::parseAndCompareWithReference_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("versusReference");
    QTest::addColumn<qint64>("major");
    QTest::addColumn<qint64>("minor");
    QTest::addColumn<qint64>("patch");

    // The largest qint64, 2^63 - 1. The row "overflows 64 bits" uses the next number up.
    const qint64 big = Q_INT64_C(9223372036854775807);
    // The streamed values must match the columns in order and type. The numbers default to 0
    // because malformed rows never reach the checks that read them.
    auto row = [](const char *name, const QString &text, int versus, qint64 ma = 0, qint64 mi = 0,
                  qint64 pa = 0) { QTest::newRow(name) << text << versus << ma << mi << pa; };

    row("same", u"1.8.0"_s, 0, 1, 8, 0);
    row("missing patch", u"1.8"_s, 0, 1, 8, 0);
    row("pre-release below release", u"1.8.0-beta.2"_s, -1, 1, 8, 0);
    row("build metadata ignored", u"1.8.0+7"_s, 0, 1, 8, 0);
    row("pre-release and build", u"1.8.0-rc.1+build.5"_s, -1, 1, 8, 0);
    row("major only", u"2"_s, 1, 2, 0, 0);
    row("patch newer", u"1.8.1"_s, 1, 1, 8, 1);
    // As text "1.10.0" sorts before "1.8.0", since '1' is below '8'. As numbers 10 is above 8, so
    // 1 is expected.
    row("numbers, not text", u"1.10.0"_s, 1, 1, 10, 0);
    row("older", u"1.7.99"_s, -1, 1, 7, 99);
    row("fourth piece ignored", u"1.9.0.1"_s, 1, 1, 9, 0);
    row("fourth piece on the reference", u"1.8.0.5"_s, 0, 1, 8, 0);
    // An empty piece is accepted only after the patch: "1.8.0." parses, while "1.8." and "1." are
    // malformed further down.
    row("empty fourth piece ignored", u"1.8.0."_s, 0, 1, 8, 0);
    row("empty fifth piece ignored", u"1.8.0.1."_s, 0, 1, 8, 0);
    row("leading zeros", u"01.08.000"_s, 0, 1, 8, 0);
    // 4294967296 is 2^32. Cut to 32 bits the minor would become 0, and the version would look
    // older than 1.8.0.
    row("beyond 32 bits", u"1.4294967296.0"_s, 1, 1, Q_INT64_C(4294967296), 0);
    row("largest 64-bit", u"9223372036854775807.0.9223372036854775807"_s, 1, big, 0, big);
    // The value sets the limit, not the digit count: this text has 22 digits but still fits.
    row("largest 64-bit with leading zeros", u"0009223372036854775807"_s, 1, big, 0, 0);
    row("pre-release of a newer version", u"1.9.0-alpha"_s, 1, 1, 9, 0);
    // Only the first hyphen starts the pre-release, which here is "rc-1.x-y".
    row("hyphen inside pre-release", u"1.8.0-rc-1.x-y"_s, -1, 1, 8, 0);
    row("empty build identifiers allowed", u"1.9+a..b"_s, 1, 1, 9, 0);

    row("empty", QString(), Malformed);
    row("leading v", u"v1.9"_s, Malformed);
    row("two dots in a row", u"1..9"_s, Malformed);
    row("trailing word", u"1.9 beta"_s, Malformed);
    row("surrounding blank", u" 1.9.0"_s, Malformed);
    row("empty minor", u"1."_s, Malformed);
    row("empty patch", u"1.8."_s, Malformed);
    row("leading dot", u".8.0"_s, Malformed);
    row("only dots", u"..."_s, Malformed);
    row("overflows 64 bits", u"9223372036854775808.0.0"_s, Malformed);
    row("overflows 64 bits in patch", u"1.8.99999999999999999999"_s, Malformed);
    row("non-ASCII digit", u"1.\u0669.0"_s, Malformed);
    row("fullwidth digit", u"\uFF11.8.0"_s, Malformed);
    row("empty pre-release", u"1.8.0-"_s, Malformed);
    row("empty build", u"1.8.0+"_s, Malformed);
    row("empty pre-release identifier", u"1.8.0-beta..2"_s, Malformed);
    row("pre-release ends in dot", u"1.8.0-beta."_s, Malformed);
    row("no numeric part", u"-beta"_s, Malformed);
    // Valid, unlike its neighbours: the plus comes first, so "-beta" belongs to the build and the
    // result is equal, not older.
    row("hyphen in build is build", u"1.8.0+7-beta"_s, 0, 1, 8, 0);
    row("plus inside build", u"1.8.0+7+8"_s, Malformed);
    row("underscore", u"1.8.0-beta_2"_s, Malformed);
    row("non-ASCII letter", u"1.8.0-b\u00E9ta"_s, Malformed);
}

void VersionNumberTest::parseAndCompareWithReference()
{
    QFETCH(QString, text);
    QFETCH(int, versusReference);

    const std::optional<VersionNumber> version = quorvik::parseVersion(text);
    // Malformed lies outside -1 to 1, so it can't clash with a real sign. The return keeps the
    // lines below from reading an empty optional.
    if (versusReference == Malformed) {
        QVERIFY(!version.has_value());
        return;
    }
    QVERIFY(version.has_value());
    QTEST(version->major, "major");
    QTEST(version->minor, "minor");
    QTEST(version->patch, "patch");
    QCOMPARE(comparison(text, reference), std::optional<int>(versusReference));
    // Swapping the sides must flip the sign; for equal versions -0 is still 0.
    QCOMPARE(comparison(reference, text), std::optional<int>(-versusReference));
}

// The ordering example of Semantic Versioning 2.0.0, plus numeric
// identifiers longer than 64 bits and build metadata that must not matter.
void VersionNumberTest::preReleasePrecedenceChain()
{
    // A longer pre-release beats its own prefix (alpha before alpha.1), and numeric identifiers
    // rank below those with letters (beta.2 before beta.x). The two long numbers have 20 and 21
    // digits; as text the 21-digit one would wrongly come first.
    const QStringList ascending = {
        u"1.0.0-alpha"_s,
        u"1.0.0-alpha.1"_s,
        u"1.0.0-alpha.beta"_s,
        u"1.0.0-beta"_s,
        u"1.0.0-beta.2"_s,
        u"1.0.0-beta.11"_s,
        u"1.0.0-beta.99999999999999999999"_s,
        u"1.0.0-beta.100000000000000000000"_s,
        u"1.0.0-beta.x"_s,
        u"1.0.0-rc.1"_s,
        u"1.0.0"_s,
        u"1.0.1-0"_s,
        u"1.0.1"_s,
    };
    // Compares all 13 x 13 pairs, including each entry with itself, so a comparison that is right
    // only for neighbours or in one direction fails.
    for (qsizetype i = 0; i < ascending.size(); ++i) {
        for (qsizetype j = 0; j < ascending.size(); ++j) {
            const int expected = i < j ? -1 : (i > j ? 1 : 0);
            const std::optional<int> actual = comparison(ascending[i], ascending[j]);
            // Must come before *actual is read: QVERIFY2 leaves the test when either text did not
            // parse.
            QVERIFY2(actual, qPrintable(ascending[i] + u" or "_s + ascending[j]));
            if (*actual != expected)
                QFAIL(qPrintable(u"%1 vs %2: got %3, expected %4"_s.arg(ascending[i], ascending[j])
                                     .arg(*actual)
                                     .arg(expected)));
        }
    }
    QCOMPARE(comparison(u"1.0.0-rc.1+a"_s, u"1.0.0-rc.1+b"_s), std::optional<int>(0));
    // Numeric identifiers compare by value, so "01" equals "1".
    QCOMPARE(comparison(u"1.0.0-beta.01"_s, u"1.0.0-beta.1"_s), std::optional<int>(0));
}

QTEST_GUILESS_MAIN(VersionNumberTest)
#include "tst_VersionNumber.moc"
