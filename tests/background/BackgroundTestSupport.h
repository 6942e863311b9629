#pragma once

#include "Await.h"
#include "CampusAnswers.h"
#include "DeveloperLogRecorder.h"
#include "StoredAccount.h"

#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "background/LogManager.h"

#include <QRegularExpression>
#include <QStringList>

namespace quorvik::test {

// The message of a log line without its "[HH:MM:SS] " stamp; a line without
// a stamp of that form comes back unchanged, so that a comparison shows it.
inline QString unstamped(const QString &line)
{
    static const QRegularExpression stamp(QStringLiteral("^\\[\\d\\d:\\d\\d:\\d\\d\\] "));
    const QRegularExpressionMatch match = stamp.match(line);
    return match.hasMatch() ? line.mid(match.capturedLength()) : line;
}

// Collects the lines that logManager writes while it lives.
class LogRecorder
{
public:
    LogRecorder() : m_id(logManager.addListener([this] { m_lines << logManager.getLatestLog(); })) { }
    ~LogRecorder() { logManager.removeListener(m_id); }
    LogRecorder(const LogRecorder &) = delete;
    LogRecorder &operator=(const LogRecorder &) = delete;

    const QStringList &lines() const { return m_lines; }
    QStringList messages() const
    {
        QStringList result;
        for (const QString &line : m_lines)
            result << unstamped(line);
        return result;
    }

private:
    QStringList m_lines;
    LogManager::ListenerId m_id;
};

// Compares messages with expectations, where an expectation ending in "…"
// only fixes the start of its message (the error descriptions are not ours to fix here).
inline bool matchesLines(const QStringList &actual, const QStringList &expected)
{
    if (actual.size() != expected.size())
        return false;
    for (qsizetype i = 0; i < actual.size(); ++i) {
        const QString &want = expected[i];
        const bool prefixOnly = want.endsWith(u'…');
        if (prefixOnly ? !actual[i].startsWith(want.chopped(1)) : actual[i] != want)
            return false;
    }
    return true;
}

} // namespace quorvik::test
