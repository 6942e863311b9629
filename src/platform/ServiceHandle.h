#pragma once

#include <QJsonObject>
#include <QJsonValue>
#include <QList>
#include <QString>

#include <functional>
#include <utility>

namespace quorvik {

class Error;

// The arguments of an outgoing message, in the order in which they go out
// (QJsonObject would sort the keys).
using MessageArgs = QList<std::pair<QString, QJsonValue>>;

// Why the service stops: the host turns it into the process's exit status.
enum class ServiceStop {
    Requested, // the controller asked for it ("stopService" or a signal)
    Failed,    // the service gave up on its own
};

// A running background service as its task sees it.
class ServiceHandle
{
public:
    // Runs once for every incoming message of the subscribed name, with its
    // argument map (empty when the message had none).
    using DataHandler = std::function<void(const QJsonObject &args)>;
    // Runs for every incoming message that cannot be read.
    using ErrorHandler = std::function<void(const Error &error)>;

    virtual ~ServiceHandle() = default;

    // Hands a named message over to the service's controller and returns at
    // once. Throws Error when the message cannot be handed over.
    virtual void post(const QString &method, const MessageArgs &args) = 0;
    // Throws Error when the subscription cannot be set up.
    virtual void subscribe(const QString &method, DataHandler onData, ErrorHandler onError) = 0;
    // Returns at once; the host ends the service afterwards.
    virtual void stopService(ServiceStop reason) = 0;
};

} // namespace quorvik
