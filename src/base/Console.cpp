#include "base/Console.h"

#include "base/LineWriter.h"

namespace quorvik::console {

namespace {
Sink &currentSink()
{
    static Sink sink;
    return sink;
}
} // namespace

void writeLine(const QString &line)
{
    if (const Sink &sink = currentSink()) {
        sink(line);
        return;
    }
    LineWriter::standardError().write(line.toUtf8() + '\n');
}

Sink setSink(Sink sink)
{
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

} // namespace quorvik::console
