#pragma once

#include "platform/ServiceHandle.h"

namespace quorvik {

// The subscriptions of one service and the rule by which an incoming message
// reaches them, shared by every host.
class ServiceSubscriptions
{
public:
    void add(const QString &method, ServiceHandle::DataHandler onData, ServiceHandle::ErrorHandler onError);
    bool has(const QString &method) const;

    // A message of a name nobody subscribed to is dropped whatever its
    // arguments. Arguments that are an object, null or absent reach the data
    // handlers; anything else is an error for the error handlers.
    void deliver(const QString &method, const QJsonValue &args) const;
    // An incoming message that could not be read belongs to no name: every
    // subscription hears of it.
    void deliverError(const Error &error) const;

private:
    struct Subscription
    {
        QString method;
        ServiceHandle::DataHandler onData;
        ServiceHandle::ErrorHandler onError;
    };
    QList<Subscription> m_subscriptions;
};

} // namespace quorvik
