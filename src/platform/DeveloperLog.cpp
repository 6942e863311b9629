/*
 * Takes developer log entries and passes them to one process-wide sink, which can be replaced. The
 * default sink maps an entry's numeric level to a Qt message type and writes it to a logging
 * category, if that is switched on. Callers can ask first, through wants, whether a level would be
 * taken.
 */
#include "DeveloperLog.h"

#include <QLoggingCategory>

namespace quorvik::developerLog {

namespace {
// QtFatalMsg as the default severity turns every level off until a rule
// switches the category on.
Q_LOGGING_CATEGORY(lcDeveloperLog, "quorvik.devlog", QtFatalMsg)

QtMsgType messageType(int level)
{
    // Each threshold is the lower end of its band: 1499 is still information, 1500 a warning, and
    // 999 debug output.
    if (level >= 2000)
        return QtCriticalMsg;
    if (level >= 1500)
        return QtWarningMsg;
    if (level >= 1000)
        return QtInfoMsg;
    return QtDebugMsg;
}

void writeToCategory(const DeveloperLogEntry &entry)
{
    const QtMsgType type = messageType(entry.level);
    // Off by default: the text is only built for a category that takes it.
    if (!lcDeveloperLog().isEnabled(type))
        return;
    // The message goes in with the last arg call, so a "%1" inside it stays as written.
    QString text = QStringLiteral("%1 #%2 level %3 %4: %5")
                       .arg(entry.sourceName)
                       .arg(entry.sequenceNumber)
                       .arg(entry.level)
                       .arg(entry.time.toString(Qt::ISODateWithMs), entry.message);
    if (entry.stackTrace)
        text += QStringLiteral("\n    at ") + *entry.stackTrace;

    switch (type) {
    case QtCriticalMsg:
        qCCritical(lcDeveloperLog).noquote() << text;
        break;
    case QtWarningMsg:
        qCWarning(lcDeveloperLog).noquote() << text;
        break;
    case QtInfoMsg:
        qCInfo(lcDeveloperLog).noquote() << text;
        break;
    default:
        qCDebug(lcDeveloperLog).noquote() << text;
    }
}

ReplaceableSink<DeveloperLogEntry> &output()
{
    // Made on first use, so it is ready even for an entry written while other static objects are
    // being set up.
    static ReplaceableSink<DeveloperLogEntry> sink(&writeToCategory);
    return sink;
}
} // namespace

void write(const DeveloperLogEntry &entry)
{
    output().write(entry);
}

bool wants(int level)
{
    // A replaced sink counts as wanting every level, since the category's switch applies only to
    // the default one.
    return output().isReplaced() || lcDeveloperLog().isEnabled(messageType(level));
}

Sink setSink(Sink sink)
{
    return output().replace(std::move(sink));
}

} // namespace quorvik::developerLog
