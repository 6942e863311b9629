#pragma once

#include "platform/ServiceHandle.h"
#include "platform/ServiceSubscriptions.h"

#include <QObject>

namespace quorvik {

class StdinLineReader;
class TerminationSignals;

// Hosts the background service over standard input and output, for a
// controller (or a service manager) that started the process:
// - every posted message is one JSON line on standard output, handed over
//   at once and never waiting for the reader (LineWriter): a controller that
//   stops reading loses lines, and posting fails only when nobody can read;
// - every JSON line on standard input is an incoming message;
// - SIGTERM and SIGINT arrive as a "stopService" message;
// - stopping ends the event loop with exit code 0 after a requested stop and
//   1 after a failure, so that a service manager restarts a failed service.
// The end of standard input ends the messages, not the service.
// Nothing else may write to standard output while it runs.
class StdioServiceHost : public QObject, public ServiceHandle
{
    Q_OBJECT
public:
    // Call first in main, before QCoreApplication exists: puts /dev/null on
    // each of the standard descriptors 0, 1 and 2 that is not open, so that no
    // descriptor opened later (Qt's own among them) takes its number and is
    // read or written as a standard stream. A closed standard output is
    // remembered: posts then fail.
    static void reserveStandardStreams();

    // Starts reading standard input and watching the signals. Needs a
    // QCoreApplication; throws Error when the signals cannot be watched.
    explicit StdioServiceHost(QObject *parent = nullptr);
    ~StdioServiceHost() override;

    void post(const QString &method, const MessageArgs &args) override;
    void subscribe(const QString &method, DataHandler onData, ErrorHandler onError) override;
    // The first stop decides the exit code; later ones change nothing.
    void stopService(ServiceStop reason) override;

private:
    void handleLine(const QByteArray &line);
    void handleStopRequest(const QJsonValue &args);

    ServiceSubscriptions m_subscriptions;
    StdinLineReader *m_input = nullptr;
    TerminationSignals *m_signals = nullptr;
    bool m_stopping = false;
};

} // namespace quorvik
