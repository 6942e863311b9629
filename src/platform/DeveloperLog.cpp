#include "DeveloperLog.h"

#include <QLoggingCategory>

namespace quorvik::developerLog {

namespace {
// QtFatalMsg as the default severity turns every level off until a rule
// switches the category on.
Q_LOGGING_CATEGORY(lcDeveloperLog, "quorvik.devlog", QtFatalMsg)

Sink &currentSink()
{
    static Sink sink;
    return sink;
}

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
} // namespace

void write(const DeveloperLogEntry &entry)
{
    if (const Sink &sink = currentSink()) {
        sink(entry);
        return;
    }
    writeToCategory(entry);
}

Sink setSink(Sink sink)
{
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

} // namespace quorvik::developerLog
