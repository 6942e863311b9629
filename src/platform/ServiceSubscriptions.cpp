/*
 * Keeps handlers in a list and runs the matching ones synchronously, in the order they were added.
 * A message goes to either the data handlers or the error handlers of its name, depending on its
 * arguments.
 */
#include "ServiceSubscriptions.h"

#include "base/Error.h"

namespace quorvik {

void ServiceSubscriptions::add(const QString &method, ServiceHandle::DataHandler onData,
                               ServiceHandle::ErrorHandler onError)
{
    // Names may repeat: two subscriptions to one name both get each message.
    m_subscriptions.append({method, std::move(onData), std::move(onError)});
}

bool ServiceSubscriptions::has(const QString &method) const
{
    for (const Subscription &subscription : m_subscriptions)
        if (subscription.method == method)
            return true;
    return false;
}

void ServiceSubscriptions::deliver(const QString &method, const QJsonValue &args) const
{
    const bool readable = args.isObject() || args.isNull() || args.isUndefined();
    const Error unreadable(QStringLiteral("%1 的参数不是键值表").arg(method));
    // A copy: a handler may subscribe again while we iterate.
    const QList<Subscription> subscriptions = m_subscriptions;
    for (const Subscription &subscription : subscriptions) {
        if (subscription.method != method)
            continue;
        if (readable) {
            // toObject() turns null or undefined into an empty object, so the handler gets an
            // empty map.
            if (subscription.onData)
                subscription.onData(args.toObject());
        } else if (subscription.onError) {
            subscription.onError(unreadable);
        }
    }
}

void ServiceSubscriptions::deliverError(const Error &error) const
{
    // Copied as in deliver(): a subscription added by a handler first hears the next error.
    const QList<Subscription> subscriptions = m_subscriptions;
    for (const Subscription &subscription : subscriptions)
        if (subscription.onError)
            subscription.onError(error);
}

} // namespace quorvik
