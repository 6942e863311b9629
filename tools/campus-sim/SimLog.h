#pragma once

#include <QString>

namespace quorvik::sim {

// One line on standard error, prefixed with the time of day. Standard output
// carries only the addresses and "ready", which scripts read.
void logLine(const QString &line);

// One line on standard output, flushed at once so that a reader sees it.
void printLine(const QString &line);

} // namespace quorvik::sim
