/*
 * Turns each message into a stamped line and takes it along one path: history, listeners,
 * developer log, then the console for warnings and errors. The public logging calls differ only in
 * the prefix and level name they hand to that path. The history is updated before the listeners
 * run, so a listener that asks for the latest line gets the new one. Nothing here takes a lock, so
 * calls from several threads must not overlap.
 */
#include "LogManager.h"

#include "base/Console.h"
#include "base/TimeText.h"
#include "platform/DeveloperLog.h"

#include <QLoggingCategory>

#include <exception>

namespace quorvik {

namespace {
Q_LOGGING_CATEGORY(lcLogManager, "quorvik.logmanager")

const QString sourceName = QStringLiteral("Quorvik");
} // namespace

LogManager::LogManager(Clock clock) : m_clock(std::move(clock)) { }

LogManager &LogManager::_instance()
{
    static LogManager instance;
    return instance;
}

void LogManager::log(const QString &message)
{
    _logMessage(message, QStringLiteral("info"));
}

void LogManager::logWarning(const QString &message)
{
    _logMessage(QStringLiteral("[WARNING] ") + message, QStringLiteral("warning"));
}

void LogManager::logError(const QString &message, std::optional<QString> stackTrace)
{
    _logMessage(QStringLiteral("[ERROR] ") + message, QStringLiteral("error"), std::move(stackTrace));
}

QString LogManager::getLatestLog() const
{
    return _logs.isEmpty() ? QString() : _logs.last();
}

LogManager::ListenerId LogManager::addListener(Listener listener)
{
    // Ids count up and are not reused, so removing with an old id cannot hit a later listener.
    const ListenerId id = m_nextListenerId++;
    m_listeners.append({id, std::move(listener)});
    return id;
}

void LogManager::removeListener(ListenerId id)
{
    m_listeners.removeIf([id](const auto &entry) { return entry.first == id; });
}

void LogManager::_logMessage(const QString &message, const QString &levelName,
                             std::optional<QString> stackTrace)
{
    QString line;
    // Brackets and space take three of the eleven, leaving eight for the time; a longer stamp
    // would only cost a reallocation.
    line.reserve(11 + message.size());
    line += u'[';
    line += clockTimeText(m_clock().time());
    line += u"] ";
    line += message;
    _logs.append(line);
    // Each call adds one line, so dropping one is enough: the 101st pushes out the oldest and
    // leaves 100.
    if (_logs.size() > maxLines)
        _logs.removeFirst();

    // A listener that logs comes back into this method and is called again, so it must limit
    // itself.
    notifyListeners();

    const int level = _getLogLevel(levelName);
    if (developerLog::wants(level)) // its time is a second reading of the clock
        developerLog::write(
            {message, level, int(_logs.size()), m_clock(), sourceName, std::move(stackTrace)});

    if (levelName == QLatin1String("error") || levelName == QLatin1String("warning"))
        console::writeLine(line);
}

int LogManager::_getLogLevel(const QString &levelName)
{
    if (levelName == QLatin1String("error"))
        return 2000;
    if (levelName == QLatin1String("warning"))
        return 1500;
    if (levelName == QLatin1String("debug"))
        return 500;
    // "info" and any unknown name end up here.
    return 1000;
}

void LogManager::notifyListeners()
{
    // A copy: a listener may add or remove listeners.
    const auto listeners = m_listeners;
    for (const auto &[id, listener] : listeners) {
        // Caught per listener, so one that throws neither stops the others nor breaks the log
        // call.
        try {
            listener();
        } catch (const std::exception &error) {
            qCWarning(lcLogManager, "日志监听器出错: %s", error.what());
        } catch (...) {
            qCWarning(lcLogManager, "日志监听器出错");
        }
    }
}

} // namespace quorvik
