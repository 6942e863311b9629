/*
 * Decides before each login whether the password may go out on the network the gateway is reached
 * through. beforeLogin lets find resolve the gateway and identify the network, then applies
 * maySendPassword to it, the stored networks and the user's one-time permission. The caller hands
 * the decision back to loginAccepted after a success, which stores the network so that later
 * logins there pass. Each find also goes through found, which compares the network with the last
 * one and reports a change.
 */
#include "portal/CampusGuard.h"

#include "account/AccountSettings.h"
#include "portal/CampusPath.h"

#include <QElapsedTimer>

namespace quorvik::portal {

namespace {

// How long finding the network may take, the name lookup included.
constexpr auto findLimit = std::chrono::milliseconds(1000);

// The Wi-Fi name's field of a key (the last of its three).
QString wifiField(const QString &key)
{
    // Without an end index, section takes everything after the second slash, so a name with
    // slashes stays whole: "a/b/c/d" gives "c/d".
    return key.section(u'/', 2);
}

} // namespace

bool maySendPassword(const std::optional<net::NetworkIdentity> &network, const QList<KnownNetwork> &known,
                     bool askedNow)
{
    // Tested before the network, so these logins go out even when the network could not be found.
    if (askedNow || known.isEmpty())
        return true;
    if (!network)
        return false;
    if (network->local)
        return true;
    for (const KnownNetwork &entry : known)
        if (entry.key == network->key)
            return true;
    return false;
}

QString withheldReason(const QString &label)
{
    return QStringLiteral("未发送密码: 不是已知的校园网络 (%1)").arg(label);
}

QString unfoundNetworkLabel()
{
    return QStringLiteral("未知网络");
}

CampusGuard::CampusGuard(net::WifiNameSource wifiNames) : m_wifiNames(std::move(wifiNames)) { }

QList<KnownNetwork> CampusGuard::knownNetworks() const
{
    return m_settings ? m_settings->readKnownNetworks() : QList<KnownNetwork>();
}

QCoro::Task<CampusGuard::Found> CampusGuard::find(Endpoints endpoints)
{
    QElapsedTimer clock;
    clock.start();
    Found result;
    const std::optional<net::GatewayAddress> gateway = co_await net::lookUpGateway(endpoints, findLimit);
    if (gateway) {
        if (gateway->bySystemResolver && !endpoints.interfaceName.isEmpty())
            sayLookupUnbound(endpoints.interfaceName);
        if (gateway->lookedUp) {
            result.pinnedAddress = gateway->address;
            // Found for this address, not for what another lookup might give.
            endpoints.gatewayHost = gateway->authority();
        }
        if (m_finder) {
            result.network = co_await m_finder(std::move(endpoints));
        } else {
            // The gateway lookup and this step share findLimit: after a lookup of 300 ms, 700 ms
            // are left. The floor of 1 ms keeps the limit positive when the lookup has used it
            // all.
            const auto left = findLimit - std::chrono::milliseconds(clock.elapsed());
            result.network = co_await net::findNetwork(std::move(endpoints), m_wifiNames,
                                                       std::max(left, std::chrono::milliseconds(1)));
        }
    }
    found(result.network);
    co_return result;
}

void CampusGuard::found(const std::optional<net::NetworkIdentity> &network)
{
    // The first find only sets the baseline. After that, losing the network or finding it again is
    // a change too, since an empty optional differs from a filled one.
    const bool changed = m_foundOnce && network != m_last;
    m_foundOnce = true;
    // Stored before the handler runs, so lastNetwork already gives the new network there.
    m_last = network;
    if (changed && m_changed)
        m_changed();
}

QCoro::Task<CampusGuard::Decision> CampusGuard::beforeLogin(Endpoints endpoints)
{
    Found here = co_await find(std::move(endpoints));
    Decision decision;
    decision.network = std::move(here.network);
    decision.pinnedAddress = std::move(here.pinnedAddress);
    // Read after the wait, so a network added or removed meanwhile counts.
    const QList<KnownNetwork> known = knownNetworks();
    // Taken by this login whatever it finds: the next one is asked for anew.
    const bool askedNow = std::exchange(m_askedNow, false);
    decision.send = maySendPassword(decision.network, known, askedNow);
    if (decision.send)
        co_return decision;

    WithheldLogin withheld;
    if (decision.network) {
        withheld.key = decision.network->key;
        withheld.label = decision.network->label;
        const QString name = wifiField(withheld.key);
        for (const KnownNetwork &entry : known)
            withheld.sameNameAsKnown =
                withheld.sameNameAsKnown || (!name.isEmpty() && wifiField(entry.key) == name);
    } else {
        withheld.label = unfoundNetworkLabel();
    }
    decision.reason = withheldReason(withheld.label);
    // A network that could not be found has an empty key, so all such cases together are told
    // once.
    if (!m_told.contains(withheld.key)) {
        m_told.insert(withheld.key);
        if (m_withheld)
            m_withheld(withheld);
    }
    co_return decision;
}

void CampusGuard::loginAccepted(const Decision &decision)
{
    if (!m_settings || !decision.network || decision.network->local)
        return;
    // Read anew because the list may have changed since beforeLogin, and writing replaces it
    // whole.
    QList<KnownNetwork> known = m_settings->readKnownNetworks();
    for (KnownNetwork &entry : known) {
        if (entry.key == decision.network->key) {
            // Nothing new to store: no write, and the handler stays silent.
            if (entry.label == decision.network->label)
                return;
            entry.label = decision.network->label;
            writeKnown(known);
            return;
        }
    }
    known.append({decision.network->key, decision.network->label});
    writeKnown(known);
    // Told again, should it ever be withheld there after a removal.
    m_told.remove(decision.network->key);
}

void CampusGuard::removeKnownNetwork(const QString &key)
{
    if (!m_settings)
        return;
    QList<KnownNetwork> known = m_settings->readKnownNetworks();
    if (known.removeIf([&](const KnownNetwork &entry) { return entry.key == key; }) > 0)
        writeKnown(known);
}

void CampusGuard::writeKnown(const QList<KnownNetwork> &known)
{
    // Needs m_settings, which both callers test first.
    m_settings->writeKnownNetworks(known);
    if (m_knownChanged)
        m_knownChanged();
}

QCoro::Task<void> CampusGuard::networkEvent(Endpoints endpoints)
{
    // The result is not needed: find has already passed it to found, which calls the change
    // handler.
    co_await find(std::move(endpoints));
}

} // namespace quorvik::portal
