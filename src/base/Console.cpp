#include "base/Console.h"

#include "base/ReplaceableSink.h"

#include <cstdio>

namespace quorvik::console {

namespace {
void writeToStandardError(const QString &line)
{
    const QByteArray bytes = line.toUtf8() + '\n';
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stderr);
    std::fflush(stderr);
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
