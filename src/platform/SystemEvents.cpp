#include "platform/SystemEvents.h"

#include "dbus/LoginManagerProxy.h"
#include "dbus/NetworkManagerProxy.h"
#include "dbus/PropertiesProxy.h"

#include <QDBusConnection>
#include <QThread>

namespace quorvik {

namespace {

const QString networkService = QStringLiteral("org.freedesktop.NetworkManager");
const QString networkPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString networkInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString loginService = QStringLiteral("org.freedesktop.login1");
const QString loginPath = QStringLiteral("/org/freedesktop/login1");

} // namespace

SystemEvents::SystemEvents(std::chrono::milliseconds quietInterval, QObject *parent)
    : QObject(parent)
    , m_quietInterval(quietInterval)
{
    // Joining the bus waits for its answer to a hello, and subscribing to a
    // service's signals for the name of the service's owner: none of that on
    // the caller's thread.
    m_joiner = QThread::create([this] { subscribe(); });
    m_joiner->start();
}

SystemEvents::~SystemEvents()
{
    // The subscriptions name this object as their receiver: they must be in
    // place (or have failed) before it goes, so that the bus drops them with
    // it. Only a bus that hangs makes this wait, until libdbus gives up on it;
    // Qt's own bus thread waits for as long at the program's end.
    m_joiner->wait();
    delete m_joiner;
}

// On the joining thread. The proxies pass the signals on on this object's
// own thread, so they move there before they are connected.
void SystemEvents::subscribe()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    bool listening = bus.isConnected();
    if (listening) {
        auto adopt = [this](auto *proxy) {
            proxy->moveToThread(thread());
            m_proxies.emplace_back(proxy);
            return proxy;
        };
        auto *network = adopt(new NetworkManagerProxy(networkService, networkPath, bus));
        // NetworkManager announces property changes on the standard
        // interface (its own PropertiesChanged, deprecated since 1.2, is gone
        // from newer versions); the first argument names the interface.
        auto *networkProperties = adopt(new PropertiesProxy(networkService, networkPath, bus));
        auto *login = adopt(new LoginManagerProxy(loginService, loginPath, bus));
        listening = connect(network, &NetworkManagerProxy::StateChanged, this, &SystemEvents::onNetworkState)
            && connect(networkProperties, &PropertiesProxy::PropertiesChanged, this,
                       &SystemEvents::onNetworkProperties)
            && connect(login, &LoginManagerProxy::PrepareForSleep, this, &SystemEvents::onPrepareForSleep);
    }
    QMetaObject::invokeMethod(
        this, [this, listening] { m_listening = listening; }, Qt::QueuedConnection);
}

void SystemEvents::onNetworkState(uint state)
{
    if (state >= connectedLocalState)
        request();
}

void SystemEvents::onNetworkProperties(const QString &interface, const QVariantMap &changed,
                                       const QStringList &invalidated)
{
    Q_UNUSED(invalidated)
    if (interface != networkInterface)
        return;
    const auto found = changed.constFind(QStringLiteral("Connectivity"));
    if (found == changed.cend())
        return;
    const uint connectivity = found->toUInt();
    if (m_connectivity == connectivity)
        return;
    m_connectivity = connectivity;
    request();
}

void SystemEvents::onPrepareForSleep(bool sleeping)
{
    if (!sleeping)
        request();
}

void SystemEvents::request()
{
    if (m_lastRequest.isValid() && m_lastRequest.elapsed() < m_quietInterval.count())
        return;
    m_lastRequest.start();
    Q_EMIT checkRequested();
}

} // namespace quorvik
