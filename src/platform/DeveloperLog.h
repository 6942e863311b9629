#pragma once

#include "base/ReplaceableSink.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace quorvik {

// One entry of the platform's developer log.
struct DeveloperLogEntry
{
    QString message;
    int level = 0;
    int sequenceNumber = 0;
    QDateTime time;
    QString sourceName;
    std::optional<QString> stackTrace;
};

namespace developerLog {

// Hands one entry to the developer log. By default entries go to the Qt
// logging category "quorvik.devlog", which is off unless switched on, e.g.
// with QT_LOGGING_RULES="quorvik.devlog=true".
void write(const DeveloperLogEntry &entry);

// Whether an entry of this level would go anywhere: a sink is set, or the
// logging category is on for it. A writer can skip building an entry that
// nobody reads.
bool wants(int level);

using Sink = ReplaceableSink<DeveloperLogEntry>::Sink;
// Replaces where entries go and returns the previous sink; an empty sink
// restores the logging category.
Sink setSink(Sink sink);

} // namespace developerLog
} // namespace quorvik
