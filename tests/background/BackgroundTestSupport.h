#pragma once

#include "Await.h"
#include "ScriptedServer.h"
#include "StoredAccount.h"

#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "background/LogManager.h"
#include "base/Error.h"
#include "platform/DeveloperLog.h"

#include <QRegularExpression>
#include <QStringList>
#include <QTest>

#include <QCoroTask>

#include <optional>

namespace quorvik::test {

inline const QByteArray loginAccepted = "bv1003({\"result\":1})";
inline const QByteArray loginRefused = "bv1003({\"result\":0})";

inline Answer reply(const QByteArray &body, int status = 200)
{
    return Answer{ScriptedServer::httpReply(status, body)};
}
inline Answer probeOnline()
{
    return reply("Microsoft Connect Test");
}
inline Answer probeOffline()
{
    return reply("<html>gateway portal</html>");
}
inline Answer dropped()
{
    return Answer{{}, std::chrono::milliseconds(0), Answer::Drop};
}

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
    LogRecorder()
        : m_id(logManager.addListener([this] { m_lines << logManager.getLatestLog(); }))
    {
    }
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

// Collects the developer-log entries written while it lives.
class DeveloperLogRecorder
{
public:
    DeveloperLogRecorder()
        : m_previous(developerLog::setSink([this](const DeveloperLogEntry &e) { entries.append(e); }))
    {
    }
    ~DeveloperLogRecorder() { developerLog::setSink(std::move(m_previous)); }
    DeveloperLogRecorder(const DeveloperLogRecorder &) = delete;
    DeveloperLogRecorder &operator=(const DeveloperLogRecorder &) = delete;

    // The entry whose message starts with `prefix`, if any.
    std::optional<DeveloperLogEntry> find(const QString &prefix) const
    {
        for (const DeveloperLogEntry &entry : entries)
            if (entry.message.startsWith(prefix))
                return entry;
        return std::nullopt;
    }

    QList<DeveloperLogEntry> entries;

private:
    developerLog::Sink m_previous;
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

// Runs a task to its end and gives the description of the Error it threw, or
// nullopt when it ended normally.
template<typename T>
std::optional<QString> awaitError(QCoro::Task<T> task, int limitMs = 10000)
{
    bool done = false;
    std::optional<QString> error;
    [](QCoro::Task<T> t, bool &finished, std::optional<QString> &failure) -> QCoro::Task<void> {
        try {
            co_await std::move(t);
        } catch (const Error &e) {
            failure = e.description();
        }
        finished = true;
    }(std::move(task), done, error);
    if (!QTest::qWaitFor([&] { return done; }, limitMs))
        qFatal("task did not end within %d ms", limitMs);
    return error;
}

} // namespace quorvik::test
