/*
 * Records what a service posts and its stop requests in lists, and passes messages from the test
 * to the handlers that the service subscribed. Failures set beforehand make post() or subscribe()
 * throw before anything is recorded.
 */
#include "InProcessServiceHost.h"

#include "base/Error.h"

namespace quorvik {

void InProcessServiceHost::post(const QString &method, const MessageArgs &args)
{
    ServiceMessage message{method, args};
    // The predicate is tested for being set first, since calling an empty std::function throws. It
    // sees the complete message, which is moved into the list afterwards.
    if (m_postFails && m_postFails(message))
        throw Error(m_postFailure);
    m_posted.append(std::move(message));
}

void InProcessServiceHost::subscribe(const QString &method, DataHandler onData, ErrorHandler onError)
{
    if (m_subscribeFailure)
        throw Error(*m_subscribeFailure);
    m_subscriptions.add(method, std::move(onData), std::move(onError));
}

void InProcessServiceHost::stopService(ServiceStop reason)
{
    m_stops.append(reason);
}

void InProcessServiceHost::setPostFailure(std::function<bool(const ServiceMessage &)> failing,
                                          QString description)
{
    m_postFails = std::move(failing);
    m_postFailure = std::move(description);
}

void InProcessServiceHost::setSubscribeFailure(std::optional<QString> description)
{
    m_subscribeFailure = std::move(description);
}

void InProcessServiceHost::deliver(const QString &method, const QJsonValue &args)
{
    m_subscriptions.deliver(method, args);
}

void InProcessServiceHost::deliverError(const Error &error)
{
    m_subscriptions.deliverError(error);
}

} // namespace quorvik
