/*
 * Turns each line into UTF-8 bytes with its newline, passes them to C stdio in one write and
 * flushes before returning, so output follows call order.
 */
#include "SimLog.h"

#include <QTime>

#include <cstdio>

namespace quorvik::sim {

void logLine(const QString &line)
{
    const QByteArray text = (QTime::currentTime().toString(u"HH:mm:ss.zzz") + u' ' + line + u'\n').toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stderr);
    std::fflush(stderr);
}

void printLine(const QString &line)
{
    const QByteArray text = (line + u'\n').toUtf8();
    std::fwrite(text.constData(), 1, size_t(text.size()), stdout);
    std::fflush(stdout);
}

} // namespace quorvik::sim
