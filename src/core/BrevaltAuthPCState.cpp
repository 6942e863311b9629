/*
 * Runs the supervision loop behind the home screen: it opens the account settings, starts a
 * periodic timer, and on a tick hands a probe and a login step to portal::check. The outcome goes
 * into the counters and the status, then out through signals and, with a checker share, to the
 * waiting copies. With a share, a tick must first hold the checker lock and act on queued
 * requests. Coroutines and callbacks can outlive the object, so they keep a QPointer to it and
 * test that after waits and after signals whose slots might delete it.
 */
#include "core/BrevaltAuthPCState.h"

#include "account/AccountSettingsProvider.h"
#include "base/Console.h"
#include "base/Error.h"
#include "net/WifiName.h"
#include "portal/CampusGuard.h"
#include "portal/Check.h"
#include "portal/ConsoleReporter.h"
#include "portal/Portal.h"

#include <QTimer>

namespace quorvik {

// m_network is declared before m_endpoints, so m_endpoints reads the base from the member already
// filled, not from the moved-from parameter.
BrevaltAuthPCState::BrevaltAuthPCState(NetworkSources network, AccountSettingsProvider &accounts,
                                       std::chrono::milliseconds period, QObject *parent)
    : QObject(parent)
    , m_network(std::move(network))
    , m_endpoints(m_network.base)
    , m_accounts(accounts)
    , m_period(period)
    , m_backOff(std::make_shared<portal::LoginBackOff>())
    , m_probeWatch(std::make_shared<portal::ProbeWatch>())
    , m_guard(std::make_shared<portal::CampusGuard>(net::networkManagerWifiNames()))
{
    // The guard is shared with checks under way and may outlive this object, so its handlers hold
    // a QPointer, which turns null on destruction.
    QPointer self(this);
    m_guard->setNetworkChangedHandler([self] {
        if (!self)
            return;
        // The refusals were another network's: their wait ends.
        self->m_backOff->reset();
        Q_EMIT self->networkChanged();
    });
    m_guard->setWithheldHandler([self](const portal::WithheldLogin &withheld) {
        if (self)
            Q_EMIT self->loginWithheld(withheld.label, withheld.sameNameAsKnown);
    });
    m_guard->setKnownChangedHandler([self] {
        if (self)
            Q_EMIT self->knownNetworksChanged();
    });
}

BrevaltAuthPCState::~BrevaltAuthPCState() = default;

void BrevaltAuthPCState::initState()
{
    // A repeated call while mounted does nothing; after an unmount, a call opens the settings and
    // starts the loop again.
    if (m_mounted)
        return;
    m_mounted = true;
    initialise();
}

void BrevaltAuthPCState::unmount()
{
    // The timer is left running: its next tick sees the cleared flag and disposes of it. The lock
    // is given up at once, so another copy need not wait for that.
    m_mounted = false;
    if (m_checker)
        m_checker->release();
}

QCoro::Task<void> BrevaltAuthPCState::initialise()
{
    QPointer self(this);
    // Returns normally even when opening failed. On a first start the fields are then empty, and
    // _startPCLoop sets NotConfigured.
    co_await _initPrefs();
    if (self)
        _startPCLoop();
}

QCoro::Task<AccountSettings *> BrevaltAuthPCState::openSettings()
{
    QPointer self(this);
    // Kept in a local until the object is known to exist: the catch blocks run after the wait and
    // must not touch members.
    std::optional<OpenFailure> failure;
    AccountSettings *settings = nullptr;
    try {
        settings = co_await m_accounts.open();
    } catch (const Error &error) {
        failure = OpenFailure{error.description(), credentialFailureOf(error)};
    } catch (const std::exception &error) {
        failure = OpenFailure{QString::fromUtf8(error.what()), std::nullopt};
    }
    // nullptr therefore also stands for a destroyed state; callers test their own pointer before
    // they read m_openFailure.
    if (!self)
        co_return nullptr;
    // A successful open clears the failure of an earlier one, as the local is then empty.
    m_openFailure = failure;
    co_return settings;
}

QCoro::Task<void> BrevaltAuthPCState::_initPrefs()
{
    QPointer self(this);
    AccountSettings *settings = co_await openSettings();
    if (!self)
        co_return;
    if (!settings) {
        console::writeLine(QStringLiteral("初始化配置失败: ") + m_openFailure->description);
        Q_EMIT redrawRequested();
        co_return;
    }
    adoptSettings(settings);
    const Account account = settings->readAccount();
    _username = account.username;
    _password = account.password;
    // Only the username decides this; _startPCLoop tests the password separately.
    _isConfigured = !_username.isEmpty();
    Q_EMIT redrawRequested();
    for (const QString &notice : settings->takeNotices()) {
        // A slot may delete this object, so the pointer is tested before the next notice.
        Q_EMIT accountNotice(notice);
        if (!self)
            co_return;
    }
}

QCoro::Task<bool> BrevaltAuthPCState::reopenAccount()
{
    QPointer self(this);
    if (m_prefs)
        co_return true;
    AccountSettings *settings = co_await openSettings();
    if (!self)
        co_return false;
    if (!settings) {
        Q_EMIT redrawRequested();
        co_return false;
    }
    // Another open may have finished during the wait, and its settings are then already adopted.
    if (m_prefs)
        co_return true;
    // As _initPrefs: the caller (a save) sets the fields anew right after.
    adoptSettings(settings);
    const Account account = settings->readAccount();
    setAccountFields(account.username, account.password);
    for (const QString &notice : settings->takeNotices()) {
        Q_EMIT accountNotice(notice);
        if (!self)
            co_return false;
    }
    co_return true;
}

void BrevaltAuthPCState::adoptSettings(AccountSettings *settings)
{
    QPointer self(this);
    m_prefs = settings;
    m_guard->setSettings(settings);
    settings->whenAccountWritten([self](const std::optional<AccountProblem> &problem) {
        if (!self)
            return;
        // A save here reaches the copy that checks, once the stores have it.
        if (!problem)
            self->askTheChecker(CheckerShare::reloadAccount);
        else if (problem->kind == AccountProblem::Kind::SaveFailed)
            Q_EMIT self->accountNotice(problem->text);
        // Tested again because a slot of accountNotice may have deleted the object.
        if (self)
            Q_EMIT self->redrawRequested();
    });
    // Built from m_network, not from the current endpoints, so stored values from before do not
    // linger.
    m_endpoints = m_network.withStored(settings->readNetwork());
}

std::optional<QString> BrevaltAuthPCState::accountProblem() const
{
    // While the first open is still waiting there are neither settings nor a failure, and nothing
    // is reported.
    if (!m_prefs)
        return m_openFailure ? std::optional(QStringLiteral("无法打开账号: ") + m_openFailure->description)
                             : std::nullopt;
    if (const std::optional<AccountProblem> &problem = m_prefs->problem())
        return problem->text;
    return std::nullopt;
}

void BrevaltAuthPCState::setAccountFields(const QString &username, const QString &password)
{
    // These are the copies for the screen; a tick reads the account from the open settings
    // instead.
    _username = username;
    _password = password;
    _isConfigured = !username.isEmpty();
    Q_EMIT redrawRequested();
}

void BrevaltAuthPCState::setNetworkSettings(const NetworkSettings &stored)
{
    m_endpoints = m_network.withStored(stored);
}

void BrevaltAuthPCState::setBackOff(std::shared_ptr<portal::LoginBackOff> backOff)
{
    // A check under way keeps the back-off it started with, through its own reference.
    m_backOff = std::move(backOff);
}

void BrevaltAuthPCState::_startPCLoop()
{
    // A start (开始任务, a saved account) tries at once, whatever the refusals before.
    m_backOff->reset();
    // A configured account has a username.
    if (_isConfigured && !_password.isEmpty())
        _runPCTask();
    else
        setStatus({RunState::NotConfigured, QString()});
}

void BrevaltAuthPCState::startAsked()
{
    m_guard->allowNextLogin();
    _startPCLoop();
}

void BrevaltAuthPCState::loginOnThisNetwork()
{
    // False means that this copy holds the lock or has no share, so it must act itself.
    if (askTheChecker(CheckerShare::loginHere))
        return;
    m_guard->allowNextLogin();
    checkNow();
}

void BrevaltAuthPCState::checkNowAsked()
{
    if (!askTheChecker(CheckerShare::checkNow))
        checkNow();
}

void BrevaltAuthPCState::networkEvent()
{
    // The guard is kept for as long as the search runs.
    [](std::shared_ptr<portal::CampusGuard> guard, Endpoints endpoints) -> QCoro::Task<void> {
        // Guard and endpoints are parameters, not captures: the coroutine frame keeps its
        // parameters, while captures would die with the temporary lambda at the first wait.
        co_await guard->networkEvent(std::move(endpoints));
    }(m_guard, m_endpoints);
}

void BrevaltAuthPCState::_runPCTask()
{
    // A further start replaces the running timer, so that starting twice never
    // doubles the probes and logins.
    delete m_timer;
    auto *timer = new QTimer(this);
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(m_period);
    connect(timer, &QTimer::timeout, this, [this, timer] { tick(timer); });
    // The first tick comes one full period later.
    timer->start();
    m_timer = timer;
    m_paused = false;
    // Whatever shows whether a loop runs draws again.
    Q_EMIT redrawRequested();
}

void BrevaltAuthPCState::pause()
{
    if (!m_timer || m_paused)
        return;
    // Stops further ticks only. A check already waiting is not told to end: its stillWanted asks
    // about the mount, not the pause.
    m_timer->stop();
    m_paused = true;
    // A paused copy checks nothing: another may take over meanwhile.
    if (m_checker)
        m_checker->release();
    Q_EMIT redrawRequested();
}

void BrevaltAuthPCState::resume()
{
    if (!m_paused)
        return;
    m_paused = false;
    if (m_timer && m_mounted)
        m_timer->start();
    Q_EMIT redrawRequested();
}

bool BrevaltAuthPCState::isRunning() const
{
    return m_timer && m_timer->isActive();
}

void BrevaltAuthPCState::checkNow()
{
    m_backOff->reset();
    if (isRunning())
        tick(m_timer);
}

void BrevaltAuthPCState::shareChecking(std::shared_ptr<CheckerShare> share)
{
    // The old share is let go first, so that its lock is not kept by a copy that no longer uses
    // it.
    if (m_checker)
        m_checker->release();
    m_checker = std::move(share);
}

bool BrevaltAuthPCState::askTheChecker(const QString &kind)
{
    if (!m_checker || m_checker->held())
        return false;
    m_checker->request(kind);
    return true;
}

const QString &BrevaltAuthPCState::checkedElsewhereLine() const
{
    return m_checkedBySystem ? CheckerShare::checkedBySystemText : CheckerShare::checkedElsewhereText;
}

void BrevaltAuthPCState::showTheHolder()
{
    // Waiting anew also when the one who checks is another now.
    const bool newlyWaiting = !m_checkedElsewhere || m_checkedBySystem != m_checker->checkedBySystem();
    m_checkedElsewhere = true;
    m_checkedBySystem = m_checker->checkedBySystem();
    // Read-only: the holder's counts and status as they are, no tick of ours.
    // A state that only the headless mode reports has no status line here.
    const std::optional<CheckerShare::Outcome> outcome = m_checker->published();
    // An outcome already shown is skipped, so a waiting copy does not set the same status at every
    // tick.
    if (outcome && outcome != m_shownOutcome && !windowStatusText(outcome->status).isEmpty()) {
        m_shownOutcome = outcome;
        _counters.set(outcome->counters);
        setStatus(outcome->status);
    } else if (newlyWaiting) {
        Q_EMIT redrawRequested();
    }
}

QCoro::Task<void> BrevaltAuthPCState::actOnRequests()
{
    QPointer self(this);
    for (const QString &kind : m_checker->takeRequests()) {
        const CheckerRequest effect = applyCheckerRequest(kind, *m_backOff, *m_guard);
        if (effect == CheckerRequest::ReloadAccount) {
            try {
                co_await m_accounts.reloadAccount();
            } catch (const Error &error) {
                // A failed reload is only reported; the fields are still refreshed below from what
                // the settings hold.
                console::writeLine(QStringLiteral("quorvik: 无法重新读取保存的账号: ") + error.description());
            }
            if (!self)
                co_return;
            if (m_prefs) {
                const Account account = m_prefs->readAccount();
                setAccountFields(account.username, account.password);
            }
        } else if (effect == CheckerRequest::Unknown) {
            Q_EMIT checkerRequested(kind);
            if (!self)
                co_return;
        }
    }
}

QCoro::Task<void> BrevaltAuthPCState::tick(QPointer<QTimer> timer)
{
    // The timer may be emitting the very signal that led here, so it is deleted later rather than
    // now.
    if (!m_mounted) {
        if (timer)
            timer->deleteLater();
        co_return;
    }

    // After every wait the screen may be gone, and this object with it.
    QPointer self(this);
    auto stillWanted = [self] { return self && self->m_mounted; };
    if (m_checker) {
        if (!m_checker->tryTake()) {
            showTheHolder();
            co_return;
        }
        if (m_checkedElsewhere) {
            m_checkedElsewhere = false;
            Q_EMIT redrawRequested();
        }
        // While the account is read anew no other tick checks: it would
        // send the old password.
        if (m_reloading)
            co_return;
        // Stays set across the wait, so overlapping ticks return above and only one at a time
        // takes requests.
        m_reloading = true;
        co_await actOnRequests();
        if (!self)
            co_return;
        // Cleared before the mount test: otherwise an unmount during the wait would leave it set
        // and block every shared tick after a new initState.
        m_reloading = false;
        if (!stillWanted())
            co_return;
    }
    portal::CheckSteps steps;
    // One set of notes for each tick, so that overlapping ticks do not mix their findings.
    steps.notes = std::make_shared<portal::CheckNotes>();
    // Called only while this object is there: at the start, and after stillWanted.
    auto withNotes = [this, notes = steps.notes](auto call) {
        m_notes = notes;
        // QCoro runs a task eagerly up to its first wait, so the call has read m_notes before the
        // reset below clears it.
        QCoro::Task<bool> task = call();
        m_notes.reset();
        return task;
    };
    steps.isInternetOk = [this, withNotes] { return withNotes([this] { return _pcIsInternetOk(); }); };
    steps.login = [this, withNotes](QString username, QString password) {
        return withNotes([&] { return _pcLogin(std::move(username), std::move(password)); });
    };
    steps.stillWanted = stillWanted;
    steps.backOff = m_backOff;
    steps.probeWatch = m_probeWatch;

    std::optional<QString> failure;
    try {
        // Counted while it waits; the screen shows that a check is under way.
        struct UnderWay
        {
            // The count is lowered when the coroutine leaves the block, by which time the state
            // may be gone.
            QPointer<BrevaltAuthPCState> state;
            explicit UnderWay(BrevaltAuthPCState *checking) : state(checking)
            {
                ++state->m_checksUnderWay;
                Q_EMIT state->redrawRequested();
            }
            ~UnderWay()
            {
                if (state) {
                    --state->m_checksUnderWay;
                    Q_EMIT state->redrawRequested();
                }
            }
            UnderWay(const UnderWay &) = delete;
            UnderWay &operator=(const UnderWay &) = delete;
        };
        // Ends with the try block on every way out, co_return and exceptions included, so the
        // count is lowered before a failure status is set.
        const UnderWay underWay(this);
        // Read anew at each tick, so a saved account takes effect without restarting the loop;
        // without open settings it is empty.
        const Account account = m_prefs ? m_prefs->readAccount() : Account{};
        const std::optional<CheckOutcome> outcome = co_await portal::check(account, std::move(steps));
        // No outcome leaves counters and status as they were.
        if (!outcome)
            co_return;
        // An incomplete account still sets the status but raises no counter.
        if (outcome->result != CheckResult::AccountIncomplete)
            _updateCounters(outcome->result);
        setStatus(RunStatus::after(*outcome));
        if (m_checker)
            m_checker->publish({_counters.value(), _statusText});
    } catch (const Error &error) {
        failure = error.description();
    } catch (const std::exception &error) {
        failure = QString::fromUtf8(error.what());
    }
    // The failure is published as well, so the waiting copies can show it instead of the last good
    // outcome.
    if (failure && stillWanted()) {
        setStatus(RunStatus::taskError(*failure));
        if (m_checker)
            m_checker->publish({_counters.value(), _statusText});
    }
}

QCoro::Task<bool> BrevaltAuthPCState::_pcIsInternetOk()
{
    return portal::isInternetOk(m_endpoints, m_accounts, ConsoleReporter::instance(), m_notes, m_guard);
}

QCoro::Task<bool> BrevaltAuthPCState::_pcLogin(QString username, QString password)
{
    return portal::login(m_endpoints, std::move(username), std::move(password), ConsoleReporter::instance(),
                         m_notes, m_guard);
}

void BrevaltAuthPCState::_updateCounters(CheckResult result)
{
    _counters.set(_counters.value().raised(result));
}

void BrevaltAuthPCState::setStatus(RunStatus status)
{
    // Stored before the signals, so a slot that reads status() gets the new value.
    _statusText = std::move(status);
    Q_EMIT redrawRequested();
    Q_EMIT statusChanged(_statusText);
}

} // namespace quorvik
