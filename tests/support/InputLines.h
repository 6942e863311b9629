#pragma once

#include <QByteArray>
#include <QCoreApplication>
#include <QObject>
#include <QSocketNotifier>

#include <functional>
#include <unistd.h>

namespace quorvik::test {

// For the stand-in services run as programs of their own: gives each line of
// standard input, trimmed, to `line` as it comes, and quits the application
// when the input ends. The notifier lives as long as `context`.
inline void readInputLines(QObject *context, std::function<void(const QByteArray &)> line)
{
    auto *input = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, context);
    QObject::connect(input, &QSocketNotifier::activated, context,
                     [line = std::move(line), pending = QByteArray()]() mutable {
                         char buffer[512];
                         const ssize_t count = ::read(STDIN_FILENO, buffer, sizeof buffer);
                         if (count <= 0) {
                             QCoreApplication::quit();
                             return;
                         }
                         pending.append(buffer, count);
                         qsizetype end;
                         while ((end = pending.indexOf('\n')) >= 0) {
                             const QByteArray one = pending.left(end).trimmed();
                             pending.remove(0, end + 1);
                             line(one);
                         }
                     });
}

} // namespace quorvik::test
