#pragma once

#include "PrivateBus.h"

#include <QByteArray>
#include <QHash>
#include <QProcess>
#include <QString>

#include <memory>

namespace quorvik::test {

class FakeNetworkDevices;

// Stand-ins for NetworkManager and logind on a bus of the test's own, which a
// process is given as DBUS_SYSTEM_BUS_ADDRESS. They own the services' names
// and send, on request, the signals that the real services send: nothing
// else.
class FakeSystemServices
{
public:
    // Without the services, the bus is there and nobody owns their names.
    explicit FakeSystemServices(bool withServices = true);
    ~FakeSystemServices();
    FakeSystemServices(const FakeSystemServices &) = delete;
    FakeSystemServices &operator=(const FakeSystemServices &) = delete;

    bool isReady() const { return m_ready; }
    QString address() const { return m_bus.address(); }

    // NetworkManager's StateChanged(u) (70: connected global, 50: connected
    // local, 40: connecting, 20: disconnected).
    void networkState(uint state);
    // NetworkManager's announcement of a new Connectivity (4: full, 1: none):
    // org.freedesktop.DBus.Properties.PropertiesChanged on its manager object.
    void connectivity(uint value);
    // The same announcement for a property other than Connectivity.
    void otherNetworkProperty();
    // NetworkManager's devices, as GetDeviceByIpIface finds them by the
    // interface's name: a Wi-Fi device whose active access point has this
    // Ssid (bytes as they are; empty: no access point, "/"), or a wired one,
    // which has no Device.Wireless properties.
    void addWifiDevice(const QString &interfaceName, const QByteArray &ssid);
    void addWiredDevice(const QString &interfaceName);
    // While silent, NetworkManager takes every call and answers none.
    void setNetworkManagerSilent(bool silent);
    // Gives NetworkManager's name up (nobody answers for it), or takes it back.
    bool setNetworkManagerPresent(bool present);

    // logind's PrepareForSleep(b): true before the sleep, false after the wake.
    void prepareForSleep(bool sleeping);
    // A signal of the test's own, org.quorvik.Test.Sentinel on
    // /org/quorvik/Test: sent after others, it reaches a client after them.
    void sentinel();

    // How many match rules for signals named member the clients have added,
    // as a monitor on the bus saw them. A signal sent after a rule was seen
    // reaches its client.
    int rulesAdded(const QByteArray &member);
    // How many times a client has subscribed to all three of StateChanged,
    // PropertiesChanged and PrepareForSleep: the fewest of their rules.
    int subscriptions();

private:
    bool send(const QString &path, const QString &interface, const QString &name, const QVariantList &args);

    PrivateBus m_bus;
    QProcess m_monitor;
    QByteArray m_monitored;
    QHash<QByteArray, int> m_rulesAdded;
    QString m_connectionName;
    std::unique_ptr<FakeNetworkDevices> m_devices;
    bool m_ready = false;
};

} // namespace quorvik::test
