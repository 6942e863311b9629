#pragma once

#include "base/ReplaceableSink.h"

#include <QString>

namespace quorvik::console {

// Writes one line to the console (standard error: standard output belongs to
// the background-service host when it speaks over stdio).
void writeLine(const QString &line);

using Sink = ReplaceableSink<QString>::Sink;
// Replaces where console lines go and returns the previous sink; an empty sink
// restores standard error. Tests use it to read what the program printed.
Sink setSink(Sink sink);

} // namespace quorvik::console
