#pragma once

#include "platform/CheckerLock.h"
#include "portal/Counters.h"
#include "portal/RunStatus.h"

#include <QHash>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>

namespace quorvik {

namespace portal {
class CampusGuard;
class LoginBackOff;
} // namespace portal

// What the copies of the program that one user runs share in the private
// runtime folder, so that one of them checks at a time:
// - checker.lock, held by the copy that checks (CheckerLock);
// - outcome, the holder's last counts and status, written whole (mode 0600)
//   and only when they change, for a waiting window to show;
// - request.KIND, one file per kind of request to the holder, whose content
//   changes at every request: the holder acts on each kind whose content it
//   has not seen yet. A request says only what is wanted; what it concerns
//   (a saved account, ...) is in the stores.
// Without a private folder every copy holds, and nothing is shared.
class CheckerShare
{
public:
    // The kinds of request that the loops know. Other kinds reach the holder
    // as well; its loop tells its owner about them.
    static inline const QString reloadAccount = QStringLiteral("reload-account");
    static inline const QString checkNow = QStringLiteral("check-now");
    // The next login may go out on the network the holder is on, once.
    static inline const QString loginHere = QStringLiteral("login-here");

    // What a copy that waits says about itself, wherever it says it.
    static inline const QString checkedElsewhereText = QStringLiteral("由另一个 Quorvik 检查");
    // ...when the one that checks is the system's (quorvik-system.service).
    static inline const QString checkedBySystemText = QStringLiteral("由系统服务 quorvik-system 检查");
    // The runtime folder of the system's checker (RuntimeDirectory= of its unit).
    static inline const QString systemFolder = QStringLiteral("/run/quorvik");

    struct Outcome
    {
        Counters counters;
        RunStatus status;
        friend bool operator==(const Outcome &, const Outcome &) = default;
    };

    // The share in `folder`; an empty folder is none. Requests that are there
    // already are old: they count as seen. While the lock at `systemLock`
    // (if any) is held, the system's checker checks, and this share is not
    // taken (nor held any more).
    explicit CheckerShare(QString folder, QString systemLock = {});
    // The share in this user's private runtime folder, which gives way to the
    // system's checker.
    static std::shared_ptr<CheckerShare> forThisUser();
    // In the headless mode: the system's checker's share where the service
    // manager made this service a runtime folder ($RUNTIME_DIRECTORY, the
    // system unit), whose lock every user may look at; this user's otherwise.
    static std::shared_ptr<CheckerShare> forThisProcess();

    const QString &folder() const { return m_folder; }
    bool guarded() const { return !m_folder.isEmpty(); }

    // See CheckerLock; never while the system's checker checks.
    bool tryTake();
    bool held() const { return m_lock.held(); }
    void release() { m_lock.release(); }
    const QString &lockPath() const { return m_lock.path(); }
    // Whether the last tryTake found the system's checker checking.
    bool checkedBySystem() const { return m_checkedBySystem; }
    // Who checks, as a copy that waits says it: checkedElsewhereText or
    // checkedBySystemText.
    const QString &checkedElsewhereLine() const;
    // The lock file of the one who checks, as the last tryTake found it.
    const QString &holderLockPath() const;

    // By the holder: the outcome, written when it differs from the one this
    // copy wrote last. Never throws; a failed write is tried again next time.
    void publish(const Outcome &outcome);
    // The holder's last published outcome, if there is one that reads.
    std::optional<Outcome> published() const;

    // By a copy that does not hold the lock: asks the holder for `kind`
    // (letters, digits and '-'). Never throws; it is only a request.
    void request(const QString &kind);
    // By the holder: the kinds requested since this copy last looked (or
    // since the share was made), each once, in name order.
    QStringList takeRequests();

private:
    QHash<QString, QByteArray> currentRequests() const;

    CheckerShare(QString folder, CheckerLock::SeenBy seenBy, QString systemLock);

    QString m_folder;
    CheckerLock m_lock;
    QString m_systemLock;
    bool m_checkedBySystem = false;
    std::optional<Outcome> m_lastPublished;
    QHash<QString, QByteArray> m_seenRequests;
    quint64 m_requestsMade = 0;
};

// What a request of another copy does to the holder's loop, alike in the
// window and the headless mode.
enum class CheckerRequest {
    ReloadAccount, // a save: read the account anew before the check
    Handled,       // a check now or a login here: the tick that follows acts on it
    Unknown,       // a kind this loop does not know
};
// Applies the request's effect on the loop's logins: a save or a check now
// ends a wait after refused logins, as this copy's own do; a login here lets
// the next login through on this network.
CheckerRequest applyCheckerRequest(const QString &kind, portal::LoginBackOff &backOff,
                                   portal::CampusGuard &guard);

} // namespace quorvik
