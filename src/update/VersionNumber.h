#pragma once

#include <QString>
#include <QStringList>
#include <QStringView>

#include <compare>
#include <optional>

namespace quorvik {

// A version as the update server publishes it: "1.9.0", "2", "1.9.0.1",
// "1.8.0-beta.2+7". Pieces of the numeric part after the third are dropped.
struct VersionNumber
{
    qint64 major = 0;
    qint64 minor = 0;
    qint64 patch = 0;
    QStringList preRelease; // identifiers, empty for a release
    QString build;          // kept for display only: it never affects ordering
};

// Parses text that has already been trimmed; anything outside the accepted
// form (including surrounding white space) gives no value.
std::optional<VersionNumber> parseVersion(QStringView trimmedText);

// Orders by Semantic Versioning 2.0.0 precedence. Versions that differ only in
// build metadata compare equal.
std::strong_ordering compareVersions(const VersionNumber &a, const VersionNumber &b);

} // namespace quorvik
