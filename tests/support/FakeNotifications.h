#pragma once

#include <QDBusConnection>
#include <QDBusContext>
#include <QDBusMessage>
#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

namespace quorvik::test {

// A stand-in for the desktop's notification service
// (org.freedesktop.Notifications) on the session bus, over a connection of
// its own: it records every Notify call and shows nothing. Its capabilities
// say "body-markup" unless told otherwise.
class FakeNotifications : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct Call
    {
        QString appName;
        uint replacesId = 0;
        QString appIcon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int expireTimeout = 0;
    };

    FakeNotifications();
    ~FakeNotifications() override;

    // Owns the service name and answers on the bus.
    bool isReady() const { return m_registered; }
    // Takes the service off the bus (no notification service) or puts it back.
    bool setPresent(bool present);
    void setCapabilities(QStringList capabilities) { m_capabilities = std::move(capabilities); }
    // How often GetCapabilities was called.
    int capabilityCalls() const { return m_capabilityCalls; }
    // While held, GetCapabilities is answered only by releaseCapabilities(),
    // as a slow or just-started server answers late.
    void holdCapabilities() { m_holdCapabilities = true; }
    qsizetype heldCapabilityCalls() const { return m_heldCapabilityCalls.size(); }
    // Answers the held calls in the order they came, and later ones at once.
    void releaseCapabilities();

    const QList<Call> &calls() const { return m_calls; }
    // The ids that CloseNotification was called with, in turn.
    const QList<uint> &closed() const { return m_closed; }
    // The user chose the action of this key on the notification of this id.
    void invokeAction(uint id, const QString &actionKey) { Q_EMIT ActionInvoked(id, actionKey); }
    QStringList summaries() const;

public Q_SLOTS:
    uint Notify(const QString &appName, uint replacesId, const QString &appIcon, const QString &summary,
                const QString &body, const QStringList &actions, const QVariantMap &hints, int expireTimeout);
    void CloseNotification(uint id);
    QStringList GetCapabilities();
    QString GetServerInformation(QString &vendor, QString &version, QString &specVersion);

Q_SIGNALS:
    void NotificationClosed(uint id, uint reason);
    void ActionInvoked(uint id, const QString &actionKey);

private:
    QString m_connectionName;
    bool m_registered = false;
    QStringList m_capabilities{QStringLiteral("body"), QStringLiteral("body-markup")};
    bool m_holdCapabilities = false;
    int m_capabilityCalls = 0;
    QList<QDBusMessage> m_heldCapabilityCalls;
    QList<Call> m_calls;
    QList<uint> m_closed;
};

} // namespace quorvik::test
