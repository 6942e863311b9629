#pragma once

#include <QByteArray>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusVirtualObject>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include "PrivateBus.h"

#include <chrono>
#include <memory>

namespace quorvik::test {

// A bus of the test's own (dbus-daemon, started and ended with this object)
// on which a stand-in for systemd-resolved answers
// org.freedesktop.resolve1.Manager.ResolveHostname from a table of names. A
// process that is given address() as DBUS_SYSTEM_BUS_ADDRESS asks it instead
// of the system's. Only literal addresses are ever answered, nothing is
// looked up for real. Given a bus's address, it serves on that bus instead
// of one of its own.
class FakeResolve1 : public QDBusVirtualObject
{
    Q_OBJECT

public:
    struct Call
    {
        int interfaceIndex = 0;
        QString name;
        int family = 0;
        quint64 flags = 0;
    };
    // One entry of the answer, a(iiay).
    struct ResolvedAddress
    {
        int interfaceIndex = 0;
        int family = 0;
        QByteArray bytes;
    };

    explicit FakeResolve1(const QString &busAddress = {});
    ~FakeResolve1() override;

    bool isReady() const { return m_registered; }
    QString address() const { return m_busAddress; }

    // The answer for a name: addresses as text ("127.0.0.1", "::1"). A name
    // without one gets resolved's "no such name" error.
    void answer(const QString &name, const QStringList &addresses) { m_answers.insert(name, {addresses}); }
    // Answers in turn: the first lookup of the name gets the first, the next
    // the next, and every lookup after the last answer gets that one again.
    void answerInTurn(const QString &name, const QList<QStringList> &answers)
    {
        m_answers.insert(name, answers);
    }
    // Every answer comes this late (a hung resolver: longer than any limit).
    void setDelay(std::chrono::milliseconds delay) { m_delay = delay; }
    // Takes the service off the bus (resolved absent) or puts it back.
    bool setPresent(bool present);

    const QList<Call> &calls() const { return m_calls; }

    QString introspect(const QString &path) const override;
    bool handleMessage(const QDBusMessage &message, const QDBusConnection &connection) override;

private:
    std::unique_ptr<PrivateBus> m_ownBus;
    QString m_busAddress;
    QString m_connectionName;
    bool m_registered = false;
    QHash<QString, QList<QStringList>> m_answers; // never an empty list
    std::chrono::milliseconds m_delay{0};
    QList<Call> m_calls;
};

QDBusArgument &operator<<(QDBusArgument &argument, const FakeResolve1::ResolvedAddress &address);
const QDBusArgument &operator>>(const QDBusArgument &argument, FakeResolve1::ResolvedAddress &address);

} // namespace quorvik::test

Q_DECLARE_METATYPE(quorvik::test::FakeResolve1::ResolvedAddress)
