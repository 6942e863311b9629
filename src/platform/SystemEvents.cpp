#include "platform/SystemEvents.h"

#include <QDBusConnection>
#include <QThread>

namespace quorvik {

namespace {

const QString networkService = QStringLiteral("org.freedesktop.NetworkManager");
const QString networkPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString networkInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString propertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");
const QString loginService = QStringLiteral("org.freedesktop.login1");
const QString loginPath = QStringLiteral("/org/freedesktop/login1");
const QString loginInterface = QStringLiteral("org.freedesktop.login1.Manager");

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

// On the joining thread. The slots are called on this object's own thread.
void SystemEvents::subscribe()
{
    QDBusConnection bus = QDBusConnection::systemBus();
    bool listening = bus.isConnected();
    if (listening) {
        listening = bus.connect(networkService, networkPath, networkInterface, QStringLiteral("StateChanged"),
                                this, SLOT(onNetworkState(uint)))
            // NetworkManager announces property changes on the standard
            // interface (its own PropertiesChanged, deprecated since 1.2, is
            // gone from newer versions); the first argument names the interface.
            && bus.connect(networkService, networkPath, propertiesInterface,
                           QStringLiteral("PropertiesChanged"), {networkInterface}, QString(), this,
                           SLOT(onNetworkProperties(QString, QVariantMap, QStringList)))
            && bus.connect(loginService, loginPath, loginInterface, QStringLiteral("PrepareForSleep"), this,
                           SLOT(onPrepareForSleep(bool)));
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
