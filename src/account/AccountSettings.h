#pragma once

#include "account/Account.h"
#include "account/KnownNetworks.h"
#include "account/NetworkSettings.h"
#include "account/Stores.h"

#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace quorvik {

// What keeps the stored account from being the one in memory, or from being
// sent at all.
struct AccountProblem
{
    enum class Kind {
        // A username, and no password in the credential store.
        PasswordMissing,
        // A save ended before both stores had it (the program was killed, a
        // store failed midway): the stores may hold a username and a password
        // of different saves, so the account reads as none until it is saved
        // again.
        InterruptedSave,
        // The last save failed; the account in memory is not the stored one.
        SaveFailed,
    };
    Kind kind;
    // For the window and the console, with the cause.
    QString text;

    bool operator==(const AccountProblem &) const = default;
};

// The account as a load found it.
struct LoadedAccount
{
    Account account;
    std::optional<AccountProblem> problem;
    // To be said once where the user sees it: an old plain-text password that
    // could not be moved into the credential store, or not removed.
    QStringList notices;
};

// The opened account of one process: an in-memory copy served to every reader,
// written through to the preference store (username, network settings) and
// the credential store (password) in the background.
//
// The two stores cannot change in one step, so a save marks itself in the
// preference file before it writes the password, and removes the mark with
// the username's write: a load that finds the mark knows that the username
// and the password may not belong together. A save whose first step fails
// changes neither store; one whose password cannot be written takes its mark
// back, unless the credential store gave no answer (it may still take it).
class AccountSettings
{
public:
    explicit AccountSettings(Stores stores, Account account, NetworkSettings network = {});
    AccountSettings(Stores stores, LoadedAccount loaded, NetworkSettings network);

    Account readAccount() const { return m_account; }
    // Replaces the copy at once; persists both values without waiting, one
    // save at a time (of saves made meanwhile, the last one). A write that
    // fails writes a console line, and problem() says so until a save
    // succeeds.
    void writeAccount(const QString &username, const QString &password);
    // Called after each later persisting of the account, once both stores
    // have taken it or one has failed, with problem() as it is then. May be
    // called after this object has gone.
    using Written = std::function<void(const std::optional<AccountProblem> &problem)>;
    void whenAccountWritten(Written written);

    const std::optional<AccountProblem> &problem() const;
    // The load's notices, the first time they are asked for.
    QStringList takeNotices() { return std::exchange(m_notices, {}); }

    // The stores behind the copy, and a copy read anew from them (another
    // process wrote them): replaced as it is, nothing is written.
    const Stores &stores() const;
    void replaceAccount(LoadedAccount loaded);

    // The [Network] group as read at the open, or as last written.
    NetworkSettings readNetwork() const { return m_network; }
    // As writeAccount: replaces the copy at once, then persists it. An empty
    // value removes its key (see writeNetworkSettings) and reads as none.
    void writeNetwork(const NetworkSettings &network);

    // The known campus networks ([Network] campusNetworks) as read at the
    // open, or as last written; written as writeNetwork is.
    const QList<KnownNetwork> &readKnownNetworks() const { return m_knownNetworks; }
    void writeKnownNetworks(const QList<KnownNetwork> &networks);

    // Shared with the saves under way, which may outlive this object.
    struct Persisting;

private:
    std::shared_ptr<Persisting> m_persisting;
    Account m_account;
    QStringList m_notices;
    NetworkSettings m_network;
    QList<KnownNetwork> m_knownNetworks;
};

// Runs the event loop (without user input) until every account save of the
// process has ended, or the limit has passed: for a process about to end,
// after its event loop has returned. A save left unfinished reads as
// interrupted at the next start.
void finishAccountSaves(std::chrono::milliseconds limit);

} // namespace quorvik
