#pragma once

#include <QDBusAbstractAdaptor>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QObject>
#include <QStringList>

namespace quorvik::test {

// A stand-in for the panel's org.kde.StatusNotifierWatcher on the test's
// session bus: it takes the items that register and says that a host (a
// panel that shows them) is there, or that none is until one registers. Qt
// reads IsStatusNotifierHostRegistered through the introspection, so it is a
// declared property.
class FakeStatusNotifierWatcher : public QObject
{
    Q_OBJECT
public:
    explicit FakeStatusNotifierWatcher(QDBusConnection bus = QDBusConnection::sessionBus(),
                                       QObject *parent = nullptr);
    ~FakeStatusNotifierWatcher() override;

    // Takes the watcher's name on the bus, with a host there or without one;
    // false when it cannot.
    bool start(bool withHost = true);
    // Gives the name up and forgets the items.
    void stop();

    // The bus names of the registered items, first come first.
    const QStringList &items() const { return m_items; }
    bool hasHost() const { return m_hasHost; }

    void registerItem(const QString &serviceOrPath, const QDBusMessage &message);
    // A host has come: says so and announces it on the bus.
    void registerHost();

Q_SIGNALS:
    void itemRegistered(const QString &service);
    void hostRegistered();

private:
    QDBusConnection m_bus;
    QStringList m_items;
    bool m_running = false;
    bool m_hasHost = true;
};

class StatusNotifierWatcherAdaptor : public QDBusAbstractAdaptor
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.kde.StatusNotifierWatcher")
    Q_PROPERTY(bool IsStatusNotifierHostRegistered READ isStatusNotifierHostRegistered)
    Q_PROPERTY(QStringList RegisteredStatusNotifierItems READ registeredStatusNotifierItems)
    Q_PROPERTY(int ProtocolVersion READ protocolVersion)
public:
    explicit StatusNotifierWatcherAdaptor(FakeStatusNotifierWatcher *watcher);

    bool isStatusNotifierHostRegistered() const { return m_watcher->hasHost(); }
    QStringList registeredStatusNotifierItems() const { return m_watcher->items(); }
    int protocolVersion() const { return 0; }

public Q_SLOTS:
    void RegisterStatusNotifierItem(const QString &service, const QDBusMessage &message);
    void RegisterStatusNotifierHost(const QString &service);

Q_SIGNALS:
    void StatusNotifierItemRegistered(const QString &service);
    void StatusNotifierItemUnregistered(const QString &service);
    void StatusNotifierHostRegistered();

private:
    FakeStatusNotifierWatcher *m_watcher;
};

} // namespace quorvik::test
