#pragma once

#include "platform/ServiceHandle.h"
#include "platform/ServiceSubscriptions.h"

#include <optional>

namespace quorvik {

struct ServiceMessage
{
    QString method;
    MessageArgs args;
};

// A host that runs the service inside the caller's process: it records what
// the service posts and when it stops, and lets its owner deliver messages.
// Tests use it in place of a real controller.
class InProcessServiceHost : public ServiceHandle
{
public:
    void post(const QString &method, const MessageArgs &args) override;
    void subscribe(const QString &method, DataHandler onData, ErrorHandler onError) override;
    void stopService(ServiceStop reason) override;

    // Messages handed over so far, oldest first.
    const QList<ServiceMessage> &postedMessages() const { return m_posted; }
    // Every stop request, in order.
    const QList<ServiceStop> &stopRequests() const { return m_stops; }

    // From now on post() throws Error(description) for each message that
    // `failing` picks (and does not record it); an empty predicate ends that.
    void setPostFailure(std::function<bool(const ServiceMessage &)> failing,
                        QString description = QStringLiteral("the message cannot be handed over"));
    // While set, subscribe() throws Error with this description.
    void setSubscribeFailure(std::optional<QString> description);

    // Delivers an incoming message as a controller would send it; `args` left
    // undefined means a message without arguments.
    void deliver(const QString &method, const QJsonValue &args = QJsonValue(QJsonValue::Undefined));
    // Reports an incoming message that could not be read.
    void deliverError(const Error &error);

private:
    ServiceSubscriptions m_subscriptions;
    QList<ServiceMessage> m_posted;
    QList<ServiceStop> m_stops;
    std::function<bool(const ServiceMessage &)> m_postFails;
    QString m_postFailure;
    std::optional<QString> m_subscribeFailure;
};

} // namespace quorvik
