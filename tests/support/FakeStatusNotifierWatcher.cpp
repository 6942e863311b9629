/*
 * Plays the tray watcher on the bus connection it is given, keeping the registered items and
 * whether a host is present. The adaptor is the D-Bus face: its slots pass incoming calls to the
 * watcher, its properties read the watcher's state, and the watcher's signals are relayed through
 * it onto the bus. Nothing is reachable until start() succeeds, and stop() or destruction
 * withdraws it again.
 */
#include "FakeStatusNotifierWatcher.h"

#include <QDBusConnectionInterface>

namespace quorvik::test {

namespace {
const QString serviceName = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString objectPath = QStringLiteral("/StatusNotifierWatcher");
} // namespace

FakeStatusNotifierWatcher::FakeStatusNotifierWatcher(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
{
    // Owned by the watcher as its QObject child, which is also how QtDBus finds it when the object
    // is registered.
    new StatusNotifierWatcherAdaptor(this);
}

FakeStatusNotifierWatcher::~FakeStatusNotifierWatcher()
{
    stop();
}

bool FakeStatusNotifierWatcher::start(bool withHost)
{
    if (m_running)
        return true;
    m_hasHost = withHost;
    if (!m_bus.registerObject(objectPath, this))
        return false;
    if (!m_bus.registerService(serviceName)) {
        // Undoes the export, so a failed start leaves nothing on the bus and can be tried again.
        m_bus.unregisterObject(objectPath);
        return false;
    }
    m_running = true;
    return true;
}

void FakeStatusNotifierWatcher::stop()
{
    if (!m_running)
        return;
    m_bus.unregisterService(serviceName);
    m_bus.unregisterObject(objectPath);
    // Items are dropped without an unregistered signal, so a later start() begins with an empty
    // list.
    m_items.clear();
    m_running = false;
}

void FakeStatusNotifierWatcher::registerItem(const QString &serviceOrPath, const QDBusMessage &message)
{
    // An item names its bus name, or only its object path on the caller's connection.
    const QString service = serviceOrPath.startsWith(u'/') ? message.service() : serviceOrPath;
    // A repeated registration is ignored and not announced again. Path "/Item" sent from ":1.42"
    // counts as ":1.42", so a second path from that connection is a duplicate too.
    if (m_items.contains(service))
        return;
    m_items << service;
    Q_EMIT itemRegistered(service);
}

void FakeStatusNotifierWatcher::registerHost()
{
    m_hasHost = true;
    Q_EMIT hostRegistered();
}

StatusNotifierWatcherAdaptor::StatusNotifierWatcherAdaptor(FakeStatusNotifierWatcher *watcher)
    : QDBusAbstractAdaptor(watcher)
    , m_watcher(watcher)
{
    connect(watcher, &FakeStatusNotifierWatcher::itemRegistered, this,
            &StatusNotifierWatcherAdaptor::StatusNotifierItemRegistered);
    connect(watcher, &FakeStatusNotifierWatcher::hostRegistered, this,
            &StatusNotifierWatcherAdaptor::StatusNotifierHostRegistered);
}

void StatusNotifierWatcherAdaptor::RegisterStatusNotifierItem(const QString &service,
                                                              const QDBusMessage &message)
{
    m_watcher->registerItem(service, message);
}

void StatusNotifierWatcherAdaptor::RegisterStatusNotifierHost(const QString &service)
{
    Q_UNUSED(service)
    m_watcher->registerHost();
}

} // namespace quorvik::test
