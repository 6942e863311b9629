#include "base/Console.h"

#include <cstdio>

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
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
}

Sink setSink(Sink sink)
{
    Sink previous = std::move(currentSink());
    currentSink() = std::move(sink);
    return previous;
}

} // namespace quorvik::console
