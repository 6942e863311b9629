#pragma once

#include "net/Endpoints.h"

#include <QPointer>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include <chrono>
#include <memory>

namespace quorvik {

class AccountSettings;
class AccountSettingsProvider;
class Error;
class ServiceHandle;

// The state of one run of the background service, shared by its ticks, its
// stop handler and its listening-error handler. The host's subscription holds
// it; ticks hold it only between their waits, so once the host has gone a
// tick that resumes finds nothing and ends.
class BackgroundCheckTask : public std::enable_shared_from_this<BackgroundCheckTask>
{
public:
    // The whole start sequence of backgroundTask.
    static QCoro::Task<void> start(ServiceHandle &service, Endpoints endpoints,
                                   AccountSettingsProvider &accounts, std::chrono::milliseconds period);

    BackgroundCheckTask(ServiceHandle &service, Endpoints endpoints, AccountSettingsProvider &accounts,
                        std::chrono::milliseconds period);
    ~BackgroundCheckTask();
    BackgroundCheckTask(const BackgroundCheckTask &) = delete;
    BackgroundCheckTask &operator=(const BackgroundCheckTask &) = delete;

private:
    static QCoro::Task<void> tick(std::weak_ptr<BackgroundCheckTask> weak);
    void failTick(const Error &error);
    void handleStopRequest();
    void handleListeningError(const Error &error);
    void failStart(const Error &error);

    void startTimer();
    void cancelTimer();
    // "updateCounters" in full form (counts, status, latest line) and short form.
    void postCounters(const QString &status);
    void postStatus(const QString &status);

    ServiceHandle &m_service;
    Endpoints m_endpoints;
    AccountSettingsProvider &m_accounts;
    std::chrono::milliseconds m_period;
    AccountSettings *m_settings = nullptr;
    QPointer<QTimer> m_checkTimer;
    int m_consecutiveErrors = 0;
    qint64 m_normalCount = 0;
    qint64 m_reconnectCount = 0;
    qint64 m_failCount = 0;
};

} // namespace quorvik
