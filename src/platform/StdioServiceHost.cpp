#include "StdioServiceHost.h"

#include "base/Error.h"
#include "base/LineWriter.h"
#include "platform/MessageLine.h"
#include "platform/OwnProcess.h"
#include "platform/StdinLineReader.h"
#include "platform/TerminationSignals.h"

#include <QCoreApplication>

#include <fcntl.h>
#include <unistd.h>

namespace quorvik {

namespace {
const QString stopMethod = QStringLiteral("stopService");

bool &standardOutputWasClosed()
{
    static bool closed = false;
    return closed;
}
} // namespace

void StdioServiceHost::reserveStandardStreams()
{
    static bool reserved = false;
    if (reserved)
        return;
    reserved = true;
    for (const int fd : {STDIN_FILENO, STDOUT_FILENO, STDERR_FILENO}) {
        if (::fcntl(fd, F_GETFD) != -1)
            continue;
        if (fd == STDOUT_FILENO)
            standardOutputWasClosed() = true;
        // The lowest free number: `fd` itself, as the lower ones are open by now.
        const int null = ::open("/dev/null", O_RDWR);
        if (null != -1 && null != fd) {
            ::dup2(null, fd);
            ::close(null);
        }
    }
}

StdioServiceHost::StdioServiceHost(QObject *parent) : QObject(parent)
{
    reserveStandardStreams();
    m_input = new StdinLineReader(STDIN_FILENO, this);
    m_signals = new TerminationSignals(this);
    // A controller that went away must show up as a failed post, not kill us.
    ownProcess::ignoreBrokenPipes();
    connect(m_input, &StdinLineReader::lineRead, this, &StdioServiceHost::handleLine);
    connect(m_input, &StdinLineReader::lineTooLong, this,
            [this] { m_subscriptions.deliverError(Error(QStringLiteral("消息行过长"))); });
    connect(m_signals, &TerminationSignals::received, this,
            [this] { handleStopRequest(QJsonValue(QJsonValue::Undefined)); });
    m_input->start();
}

StdioServiceHost::~StdioServiceHost() = default;

void StdioServiceHost::post(const QString &method, const MessageArgs &args)
{
    // A controller that does not read in time loses lines, but never stops us.
    if (standardOutputWasClosed()
        || LineWriter::standardOutput().write(messageLine::encode(method, args))
            == LineWriter::Outcome::Failed)
        throw Error(QStringLiteral("无法把消息写到标准输出"));
}

void StdioServiceHost::subscribe(const QString &method, DataHandler onData, ErrorHandler onError)
{
    m_subscriptions.add(method, std::move(onData), std::move(onError));
}

void StdioServiceHost::stopService(ServiceStop reason)
{
    if (m_stopping)
        return;
    m_stopping = true;
    const int exitCode = reason == ServiceStop::Requested ? 0 : 1;
    // Queued: the caller expects to return before the service ends.
    QMetaObject::invokeMethod(
        QCoreApplication::instance(), [exitCode] { QCoreApplication::exit(exitCode); }, Qt::QueuedConnection);
}

void StdioServiceHost::handleLine(const QByteArray &line)
{
    messageLine::IncomingMessage message;
    try {
        message = messageLine::decode(line);
    } catch (const Error &error) {
        m_subscriptions.deliverError(error);
        return;
    }
    if (message.method == stopMethod)
        handleStopRequest(message.args);
    else
        m_subscriptions.deliver(message.method, message.args);
}

void StdioServiceHost::handleStopRequest(const QJsonValue &args)
{
    if (m_subscriptions.has(stopMethod)) {
        m_subscriptions.deliver(stopMethod, args);
        return;
    }
    // Nobody listens (yet): the host ends the service itself rather than
    // leave a controller unable to stop it.
    if (args.isObject() || args.isNull() || args.isUndefined())
        stopService(ServiceStop::Requested);
}

} // namespace quorvik
