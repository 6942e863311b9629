#include "DeveloperLog.h"

#include <QLoggingCategory>

namespace quorvik::developerLog {

namespace {
// QtFatalMsg as the default severity turns every level off until a rule
// switches the category on.
Q_LOGGING_CATEGORY(lcDeveloperLog, "quorvik.devlog", QtFatalMsg)

void writeToCategory(const DeveloperLogEntry &entry)
{
    QString text = QStringLiteral("%1 #%2 level %3 %4: %5")
                       .arg(entry.sourceName)
                       .arg(entry.sequenceNumber)
                       .arg(entry.level)
                       .arg(entry.time.toString(Qt::ISODateWithMs), entry.message);
    if (entry.stackTrace)
        text += QStringLiteral("\n    at ") + *entry.stackTrace;

    if (entry.level >= 2000)
        qCCritical(lcDeveloperLog).noquote() << text;
    else if (entry.level >= 1500)
        qCWarning(lcDeveloperLog).noquote() << text;
    else if (entry.level >= 1000)
        qCInfo(lcDeveloperLog).noquote() << text;
    else
        qCDebug(lcDeveloperLog).noquote() << text;
}

ReplaceableSink<DeveloperLogEntry> &output()
{
    static ReplaceableSink<DeveloperLogEntry> sink(&writeToCategory);
    return sink;
}
} // namespace

void write(const DeveloperLogEntry &entry)
{
    output().write(entry);
}

Sink setSink(Sink sink)
{
    return output().replace(std::move(sink));
}

} // namespace quorvik::developerLog
