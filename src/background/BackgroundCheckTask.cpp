/*
 * Runs the repeated login check of the headless service. start() opens the account, subscribes to
 * the stop request and starts a timer whose timeouts launch tick(). A tick takes the checker
 * share, rereads the account if asked, runs one portal check and then publishes, posts and reports
 * its result. Ticks hold the task only weakly across their awaits, so the service can drop it in
 * the middle of a check. Errors end in failStart() or failTick(), and cancelTimer() both ends the
 * loop and gives up the checker share.
 */
#include "background/BackgroundCheckTask.h"

#include "account/AccountSettingsProvider.h"
#include "background/BackgroundExchanges.h"
#include "background/BackgroundTask.h"
#include "background/LogManager.h"
#include "base/Console.h"
#include "base/Error.h"
#include "net/Exchange.h"
#include "net/WifiName.h"
#include "portal/Check.h"
#include "portal/Portal.h"

#include <quorvik/BuildConstants.h>

#include <exception>
#include <optional>
#include <utility>

namespace quorvik {

namespace {

const QString updateCountersMethod = QStringLiteral("updateCounters");
const QString stopServiceMethod = QStringLiteral("stopService");

// Once for each network: what it is, and how to make it known by hand.
void sayWithheld(const portal::WithheldLogin &withheld)
{
    QString line = portal::withheldReason(withheld.label);
    if (withheld.sameNameAsKnown)
        line += QStringLiteral(", 与已知网络同名");
    // Without a key there is no entry to suggest for campusNetworks, so the line then gives only
    // the cause.
    if (withheld.key.isEmpty()) {
        line += QStringLiteral("; 找不到通往网关的网络");
    } else {
        line += QStringLiteral("; 网络标识: ") + withheld.key
            + QStringLiteral(
                    "; 若这是校园网络, 在配置文件 [Network] 的 campusNetworks 中加入 (多项以 | 分隔): ")
            + encodeKnownNetwork({withheld.key, withheld.label}) + QStringLiteral(" 然后重启服务");
    }
    console::writeLine(line);
}

// A check ends within its exchanges' time limits: a probe, a login and a
// probe again, each with the transfer's grace. A checker none of whose checks
// has ended for a few periods beyond that hangs.
constexpr std::chrono::milliseconds longestCheck =
    2 * (portal::probeTimeLimit + net::transferGrace) + portal::loginTimeLimit + net::transferGrace;

std::chrono::milliseconds hungAfter(std::chrono::milliseconds period)
{
    // At the headless period of 1 second this is 3 seconds on top of longestCheck, so even a very
    // short period leaves room for one whole check.
    return 3 * period + longestCheck;
}

Error asError(const std::exception &error)
{
    // Copying the Error itself keeps its stack trace for the log; another exception brings only
    // its what() text.
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return *own;
    return Error(QString::fromUtf8(error.what()));
}

// The guard is kept for as long as the search runs.
QCoro::Task<void> findNetworkAgain(std::shared_ptr<portal::CampusGuard> guard, Endpoints endpoints)
{
    co_await guard->networkEvent(std::move(endpoints));
}

} // namespace

BackgroundCheckTask::BackgroundCheckTask(std::weak_ptr<ServiceHandle> service, Endpoints endpoints,
                                         AccountSettingsProvider::Handle accounts,
                                         std::chrono::milliseconds period)
    : m_service(std::move(service))
    , m_endpoints(std::move(endpoints))
    , m_accounts(std::move(accounts))
    , m_period(period)
    , m_guard(std::make_shared<portal::CampusGuard>(net::networkManagerWifiNames()))
    , m_report(ServiceReport::forThisProcess(hungAfter(period)))
{
    m_guard->setWithheldHandler(sayWithheld);
}

BackgroundCheckTask::~BackgroundCheckTask()
{
    // The timer has no parent, so it would outlive the task and go on firing if it were not
    // cancelled here.
    cancelTimer();
}

QCoro::Task<void> BackgroundCheckTask::start(std::weak_ptr<ServiceHandle> service, NetworkSources network,
                                             AccountSettingsProvider::Handle accounts,
                                             std::chrono::milliseconds period, QPointer<SystemEvents> events,
                                             std::shared_ptr<CheckerShare> checker,
                                             std::shared_ptr<portal::LoginBackOff> backOff)
{
    logManager.log(QStringLiteral("后台任务 - 启动"));
    const auto task = std::make_shared<BackgroundCheckTask>(service, network.base, accounts, period);
    task->m_checker = std::move(checker);
    // A null argument leaves the task's own back-off in place. This has to come before the handler
    // below, which copies the pointer: replaced later, the back-off in use would not be the one a
    // network change resets.
    if (backOff)
        task->m_backOff = std::move(backOff);
    // A change of network ends a wait after refusals: the refusals were
    // another network's.
    task->m_guard->setNetworkChangedHandler([backOff = task->m_backOff] { backOff->reset(); });
    std::optional<Error> failure;
    try {
        task->m_settings = co_await accounts.open();
        // A save the window began and did not end: the stores may hold a
        // username and a password of different saves. The service manager
        // starts this again later, when a save may have ended it.
        if (const std::optional<AccountProblem> &problem = task->m_settings->problem()) {
            if (problem->kind == AccountProblem::Kind::InterruptedSave)
                throw Error(problem->text);
            // Other problems do not stop the start: they are printed, and the first check judges
            // the account as it was read.
            console::writeLine(problem->text);
        }
        task->m_guard->setSettings(task->m_settings);
        // Until here the task has only network.base, since the stored values can be read only
        // after the account is open. Ticks copy m_endpoints, so it must be final before
        // startTimer().
        task->m_endpoints = network.withStored(task->m_settings->readNetwork());
        const std::shared_ptr<ServiceHandle> host = service.lock();
        // The service may have gone while the account was being opened; then there is nothing to
        // run for.
        if (!host)
            co_return;
        // These handlers hold the task strongly, and the service that keeps them thereby keeps the
        // task alive once start() returns. The timer and the ticks have weak pointers only, so
        // capturing weakly here too would let the task die at once.
        host->subscribe(
            stopServiceMethod, [task](const QJsonObject &) { task->handleStopRequest(); },
            [task](const Error &error) { task->handleListeningError(error); });
        static_assert(build::headlessPeriod == std::chrono::seconds(1), "the line below says 1 second");
        logManager.log(QStringLiteral("后台任务 - 启动定时检测 (默认1秒周期)"));
        task->startTimer(events);
        task->m_report->ready();
    } catch (const std::exception &error) {
        failure = asError(error);
    }
    // With the service gone there is nobody to tell and nothing to stop, so the failure is
    // dropped.
    if (failure && !service.expired())
        task->failStart(*failure);
}

void BackgroundCheckTask::failStart(const Error &error)
{
    logManager.logError(QStringLiteral("后台任务发生致命错误: ") + error.description(), error.stackTrace());
    try {
        // A post that fails is logged and no more, so that the service is stopped below in either
        // case.
        postStatus(RunState::ServiceCrashed);
    } catch (const std::exception &postError) {
        const Error failure = asError(postError);
        logManager.logError(QStringLiteral("调用 updateCounters 失败: ") + failure.description(),
                            failure.stackTrace());
    }
    stopService(ServiceStop::Failed);
}

// Nobody awaits a tick, so it catches its errors itself. The timer does not wait for the tick
// before either: a new one can start while another is suspended, which is why the task is locked
// again after each await instead of being kept.
QCoro::Task<void> BackgroundCheckTask::tick(std::weak_ptr<BackgroundCheckTask> weak)
{
    std::optional<Error> failure;
    try {
        Account account;
        Endpoints endpoints;
        AccountSettingsProvider::Handle accounts;
        bool reload = false;
        {
            const auto task = weak.lock();
            // While the account is read anew no other tick checks: it would
            // send the old password.
            if (!task || !task->takeTheCheck() || task->m_reloading)
                co_return;
            // Requests are taken only by a tick that goes on. One turned away above leaves them
            // where they are, so a request that arrives during a reload waits for a later tick.
            reload = task->takeRequests();
            task->m_reloading = reload;
            accounts = task->m_accounts;
        }
        if (reload) {
            // This copy saves nothing itself: what another one saved is in the stores.
            std::optional<Error> reloadFailure;
            try {
                co_await accounts.reloadAccount();
            } catch (const std::exception &error) {
                reloadFailure = asError(error);
            }
            if (const auto task = weak.lock()) {
                // Cleared after a failed reload as well; left set, it would turn away every later
                // tick.
                task->m_reloading = false;
                // A failed reload is tried again by the next tick that gets this far, while this
                // one still checks with the settings as they stand.
                task->m_reloadPending = reloadFailure.has_value();
            }
            if (reloadFailure)
                console::writeLine(QStringLiteral("quorvik: 无法重新读取保存的账号: ")
                                   + reloadFailure->description());
        }
        portal::CheckSteps steps;
        std::shared_ptr<portal::CampusGuard> guard;
        {
            // The check gets copies and shared parts, not the task, so that awaiting it does not
            // keep the task alive. Once the task is gone, stillWanted answers false.
            const auto task = weak.lock();
            if (!task)
                co_return;
            account = task->m_settings->readAccount();
            endpoints = task->m_endpoints;
            accounts = task->m_accounts;
            steps.backOff = task->m_backOff;
            steps.probeWatch = task->m_probeWatch;
            guard = task->m_guard;
        }

        // The probe, the login and the check itself share these notes. They are made anew for each
        // tick, so that nothing noted in one check reaches the next.
        steps.notes = std::make_shared<portal::CheckNotes>();
        steps.isInternetOk = [endpoints, accounts, notes = steps.notes, guard] {
            return _backgroundIsInternetOk(endpoints, accounts, notes, guard);
        };
        steps.login = [endpoints, notes = steps.notes, guard](QString username, QString password) {
            return _backgroundLogin(endpoints, std::move(username), std::move(password), notes, guard);
        };
        steps.stillWanted = [weak] { return !weak.expired(); };
        steps.accountIncomplete = [] {
            logManager.logWarning(QStringLiteral("后台任务 - 配置为空，中止循环"));
        };
        steps.online = [] { logManager.log(QStringLiteral("后台任务 - 网络正常，计数增加")); };
        steps.offline = [] { logManager.log(QStringLiteral("后台任务 - 网络异常，开始登录")); };

        const std::optional<CheckOutcome> outcome =
            co_await portal::check(std::move(account), std::move(steps));
        const auto task = weak.lock();
        // Without an outcome nothing is counted or published, and the run of errors stays as it
        // was.
        if (!outcome || !task)
            co_return;
        if (!outcome->warning.isEmpty() && task->m_saidWarning.isEmpty())
            console::writeLine(QStringLiteral("quorvik: ") + outcome->warning);
        // Remembered so that a lasting warning is not printed at each check: the same warning in
        // checks 1 and 2, none in 3 and the warning again in 4 print a line for 1 and 4.
        task->m_saidWarning = outcome->warning;
        const RunState state = RunStatus::after(*outcome).state;
        // An incomplete account ends the loop but is not treated as an error: no counter is
        // raised, and the service is not stopped.
        if (state == RunState::AccountIncomplete) {
            task->publish(RunStatus::after(*outcome));
            task->postStatus(state);
            task->cancelTimer();
            // The service stays, without a loop, until it is restarted.
            task->m_report->idle(task->statusLine(headlessStatusText(state)));
            co_return;
        }
        // Raised first, because the published status, the posted message and the status line all
        // read m_counters.
        task->m_counters = task->m_counters.raised(outcome->result);
        task->publish(RunStatus::after(*outcome));
        task->postCounters(state);
        task->m_report->checkEnded(task->statusLine(headlessStatusText(state)));
        // Only a check whose message went out has completed: a post that keeps
        // failing must still add up to the stop.
        task->m_consecutiveErrors = 0;
    } catch (const std::exception &error) {
        failure = asError(error);
    }
    if (failure) {
        if (const auto task = weak.lock())
            task->failTick(*failure);
    }
}

// Asked at each tick, so a waiting copy takes over at its first tick after the share comes free.
// Without a share to compete for, this copy may always check.
bool BackgroundCheckTask::takeTheCheck()
{
    if (!m_checker)
        return true;
    if (!m_checker->tryTake()) {
        m_waiting = true;
        m_report->idle(statusLine(m_checker->checkedElsewhereLine()));
        // Without this flag the line would be printed at every tick of the wait, once a second at
        // the headless period.
        if (!m_saidWaiting) {
            m_saidWaiting = true;
            console::writeLine(QStringLiteral("quorvik: %1 (%2); 这个 Quorvik 等待, 那个退出后接着检查")
                                   .arg(m_checker->checkedElsewhereLine(), m_checker->holderLockPath()));
        }
        return false;
    }
    m_report->checking();
    if (m_waiting) {
        m_waiting = false;
        console::writeLine(QStringLiteral("quorvik: 另一个 Quorvik 已退出, 从现在起由这个 Quorvik 检查"));
    }
    return true;
}

bool BackgroundCheckTask::takeRequests()
{
    // Reads and clears the flag in one step, so a reload left over from a failure is asked for
    // once, even when there is no checker.
    bool reload = std::exchange(m_reloadPending, false);
    if (!m_checker)
        return reload;
    for (const QString &kind : m_checker->takeRequests())
        reload = applyCheckerRequest(kind, *m_backOff, *m_guard) == CheckerRequest::ReloadAccount || reload;
    return reload;
}

void BackgroundCheckTask::publish(const RunStatus &status)
{
    if (m_checker)
        m_checker->publish({m_counters, status});
}

void BackgroundCheckTask::failTick(const Error &error)
{
    // Counts errors in a row, since tick() sets it back to zero after a completed check: two
    // errors, a success and an error leave it at 1.
    ++m_consecutiveErrors;
    // The check has ended, if by an error: the checker does not hang.
    m_report->checkEnded(statusLine(headlessStatusText(RunState::TaskError)));
    logManager.logError(
        QStringLiteral("后台任务发生错误 (%1/%2): ").arg(m_consecutiveErrors).arg(maxConsecutiveErrors)
            + error.description(),
        error.stackTrace());
    if (m_consecutiveErrors >= maxConsecutiveErrors) {
        logManager.logError(QStringLiteral("后台任务连续错误过多，自动停止服务"));
        try {
            postStatus(RunState::ServiceFailed);
        } catch (const std::exception &) {
            // The stop below must not depend on the controller hearing of it.
        }
        cancelTimer();
        stopService(ServiceStop::Failed);
    }
    publish(RunStatus::taskError(error.description()));
    try {
        postStatus(RunState::TaskError);
    } catch (const std::exception &) {
    }
}

void BackgroundCheckTask::handleStopRequest()
{
    logManager.log(QStringLiteral("后台任务 - 收到停止服务指令，正在退出..."));
    // Stopped before the last status is posted, so that no new tick starts during the pause below.
    cancelTimer();
    try {
        postStatus(RunState::ServiceStopped);
    } catch (const std::exception &error) {
        logManager.logError(QStringLiteral("发送最终状态更新失败: ") + asError(error).description());
    }
    // The service ends only after stopPause, not within the handling of the request. The weak
    // pointer lets the task go earlier, and then nothing is left to do.
    QTimer::singleShot(stopPause, [weak = weak_from_this()] {
        if (const auto task = weak.lock())
            task->stopService(ServiceStop::Requested);
    });
}

// Only logged: the timer runs on, so checking continues without the stop request being heard.
void BackgroundCheckTask::handleListeningError(const Error &error)
{
    logManager.logError(QStringLiteral("监听停止服务指令时发生错误: ") + error.description(),
                        error.stackTrace());
}

void BackgroundCheckTask::checkNow()
{
    // Reset first, or a wait left from earlier refusals could still hold back the login of this
    // check.
    m_backOff->reset();
    // A loop that has ended, such as after an incomplete account, is not revived by an event.
    if (m_checkTimer && m_checkTimer->isActive())
        tick(weak_from_this());
}

void BackgroundCheckTask::startTimer(SystemEvents *events)
{
    // Without a parent the timer belongs to this task, and cancelTimer() is what deletes it.
    // weak_from_this() below needs a shared_ptr that already owns the task, so this cannot move
    // into the constructor.
    auto *timer = new QTimer;
    // Qt's default coarse timer may be off by 5 percent, which is 50 ms in a period of 1 second.
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(m_period);
    QObject::connect(timer, &QTimer::timeout, timer, [weak = weak_from_this()] { tick(weak); });
    // Held by the timer, so that the requests end with it.
    if (events) {
        QObject::connect(events, &SystemEvents::checkRequested, timer, [weak = weak_from_this()] {
            if (const auto task = weak.lock()) {
                // A QCoro task runs from the call up to its first wait, so the guard hears of the
                // event before checkNow() starts a tick.
                findNetworkAgain(task->m_guard, task->m_endpoints);
                task->checkNow();
            }
        });
    }
    timer->start();
    m_checkTimer = timer;
}

void BackgroundCheckTask::cancelTimer()
{
    // A copy that checks no more lets another take over.
    if (m_checker)
        m_checker->release();
    // Several paths end the loop and the destructor calls this once more, so finding no timer is
    // normal.
    if (!m_checkTimer)
        return;
    m_checkTimer->stop();
    // The timer may be the one whose firing is running this.
    m_checkTimer->deleteLater();
    // The timer object lives until the event loop deletes it; clearing the pointer now makes
    // checkNow() and a second cancel see that the loop is over.
    m_checkTimer = nullptr;
}

void BackgroundCheckTask::postCounters(RunState status)
{
    MessageArgs args;
    // Keys and values follow Counters::counted, so a result added there is posted without a change
    // here.
    for (const CheckResult counted : Counters::counted)
        args.append({Counters::key(counted), m_counters.value(counted)});
    args.append({QStringLiteral("status"), headlessStatusText(status)});
    args.append({QStringLiteral("latestLog"), logManager.getLatestLog()});
    post(args);
}

// Leaves the counts out, for states that come without a newly counted result.
void BackgroundCheckTask::postStatus(RunState status)
{
    post({{QStringLiteral("status"), headlessStatusText(status)},
          {QStringLiteral("latestLog"), logManager.getLatestLog()}});
}

// The host holds the task, so while the task runs the host is there.
void BackgroundCheckTask::post(const MessageArgs &args)
{
    // With the service gone the message is dropped. An error from its post passes through: tick()
    // counts it as a failed check, and the other callers catch it on the spot.
    if (const std::shared_ptr<ServiceHandle> service = m_service.lock())
        service->post(updateCountersMethod, args);
}

QString BackgroundCheckTask::statusLine(const QString &status) const
{
    return m_counters.statusLine(status, Counters::Shown::All);
}

void BackgroundCheckTask::stopService(ServiceStop reason)
{
    // The local shared_ptr keeps the service alive until the call returns, even if stopping makes
    // its other owners let go.
    if (const std::shared_ptr<ServiceHandle> service = m_service.lock())
        service->stopService(reason);
}

} // namespace quorvik
