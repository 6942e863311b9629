// Version texts: whatever parses writes back in canonical form and parses to
// the same version; the ordering is a total order that ignores build
// metadata.
//
// Input: up to three versions separated by newlines, as UTF-8.
#include "FuzzCheck.h"

#include "update/VersionNumber.h"

#include <cstddef>
#include <cstdint>

using namespace quorvik;

namespace {

// Leaves out the separator along with an empty part: 1, 2, 3 with preRelease "rc", "1" and build
// "5" gives "1.2.3-rc.1+5", and without both just "1.2.3".
QString canonical(const VersionNumber &v)
{
    QString text = QStringLiteral("%1.%2.%3").arg(v.major).arg(v.minor).arg(v.patch);
    if (!v.preRelease.isEmpty())
        text += QStringLiteral("-") + v.preRelease.join(u'.');
    if (!v.build.isEmpty())
        text += QStringLiteral("+") + v.build;
    return text;
}

bool sameFields(const VersionNumber &a, const VersionNumber &b)
{
    return a.major == b.major && a.minor == b.minor && a.patch == b.patch && a.preRelease == b.preRelease
        && a.build == b.build;
}

// Comparing 0 with an ordering swaps its sides: less becomes greater, and equal stays equal.
std::strong_ordering reversed(std::strong_ordering order)
{
    return 0 <=> order;
}

void checkOne(const QString &text, const VersionNumber &v)
{
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        // fromUtf8 puts U+FFFD in place of malformed bytes, so a parser that accepted such text
        // would fail here too.
        FUZZ_CHECK((u >= u'0' && u <= u'9') || (u >= u'a' && u <= u'z') || (u >= u'A' && u <= u'Z')
                   || u == u'.' || u == u'-' || u == u'+');
    }
    FUZZ_CHECK(v.major >= 0 && v.minor >= 0 && v.patch >= 0);
    const std::optional<VersionNumber> again = parseVersion(canonical(v));
    // Compares field by field because compareVersions would not notice a lost build.
    FUZZ_CHECK(again && sameFields(*again, v));
    FUZZ_CHECK(compareVersions(v, v) == std::strong_ordering::equal);

    VersionNumber otherBuild = v;
    // Switches between empty and non-empty, so the copy's build is sure to differ: "abc" becomes
    // "", and "" becomes "1".
    otherBuild.build = v.build.isEmpty() ? QStringLiteral("1") : QString();
    FUZZ_CHECK(compareVersions(v, otherBuild) == std::strong_ordering::equal);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QString input = QString::fromUtf8(reinterpret_cast<const char *>(data), qsizetype(size));
    const QStringList texts = input.split(u'\n');
    QList<VersionNumber> versions;
    for (qsizetype i = 0; i < texts.size() && i < 3; ++i) {
        // Texts that do not parse are skipped, so versions may hold fewer entries than there were
        // lines.
        if (const std::optional<VersionNumber> v = parseVersion(texts[i])) {
            checkOne(texts[i], *v);
            versions.append(*v);
        }
    }
    // Pairs each version with itself as well, where only equal can match its own reverse.
    for (const VersionNumber &a : versions)
        for (const VersionNumber &b : versions)
            FUZZ_CHECK(compareVersions(a, b) == reversed(compareVersions(b, a)));
    // Transitivity needs three versions and is tested in input order only; 3.0.0, 2.0.0, 1.0.0
    // fails the condition and checks nothing.
    if (versions.size() == 3) {
        const VersionNumber &a = versions[0], &b = versions[1], &c = versions[2];
        if (compareVersions(a, b) <= 0 && compareVersions(b, c) <= 0)
            FUZZ_CHECK(compareVersions(a, c) <= 0);
    }
    return 0;
}
