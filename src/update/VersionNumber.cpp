/*
 * Parses version texts and orders the results. parseVersion() cuts the text into numeric part,
 * pre-release and build metadata, checks each and fills a VersionNumber. compareVersions() goes
 * through the three numbers first and then the pre-release identifiers, stopping at the first
 * difference.
 */
#include "update/VersionNumber.h"

#include <algorithm>
#include <limits>

namespace quorvik {

namespace {

// QChar::isDigit() would also accept digits of other scripts, for which the subtraction of '0' in
// parseNumber() gives wrong values.
bool isAsciiDigit(QChar c)
{
    return c.unicode() >= u'0' && c.unicode() <= u'9';
}

bool isAsciiLetter(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z');
}

// The characters allowed in a pre-release or in build metadata.
bool isIdentifierChar(QChar c)
{
    return isAsciiDigit(c) || isAsciiLetter(c) || c == u'-' || c == u'.';
}

// Gives true for empty text, so parseNumber() tests for that itself and parseVersion() refuses
// empty pre-release identifiers.
bool isAllDigits(QStringView text)
{
    for (QChar c : text) {
        if (!isAsciiDigit(c))
            return false;
    }
    return true;
}

// A non-empty run of ASCII digits (leading zeros allowed) that fits qint64.
std::optional<qint64> parseNumber(QStringView piece)
{
    if (piece.isEmpty() || !isAllDigits(piece))
        return std::nullopt;
    qint64 value = 0;
    constexpr qint64 max = std::numeric_limits<qint64>::max();
    for (QChar c : piece) {
        const int digit = c.unicode() - u'0';
        // Tests before multiplying, since signed overflow is undefined. With value
        // 922337203685477580 a digit 7 still fits and gives exactly the maximum, while a digit 8
        // is refused.
        if (value > (max - digit) / 10)
            return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// Numeric identifiers of any length compare by value without overflowing.
std::strong_ordering compareNumericIdentifiers(QStringView a, QStringView b)
{
    // One digit is kept, so "000" becomes "0" and not empty text.
    while (a.size() > 1 && a.front() == u'0')
        a = a.sliced(1);
    while (b.size() > 1 && b.front() == u'0')
        b = b.sliced(1);
    // Without leading zeros the longer number is the larger one: "007" becomes "7" and ranks below
    // "10". At equal length, text order is number order.
    if (a.size() != b.size())
        return a.size() <=> b.size();
    return a.compare(b) <=> 0;
}

std::strong_ordering compareIdentifiers(QStringView a, QStringView b)
{
    const bool aNumeric = isAllDigits(a);
    const bool bNumeric = isAllDigits(b);
    if (aNumeric && bNumeric)
        return compareNumericIdentifiers(a, b);
    // A numeric identifier ranks below one with letters or hyphens, so alpha.1 comes before
    // alpha.beta.
    if (aNumeric != bNumeric)
        return aNumeric ? std::strong_ordering::less : std::strong_ordering::greater;
    // Both hold only ASCII, so comparing UTF-16 code units is ASCII order.
    return a.compare(b, Qt::CaseSensitive) <=> 0;
}

} // namespace

std::optional<VersionNumber> parseVersion(QStringView trimmedText)
{
    qsizetype end = 0;
    while (end < trimmedText.size() && (isAsciiDigit(trimmedText[end]) || trimmedText[end] == u'.'))
        ++end;
    const QStringView numeric = trimmedText.first(end);
    QStringView rest = trimmedText.sliced(end);
    if (numeric.isEmpty())
        return std::nullopt;

    QStringView preRelease;
    QStringView build;
    bool hasPreRelease = false;
    bool hasBuild = false;
    auto takeIdentifierRun = [&rest]() {
        qsizetype n = 0;
        while (n < rest.size() && isIdentifierChar(rest[n]))
            ++n;
        const QStringView run = rest.first(n);
        rest = rest.sliced(n);
        return run;
    };
    // The pre-release must be taken before the build. In "1.8.0-beta.2+7" the run stops at '+',
    // leaving "beta.2" and then "7". In "1.0+7-x" the hyphen belongs to the build, as it is an
    // identifier character.
    if (rest.startsWith(u'-')) {
        rest = rest.sliced(1);
        preRelease = takeIdentifierRun();
        hasPreRelease = true;
    }
    if (rest.startsWith(u'+')) {
        rest = rest.sliced(1);
        build = takeIdentifierRun();
        hasBuild = true;
    }
    // Text left over means a character outside the form, and a '-' or '+' with nothing after it is
    // refused too.
    if (!rest.isEmpty() || (hasPreRelease && preRelease.isEmpty()) || (hasBuild && build.isEmpty()))
        return std::nullopt;

    VersionNumber version;
    qint64 *const fields[] = {&version.major, &version.minor, &version.patch};
    int index = 0;
    for (QStringView piece : numeric.tokenize(u'.')) {
        if (index == 3)
            break;
        const std::optional<qint64> value = parseNumber(piece);
        if (!value)
            return std::nullopt;
        *fields[index++] = *value;
    }

    if (hasPreRelease) {
        for (QStringView identifier : preRelease.tokenize(u'.')) {
            if (identifier.isEmpty())
                return std::nullopt;
            version.preRelease.append(identifier.toString());
        }
    }
    version.build = build.toString();
    return version;
}

std::strong_ordering compareVersions(const VersionNumber &a, const VersionNumber &b)
{
    if (auto c = a.major <=> b.major; c != 0)
        return c;
    if (auto c = a.minor <=> b.minor; c != 0)
        return c;
    if (auto c = a.patch <=> b.patch; c != 0)
        return c;
    // A release ranks above any of its pre-releases.
    if (a.preRelease.isEmpty() || b.preRelease.isEmpty())
        return a.preRelease.isEmpty() <=> b.preRelease.isEmpty();
    // When the shared identifiers are equal, the longer list ranks higher: beta against beta.2
    // compares one pair, then 1 with 2 for the sizes, and gives less.
    const qsizetype common = std::min(a.preRelease.size(), b.preRelease.size());
    for (qsizetype i = 0; i < common; ++i) {
        if (auto c = compareIdentifiers(a.preRelease[i], b.preRelease[i]); c != 0)
            return c;
    }
    return a.preRelease.size() <=> b.preRelease.size();
}

} // namespace quorvik
