#pragma once

#include <QString>

#include <optional>

namespace quorvik::test {

// The account of save number k: the number comes first, so that a value can
// be traced back to its save, and the lengths vary so that a mix of two
// saves, or a cut one, never equals any whole value.
inline QString usernameFor(qint64 k)
{
    return QStringLiteral("user-%1-").arg(k) + QString(int(8 + (k * 37) % 300), QChar(u'a' + int(k % 26)));
}

inline QString passwordFor(qint64 k)
{
    return QStringLiteral("Pw-Canary&#+%1-").arg(k)
        + QString(int(6 + (k * 53) % 400), QChar(u'A' + int(k % 26)));
}

// The k whose value this is, when it is one whole value.
inline std::optional<qint64> saveNumberOf(const QString &value, const QString &prefix,
                                          QString (*valueFor)(qint64))
{
    if (!value.startsWith(prefix))
        return std::nullopt;
    bool ok = false;
    const qint64 k = value.mid(prefix.size()).section(u'-', 0, 0).toLongLong(&ok);
    if (!ok || valueFor(k) != value)
        return std::nullopt;
    return k;
}

} // namespace quorvik::test
