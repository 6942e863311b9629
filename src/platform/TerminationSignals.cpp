/*
 * Carries SIGTERM and SIGINT from the signal handler to the event loop through a pipe. onSignal
 * writes the signal number as one byte, the notifier wakes on the read end, and readPipe emits
 * received once for each byte. The pipe is shared by the whole process because a plain handler
 * gets no object, so it is opened before the handlers are set and closed after they are reset.
 */
#include "TerminationSignals.h"

#include "base/Error.h"

#include <QSocketNotifier>

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace quorvik {

namespace {
int pipeFds[2] = {-1, -1};

void onSignal(int signalNumber)
{
    // A failed write sets errno, which the interrupted code may be about to read.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = ::write(pipeFds[1], &byte, 1);
    errno = savedErrno;
}

void setHandler(int signalNumber, void (*handler)(int))
{
    struct sigaction action = {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    ::sigaction(signalNumber, &action, nullptr);
}
} // namespace

TerminationSignals::TerminationSignals(QObject *parent) : QObject(parent)
{
    Q_ASSERT(pipeFds[0] == -1);
    // With both ends non-blocking, a full pipe cannot stall the handler, and readPipe's loop ends
    // at an empty pipe instead of blocking the event loop.
    if (::pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw Error(QStringLiteral("无法监听终止信号"));
    m_notifier = new QSocketNotifier(pipeFds[0], QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPipe);
    setHandler(SIGTERM, onSignal);
    setHandler(SIGINT, onSignal);
}

TerminationSignals::~TerminationSignals()
{
    setHandler(SIGTERM, SIG_DFL);
    setHandler(SIGINT, SIG_DFL);
    delete m_notifier;
    ::close(pipeFds[0]);
    ::close(pipeFds[1]);
    pipeFds[0] = pipeFds[1] = -1;
}

void TerminationSignals::readPipe()
{
    unsigned char bytes[16];
    ssize_t count;
    while ((count = ::read(pipeFds[0], bytes, sizeof bytes)) > 0)
        for (ssize_t i = 0; i < count; ++i)
            Q_EMIT received(bytes[i]);
}

} // namespace quorvik
