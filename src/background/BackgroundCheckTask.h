#pragma once

#include "account/AccountSettingsProvider.h"
#include "account/NetworkSettings.h"
#include "platform/ServiceHandle.h"
#include "platform/SystemEvents.h"
#include "portal/CampusGuard.h"
#include "portal/CheckerShare.h"
#include "portal/Counters.h"
#include "portal/LoginBackOff.h"
#include "portal/ProbeWatch.h"
#include "portal/RunStatus.h"
#include "background/ServiceReport.h"

#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace quorvik {

class AccountSettings;
class Error;

// The state of one run of the background service, shared by its ticks, its
// stop handler and its listening-error handler. The host's subscription holds
// it; ticks hold it only between their waits, so once the host has gone a
// tick that resumes finds nothing and ends. The account provider outlives the
// task.
class BackgroundCheckTask : public std::enable_shared_from_this<BackgroundCheckTask>
{
public:
    // The whole start sequence of backgroundTask. A host that has gone by the
    // time the account settings are open ends it without a word. Each of the
    // events' requests runs checkNow while the check timer lives. With a
    // checker share a tick checks only while this copy holds its lock.
    // Without a back-off the task makes one with the shipped times.
    static QCoro::Task<void> start(std::weak_ptr<ServiceHandle> service, NetworkSources network,
                                   AccountSettingsProvider::Handle accounts, std::chrono::milliseconds period,
                                   QPointer<SystemEvents> events = {},
                                   std::shared_ptr<CheckerShare> checker = {},
                                   std::shared_ptr<portal::LoginBackOff> backOff = {});

    BackgroundCheckTask(std::weak_ptr<ServiceHandle> service, Endpoints endpoints,
                        AccountSettingsProvider::Handle accounts, std::chrono::milliseconds period);
    ~BackgroundCheckTask();
    BackgroundCheckTask(const BackgroundCheckTask &) = delete;
    BackgroundCheckTask &operator=(const BackgroundCheckTask &) = delete;

    // A tick now, beside the periodic ones, whose rhythm stays as it is; only
    // while the check timer runs. It ends a wait after refused logins first.
    void checkNow();
    // The wait of the logins after refusals, which every tick asks; its
    // reset ends a wait (a change of network calls it).
    portal::LoginBackOff &backOff() { return *m_backOff; }

    // The guard of this task's logins. The network-changed handler is free
    // for whoever wants to hear of a change of network.
    portal::CampusGuard &campusGuard() { return *m_guard; }

private:
    static QCoro::Task<void> tick(std::weak_ptr<BackgroundCheckTask> weak);
    void failTick(const Error &error);
    // Whether this tick checks: takes the checker lock when it can, and says
    // once on the console when another copy checks.
    bool takeTheCheck();
    // Whether the account must be read anew before this tick's check: another
    // copy saved one (or an earlier reload failed).
    bool takeRequests();
    void publish(const RunStatus &status);
    void handleStopRequest();
    void handleListeningError(const Error &error);
    void failStart(const Error &error);

    void startTimer(SystemEvents *events);
    void cancelTimer();
    // "updateCounters" in full form (counts, status, latest line) and short
    // form, with the status as the headless mode words it.
    void postCounters(RunState status);
    void postStatus(RunState status);
    void post(const MessageArgs &args);
    void stopService(ServiceStop reason);
    // The status line with the counts, for the service manager.
    QString statusLine(const QString &status) const;

    std::weak_ptr<ServiceHandle> m_service;
    Endpoints m_endpoints;
    AccountSettingsProvider::Handle m_accounts;
    std::chrono::milliseconds m_period;
    AccountSettings *m_settings = nullptr;
    QPointer<QTimer> m_checkTimer;
    int m_consecutiveErrors = 0;
    Counters m_counters;
    // Shared with the ticks under way.
    std::shared_ptr<portal::LoginBackOff> m_backOff = std::make_shared<portal::LoginBackOff>();
    // Its warning goes to the console once, when it appears.
    std::shared_ptr<portal::ProbeWatch> m_probeWatch = std::make_shared<portal::ProbeWatch>();
    QString m_saidWarning;
    std::shared_ptr<portal::CampusGuard> m_guard;
    std::shared_ptr<CheckerShare> m_checker;
    bool m_saidWaiting = false;
    bool m_waiting = false;
    bool m_reloadPending = false;
    bool m_reloading = false;
    std::unique_ptr<ServiceReport> m_report;
};

} // namespace quorvik
