/*
 * Turns standard input into signals: the notifier calls readAvailable from the event loop, and
 * bytes gather in m_pending until a newline completes a command.
 */
#include "StdinCommands.h"

#include "SimLog.h"

#include <QSocketNotifier>

#include <unistd.h>

using namespace Qt::StringLiterals;

namespace quorvik::sim {

StdinCommands::StdinCommands(QObject *parent)
    : QObject(parent)
    , m_notifier(new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, this))
{
    connect(m_notifier, &QSocketNotifier::activated, this, &StdinCommands::readAvailable);
}

void StdinCommands::readAvailable()
{
    char chunk[256];
    const ssize_t n = ::read(STDIN_FILENO, chunk, sizeof chunk);
    // At end of input the descriptor stays readable, so an enabled notifier would fire again and
    // again.
    if (n <= 0) {
        // End of input (or a closed terminal): stop listening, keep serving.
        m_notifier->setEnabled(false);
        return;
    }
    m_pending.append(chunk, n);
    qsizetype newline;
    // One chunk may hold several commands or part of one: "drop\nsta" emits dropRequested and
    // leaves "sta" for the next read.
    while ((newline = m_pending.indexOf('\n')) >= 0) {
        const QByteArray command = m_pending.first(newline).trimmed();
        m_pending.remove(0, newline + 1);
        if (command == "drop")
            Q_EMIT dropRequested();
        else if (command == "state")
            Q_EMIT stateRequested();
        else if (command == "quit")
            Q_EMIT quitRequested();
        else if (!command.isEmpty())
            logLine(u"unknown command on standard input (known: drop, state, quit)"_s);
    }
}

} // namespace quorvik::sim
