#pragma once

#include <QObject>

class QSocketNotifier;

namespace quorvik {

// Turns SIGTERM and SIGINT into a Qt signal on the event loop (the handler
// only writes to a pipe, the one thing that is safe there). One instance at a
// time; while it lives the two signals no longer end the process.
class TerminationSignals : public QObject
{
    Q_OBJECT
public:
    // Throws Error when the signals cannot be watched.
    explicit TerminationSignals(QObject *parent = nullptr);
    ~TerminationSignals() override;

Q_SIGNALS:
    void received(int signalNumber);

private:
    void readPipe();

    QSocketNotifier *m_notifier;
};

} // namespace quorvik
