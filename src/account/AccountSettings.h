#pragma once

#include "account/Account.h"
#include "account/KnownNetworks.h"
#include "account/NetworkSettings.h"
#include "account/Stores.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace quorvik {

// The opened account of one process: an in-memory copy served to every reader,
// written through to the preference store (username, network settings) and
// the credential store (password) in the background.
class AccountSettings
{
public:
    explicit AccountSettings(Stores stores, Account account, NetworkSettings network = {});

    Account readAccount() const { return m_account; }
    // Replaces the copy at once; persists both values without waiting. A write
    // that fails writes a console line.
    void writeAccount(const QString &username, const QString &password);
    // Called after each later writeAccount, once both stores have taken the
    // account or failed to.
    void whenAccountWritten(std::function<void()> written);

    // The stores behind the copy, and a copy read anew from them (another
    // process wrote them): replaced as it is, nothing is written.
    const Stores &stores() const { return m_stores; }
    void replaceAccount(Account account) { m_account = std::move(account); }

    // The [Network] group as read at the open, or as last written.
    NetworkSettings readNetwork() const { return m_network; }
    // As writeAccount: replaces the copy at once, then persists it. An empty
    // value removes its key (see writeNetworkSettings) and reads as none.
    void writeNetwork(const NetworkSettings &network);

    // The known campus networks ([Network] campusNetworks) as read at the
    // open, or as last written; written as writeNetwork is.
    const QList<KnownNetwork> &readKnownNetworks() const { return m_knownNetworks; }
    void writeKnownNetworks(const QList<KnownNetwork> &networks);

private:
    Stores m_stores;
    Account m_account;
    NetworkSettings m_network;
    QList<KnownNetwork> m_knownNetworks;
    // Shared with the writes under way, which may outlive this object.
    std::shared_ptr<std::vector<std::function<void()>>> m_written =
        std::make_shared<std::vector<std::function<void()>>>();
};

} // namespace quorvik
