/*
 * Turns a descriptor's bytes into line signals: each notifier activation reads one chunk, appends
 * it to the pending bytes and cuts off the complete lines. What follows the last newline waits for
 * the next chunk or for the end of input, which flushes it before finished() is emitted, once.
 */
#include "StdinLineReader.h"

#include <QSocketNotifier>

#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace quorvik {

StdinLineReader::StdinLineReader(int fd, QObject *parent) : QObject(parent), m_fd(fd) { }

void StdinLineReader::start()
{
    // A closed descriptor cannot be watched; queuing finish() lets the caller still connect to
    // finished() after start() returns.
    if (::fcntl(m_fd, F_GETFD) == -1) {
        QMetaObject::invokeMethod(this, &StdinLineReader::finish, Qt::QueuedConnection);
        return;
    }
    m_notifier = new QSocketNotifier(m_fd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &StdinLineReader::readAvailable);
}

void StdinLineReader::readAvailable()
{
    // One read per activation: the notifier said it will not block, and
    // returning to the event loop between chunks keeps a long file from
    // holding everything else up.
    char buffer[16 * 1024];
    ssize_t count;
    do {
        count = ::read(m_fd, buffer, sizeof buffer);
    } while (count < 0 && errno == EINTR);
    if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        return;
    // Zero means end of input; any other read error ends it the same way.
    if (count <= 0) {
        finish();
        return;
    }
    m_pending.append(buffer, count);
    takeLines();
}

void StdinLineReader::takeLines()
{
    qsizetype start = 0;
    for (qsizetype end = m_pending.indexOf('\n'); end >= 0; end = m_pending.indexOf('\n', start)) {
        // This newline ends a line already reported as too long, so its tail is dropped without a
        // second signal.
        if (m_skippingLongLine)
            m_skippingLongLine = false;
        else if (end - start > maxLineLength)
            Q_EMIT lineTooLong();
        else
            Q_EMIT lineRead(m_pending.mid(start, end - start));
        start = end + 1;
    }
    m_pending.remove(0, start);
    // The rest holds no newline yet: 65,537 bytes are reported now, while 65,536 still wait.
    if (!m_skippingLongLine && m_pending.size() > maxLineLength) {
        Q_EMIT lineTooLong();
        m_skippingLongLine = true;
    }
    if (m_skippingLongLine)
        m_pending.clear();
}

void StdinLineReader::finish()
{
    if (m_finished)
        return;
    m_finished = true;
    if (m_notifier)
        m_notifier->setEnabled(false);
    if (!m_pending.isEmpty() && !m_skippingLongLine)
        Q_EMIT lineRead(m_pending);
    m_pending.clear();
    Q_EMIT finished();
}

} // namespace quorvik
