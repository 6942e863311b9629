#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include <chrono>
#include <memory>
#include <optional>
#include <vector>

class QThread;

namespace quorvik {

// Moments worth a check outside the period, heard on the system bus:
// NetworkManager reaching a connected state (StateChanged with 50, connected
// local, or more) or announcing a new Connectivity value (the standard
// org.freedesktop.DBus.Properties.PropertiesChanged on its manager object),
// and logind's PrepareForSleep(false) after a wake. Each asks for a check
// through checkRequested; requests within the quiet interval of the last one
// that went out are dropped, so a burst of signals gives one check.
//
// The bus is joined on a thread of its own, so that a system bus that is slow
// or hangs never holds up the caller. Where there is no system bus, or neither
// service is on it, nothing is ever requested and nothing is reported.
class SystemEvents : public QObject
{
    Q_OBJECT
public:
    static constexpr std::chrono::milliseconds defaultQuietInterval{1000};
    // NetworkManager's NM_STATE_CONNECTED_LOCAL.
    static constexpr uint connectedLocalState = 50;

    explicit SystemEvents(std::chrono::milliseconds quietInterval = defaultQuietInterval,
                          QObject *parent = nullptr);
    ~SystemEvents() override;

    // True once every subscription is in place on a system bus; false while
    // joining the bus or when it cannot be joined.
    bool isListening() const { return m_listening; }

Q_SIGNALS:
    void checkRequested();

private:
    void subscribe();
    void onNetworkState(uint state);
    void onNetworkProperties(const QString &interface, const QVariantMap &changed,
                             const QStringList &invalidated);
    void onPrepareForSleep(bool sleeping);
    void request();

    std::chrono::milliseconds m_quietInterval;
    QElapsedTimer m_lastRequest;
    std::optional<uint> m_connectivity;
    bool m_listening = false;
    QThread *m_joiner = nullptr;
    // The bus's side of the subscriptions: made on the joining thread, gone
    // with this object.
    std::vector<std::unique_ptr<QObject>> m_proxies;
};

} // namespace quorvik
