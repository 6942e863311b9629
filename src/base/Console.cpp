/*
 * Passes console lines to a replaceable sink, which starts out as the standard error writer.
 */
#include "base/Console.h"

#include "base/LineWriter.h"
#include "base/ReplaceableSink.h"

namespace quorvik::console {

namespace {
void writeToStandardError(const QString &line)
{
    // The newline is added here, so callers pass lines without one.
    LineWriter::standardError().write(line.toUtf8() + '\n');
}

ReplaceableSink<QString> &output()
{
    static ReplaceableSink<QString> sink(&writeToStandardError);
    return sink;
}
} // namespace

void writeLine(const QString &line)
{
    output().write(line);
}

Sink setSink(Sink sink)
{
    return output().replace(std::move(sink));
}

} // namespace quorvik::console
