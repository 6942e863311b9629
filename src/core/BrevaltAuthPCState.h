#pragma once

#include "account/CredentialFailure.h"
#include "account/NetworkSettings.h"
#include "core/ObservableCounters.h"
#include "net/Endpoints.h"
#include "portal/CheckerShare.h"
#include "portal/RunStatus.h"

#include <QObject>
#include <QPointer>
#include <QString>

#include <QCoroTask>

#include <quorvik/BuildConstants.h>

#include <chrono>
#include <memory>

class QTimer;

namespace quorvik {

class AccountSettings;
class AccountSettingsProvider;

namespace portal {
class CampusGuard;
class CheckNotes;
class LoginBackOff;
class ProbeWatch;
struct WithheldLogin;
} // namespace portal

// Everything the home screen knows: the opened account settings, the account
// as last loaded or saved, the run status and the counters, and the
// supervision loop that probes and logs in on every tick. The account provider
// outlives the state; what the state starts may outlive both.
class BrevaltAuthPCState : public QObject
{
    Q_OBJECT
public:
    BrevaltAuthPCState(NetworkSources network, AccountSettingsProvider &accounts,
                       std::chrono::milliseconds period = build::windowPeriod, QObject *parent = nullptr);
    ~BrevaltAuthPCState() override;

    // Toolkit hooks: initState runs once when the state is attached to its
    // screen; unmount marks the screen as taken down.
    void initState();
    void unmount();

    AccountSettings *prefs() const { return m_prefs; }
    bool isConfigured() const { return _isConfigured; }
    const QString &username() const { return _username; }
    const QString &password() const { return _password; }
    const RunStatus &status() const { return _statusText; }
    // The status line's text, derived from the status.
    QString statusText() const { return windowStatusText(_statusText); }
    ObservableCounters &counters() { return _counters; }
    const ObservableCounters &counters() const { return _counters; }
    // In effect: until the account settings are open, those without the
    // stored network settings.
    const Endpoints &endpoints() const { return m_endpoints; }
    const NetworkSources &networkSources() const { return m_network; }

    // Sets the account fields after a save, with a redraw request.
    void setAccountFields(const QString &username, const QString &password);
    // The endpoints with these stored network settings, from the next tick on.
    void setNetworkSettings(const NetworkSettings &stored);

    QCoro::Task<void> _initPrefs();
    // Opens the account settings again after a failed open (the dialog's
    // 保存 does), as _initPrefs would; false when that fails too
    // (openFailure() says why).
    QCoro::Task<bool> reopenAccount();
    // Why the account settings could not be opened, while they are not.
    struct OpenFailure
    {
        QString description;
        std::optional<CredentialFailure> credential; // when the credential store was the cause
    };
    const std::optional<OpenFailure> &openFailure() const { return m_openFailure; }
    // What the screen says under the counters about the stored account: why
    // it could not be opened, or what keeps it from being the one in memory
    // (AccountProblem); nothing while all is well.
    std::optional<QString> accountProblem() const;
    void _startPCLoop();
    // A start that the user asked for (保存, 开始任务): its next login goes
    // out on whatever network the gateway is reached through, once.
    void startAsked();
    // 在此网络登录: the next login goes out on this network, once, and a
    // tick runs now when the loop runs. While another copy checks, that copy
    // is asked for it instead.
    void loginOnThisNetwork();
    // A network-change or wake signal: the network is found anew.
    void networkEvent();
    // The guard of this loop's logins: the known networks, the rule.
    portal::CampusGuard &campusGuard() { return *m_guard; }

