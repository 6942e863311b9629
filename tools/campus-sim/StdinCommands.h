#pragma once

#include <QObject>

class QSocketNotifier;

namespace quorvik::sim {

// Reads commands from standard input, one a line: "drop", "state" and "quit".
class StdinCommands : public QObject
{
    Q_OBJECT

public:
    explicit StdinCommands(QObject *parent = nullptr);

Q_SIGNALS:
    void dropRequested();
    void stateRequested();
    void quitRequested();

private:
    void readAvailable();

    QSocketNotifier *m_notifier = nullptr;
    QByteArray m_pending;
};

} // namespace quorvik::sim
