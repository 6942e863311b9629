#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

namespace quorvik {

// The background mode's log. Each line goes into a short history stamped with
// the local time of day, to the developer log with its level, and, for
// warnings and errors, to the console. Listeners hear of every new line.
class LogManager
{
public:
    using Clock = std::function<QDateTime()>;
    using Listener = std::function<void()>;
    using ListenerId = quint64;

    static constexpr qsizetype maxLines = 100;

    // The process uses the one instance, `logManager`; a separate instance
    // with a clock of its own is for tests.
    explicit LogManager(Clock clock = &QDateTime::currentDateTime);
    LogManager(const LogManager &) = delete;
    LogManager &operator=(const LogManager &) = delete;

    static LogManager &_instance();

    void log(const QString &message);
    void logWarning(const QString &message);
    void logError(const QString &message, std::optional<QString> stackTrace = std::nullopt);

    // The newest line of the history, "" when it is empty.
    QString getLatestLog() const;
    // Oldest first.
    const QStringList &lines() const { return _logs; }

    ListenerId addListener(Listener listener);
    void removeListener(ListenerId id);

private:
    void _logMessage(const QString &message, const QString &levelName,
                     std::optional<QString> stackTrace = std::nullopt);
    static int _getLogLevel(const QString &levelName);
    void notifyListeners();

    Clock m_clock;
    QStringList _logs;
    QList<std::pair<ListenerId, Listener>> m_listeners;
    ListenerId m_nextListenerId = 1;
};

inline LogManager &logManager = LogManager::_instance();

} // namespace quorvik
