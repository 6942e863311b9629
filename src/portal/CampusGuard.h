#pragma once

#include "account/KnownNetworks.h"
#include "net/Endpoints.h"
#include "net/NetworkIdentity.h"

#include <QList>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quorvik {

class AccountSettings;

namespace portal {

// The rule for every login: the account goes to the gateway when the network
// it is reached through is this machine or a known one, when no network is
// known yet (a new profile's first network), or when the user asked for a
// login just now. An unknown network is one that could not be found, too.
bool maySendPassword(const std::optional<net::NetworkIdentity> &network, const QList<KnownNetwork> &known,
                     bool askedNow);

// The reason of a check whose login was withheld: "未发送密码: 不是已知的校园网络 (LABEL)".
QString withheldReason(const QString &label);
// The label of a network that could not be found.
QString unfoundNetworkLabel();

// A login that the rule held back: the network it would have gone to.
struct WithheldLogin
{
    QString key; // empty when the network could not be found
    QString label;
    // A Wi-Fi name that a known network has, under another router.
    bool sameNameAsKnown = false;
};

// What a login may do on the network it would go through now, and what the
// loop learns from it. One guard for each loop; it finds the network before
// each login and on a network event, never at a tick that sends nothing.
// The account settings outlive it.
class CampusGuard
{
public:
    explicit CampusGuard(net::WifiNameSource wifiNames = {});

    // Finds the network that the exchanges with the gateway go through. A
    // gateway given by name is looked up first: the finder is given its
    // address in its place.
    using NetworkFinder = std::function<QCoro::Task<std::optional<net::NetworkIdentity>>(Endpoints)>;
    // Another way of finding the network from now on; empty: the route and
    // the neighbour table (net::findNetwork) with the Wi-Fi names given.
    void setNetworkFinder(NetworkFinder finder) { m_finder = std::move(finder); }

    // Where the known networks are read and written; without settings no
    // network is known and none is recorded.
    void setSettings(AccountSettings *settings) { m_settings = settings; }

    struct Decision
    {
        bool send = true;
        std::optional<net::NetworkIdentity> network;
        QString reason; // when not sent
        // The address that the gateway's host name was looked up to, whose
        // network this is: the login goes there and nowhere else. Empty for
        // a gateway given as an address, or a name that was not found.
        QString pinnedAddress;
    };
    // Before a login: finds the network and applies the rule. A withheld
    // login calls the withheld handler the first time on each network.
    QCoro::Task<Decision> beforeLogin(Endpoints endpoints);
    // The gateway accepted the login that this decision let through: its
    // network becomes known (this machine never does).
    void loginAccepted(const Decision &decision);

    // The user asked for a login on this network just now: the next login
    // goes out, once, whatever the network.
    void allowNextLogin() { m_askedNow = true; }

    // A network-change or wake signal: the network is found anew.
    QCoro::Task<void> networkEvent(Endpoints endpoints);

    // Called when the network found differs from the one found before it
    // (not at the first): a wait that belongs to one network can end.
    void setNetworkChangedHandler(std::function<void()> handler) { m_changed = std::move(handler); }
    void setWithheldHandler(std::function<void(const WithheldLogin &)> handler)
    {
        m_withheld = std::move(handler);
    }
    // Called when a network became known or was removed.
    void setKnownChangedHandler(std::function<void()> handler) { m_knownChanged = std::move(handler); }

    // Removes the known network of this key (the user's choice): it is
    // unknown again at once.
    void removeKnownNetwork(const QString &key);

    // The last network found; nothing before the first.
    const std::optional<net::NetworkIdentity> &lastNetwork() const { return m_last; }
    QList<KnownNetwork> knownNetworks() const;

private:
    struct Found
    {
        std::optional<net::NetworkIdentity> network;
        QString pinnedAddress;
    };
    QCoro::Task<Found> find(Endpoints endpoints);
    void found(const std::optional<net::NetworkIdentity> &network);
    void writeKnown(const QList<KnownNetwork> &known);

    net::WifiNameSource m_wifiNames;
    NetworkFinder m_finder;
    AccountSettings *m_settings = nullptr;
    bool m_askedNow = false;
    bool m_foundOnce = false;
    std::optional<net::NetworkIdentity> m_last;
    QSet<QString> m_told; // the keys whose withheld login was told
    std::function<void()> m_changed;
    std::function<void(const WithheldLogin &)> m_withheld;
    std::function<void()> m_knownChanged;
};

} // namespace portal
} // namespace quorvik
