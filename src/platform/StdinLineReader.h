#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace quorvik {

// Reads a file descriptor (standard input by default) line by line on the
// event loop. Works for pipes, terminals, regular files, /dev/null and a
// descriptor that is not open at all (which reads as an empty input).
class StdinLineReader : public QObject
{
    Q_OBJECT
public:
    // Longer lines are dropped (lineTooLong) so that input without newlines
    // cannot make us hold an unbounded buffer.
    static constexpr qsizetype maxLineLength = 64 * 1024;

    explicit StdinLineReader(int fd = 0, QObject *parent = nullptr);
    // Starts reading; the first lines arrive once the event loop runs.
    void start();

Q_SIGNALS:
    // One line without its terminating newline; a last line without a
    // newline comes when the input ends.
    void lineRead(const QByteArray &line);
    void lineTooLong();
    // The input has ended; nothing more will be read.
    void finished();

private:
    void readAvailable();
    void takeLines();
    void finish();

    int m_fd;
    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_pending;
    bool m_skippingLongLine = false;
    bool m_finished = false;
};

} // namespace quorvik