    // Pausing stops the check timer; resuming starts it again with a full
    // period, and a start replaces it as ever. Both request a redraw.
    void pause();
    void resume();
    bool isPaused() const { return m_paused; }
    // A check waits on the network now.
    bool isChecking() const { return m_checksUnderWay > 0; }
    // A check timer exists and is not paused.
    bool isRunning() const;
    // A tick now, beside the periodic ones, whose rhythm stays as it is; only
    // while the check timer runs (not before the start, not for an incomplete
    // account, not while paused). It ends a wait after refused logins first,
    // as a start does.
    void checkNow();
    // 立即检查: checkNow, or while another copy checks, that copy is asked
    // for it.
    void checkNowAsked();
    // The wait of the logins after refusals, which every tick asks; its
    // reset ends a wait (a change of network calls it).
    portal::LoginBackOff &backOff() { return *m_backOff; }
    // Another back-off from the next tick on: its own times, clock or jitter.
    void setBackOff(std::shared_ptr<portal::LoginBackOff> backOff);
    // Shares the checking with the other copies that this user runs: from the
    // next tick on, a tick checks only while this copy holds the checker
    // lock, which it tries to take at each tick. A copy that waits shows the
    // holder's published outcome; the holder publishes its own and acts on
    // the requests of the others. Without a share every tick checks.
    void shareChecking(std::shared_ptr<CheckerShare> share);
    const std::shared_ptr<CheckerShare> &checkerShare() const { return m_checker; }
    // Another copy checked at the last tick, and this one waited.
    bool isCheckedElsewhere() const { return m_checkedElsewhere; }
    // Who checked instead, in the words shown beside the status: another
    // copy of this user's, or the system's checker.
    const QString &checkedElsewhereLine() const;
    // Asks the copy that checks for `kind` (see CheckerShare), when this copy
    // shares the checking and does not hold the lock; true when it asked.
    // A save asks for reloadAccount by itself.
    bool askTheChecker(const QString &kind);

    // The foreground's probe and login. Virtual only so that a test can make
    // an error escape them. Each notes its findings in the notes of the tick
    // that calls it.
    virtual QCoro::Task<bool> _pcIsInternetOk();
    virtual QCoro::Task<bool> _pcLogin(QString username, QString password);

Q_SIGNALS:
    void redrawRequested();
    // Every time the status is set, after the redraw request: by every tick
    // that reached its end or whose error escaped, and by a start without a
    // complete account. Ticks set the same status again and again.
    void statusChanged(const quorvik::RunStatus &status);
    // A login was withheld on a network not known as a campus network; once
    // for each network.
    void loginWithheld(const QString &label, bool sameNameAsKnown);
    // The network through which the gateway is reached is another than the
    // one found before.
    void networkChanged();
    // A network became known, or was removed.
    void knownNetworksChanged();
    // The holder got a request of a kind that the loop does not act on itself
    // (another copy's action), at the start of a tick that checks.
    void checkerRequested(const QString &kind);
    // Something about the stored account to be told once, at once: a save
    // that failed, an old plain-text password that could not be moved.
    void accountNotice(const QString &text);

private:
    QCoro::Task<void> initialise();
    // Opens the settings; nullptr when that fails, with m_openFailure set.
    QCoro::Task<AccountSettings *> openSettings();
    void adoptSettings(AccountSettings *settings);
    void _runPCTask();
    QCoro::Task<void> tick(QPointer<QTimer> timer);
    void _updateCounters(CheckResult result);
    void setStatus(RunStatus status);
    void showTheHolder();
    QCoro::Task<void> actOnRequests();

    NetworkSources m_network;
    Endpoints m_endpoints;
    AccountSettingsProvider &m_accounts;
    std::chrono::milliseconds m_period;
    bool m_mounted = false;
    QPointer<QTimer> m_timer;
    bool m_paused = false;
    // The calling tick's notes, set only while _pcIsInternetOk or _pcLogin
    // is being called: the exchange takes its own reference at its start.
    std::shared_ptr<portal::CheckNotes> m_notes;
    // Shared with the ticks under way, which may outlive this object.
    std::shared_ptr<portal::LoginBackOff> m_backOff;
    std::shared_ptr<portal::ProbeWatch> m_probeWatch;
    std::shared_ptr<portal::CampusGuard> m_guard;
    std::shared_ptr<CheckerShare> m_checker;
    bool m_checkedElsewhere = false;
    bool m_checkedBySystem = false;
    bool m_reloading = false;
    // Ticks may overlap while the network is slow.
    int m_checksUnderWay = 0;
    std::optional<CheckerShare::Outcome> m_shownOutcome;

    AccountSettings *m_prefs = nullptr;
    std::optional<OpenFailure> m_openFailure;
    bool _isConfigured = false;
    QString _username;
    QString _password;
    // The run status; the status line shows its window text.
    RunStatus _statusText;
    ObservableCounters _counters;
};

} // namespace quorvik
