#include "background/BackgroundCheckTask.h"

#include "account/AccountSettingsProvider.h"
#include "background/BackgroundExchanges.h"
#include "background/BackgroundTask.h"
#include "background/LogManager.h"
#include "base/Error.h"
#include "platform/ServiceHandle.h"

#include <exception>
#include <optional>

namespace quorvik {

namespace {

const QString updateCountersMethod = QStringLiteral("updateCounters");
const QString stopServiceMethod = QStringLiteral("stopService");

Error asError(const std::exception &error)
{
    if (const auto *own = dynamic_cast<const Error *>(&error))
        return *own;
    return Error(QString::fromUtf8(error.what()));
}

} // namespace

BackgroundCheckTask::BackgroundCheckTask(ServiceHandle &service, Endpoints endpoints,
                                         AccountSettingsProvider &accounts,
                                         std::chrono::milliseconds period)
    : m_service(service)
    , m_endpoints(std::move(endpoints))
    , m_accounts(accounts)
    , m_period(period)
{
}

BackgroundCheckTask::~BackgroundCheckTask()
{
    cancelTimer();
}

QCoro::Task<void> BackgroundCheckTask::start(ServiceHandle &service, Endpoints endpoints,
                                             AccountSettingsProvider &accounts,
                                             std::chrono::milliseconds period)
{
    logManager.log(QStringLiteral("后台任务 - 启动"));
    const auto task = std::make_shared<BackgroundCheckTask>(service, std::move(endpoints), accounts, period);
    std::optional<Error> failure;
    try {
        task->m_settings = co_await accounts.open();
        service.subscribe(
            stopServiceMethod, [task](const QJsonObject &) { task->handleStopRequest(); },
            [task](const Error &error) { task->handleListeningError(error); });
        task->m_normalCount = task->m_reconnectCount = task->m_failCount = 0;
        logManager.log(QStringLiteral("后台任务 - 启动定时检测 (默认1秒周期)"));
        task->startTimer();
    } catch (const std::exception &error) {
        failure = asError(error);
    }
    if (failure)
        task->failStart(*failure);
}

void BackgroundCheckTask::failStart(const Error &error)
{
    logManager.logError(QStringLiteral("后台任务发生致命错误: ") + error.description(), error.stackTrace());
    try {
        postStatus(QStringLiteral("服务崩溃"));
    } catch (const std::exception &postError) {
        const Error failure = asError(postError);
        logManager.logError(QStringLiteral("调用 updateCounters 失败: ") + failure.description(),
                            failure.stackTrace());
    }
    m_service.stopService(ServiceStop::Failed);
}

QCoro::Task<void> BackgroundCheckTask::tick(std::weak_ptr<BackgroundCheckTask> weak)
{
    std::optional<Error> failure;
    try {
        Account account;
        Endpoints endpoints;
        AccountSettingsProvider *accounts = nullptr;
        {
            const auto task = weak.lock();
            if (!task)
                co_return;
            account = task->m_settings->readAccount();
            if (account.username.isEmpty() || account.password.isEmpty()) {
                logManager.logWarning(QStringLiteral("后台任务 - 配置为空，中止循环"));
                task->postStatus(QStringLiteral("配置缺失"));
                task->cancelTimer();
                co_return;
            }
            endpoints = task->m_endpoints;
            accounts = &task->m_accounts;
        }

        const bool online = co_await _backgroundIsInternetOk(endpoints, *accounts);
        QString status;
        if (online) {
            const auto task = weak.lock();
            if (!task)
                co_return;
            ++task->m_normalCount;
            logManager.log(QStringLiteral("后台任务 - 网络正常，计数增加"));
            status = QStringLiteral("网络正常");
        } else {
            if (weak.expired())
                co_return;
            logManager.log(QStringLiteral("后台任务 - 网络异常，开始登录"));
            const bool loggedIn = co_await _backgroundLogin(endpoints, account.username, account.password);
            const auto task = weak.lock();
            if (!task)
                co_return;
            if (loggedIn) {
                ++task->m_reconnectCount;
                status = QStringLiteral("重连成功");
            } else {
                ++task->m_failCount;
                status = QStringLiteral("重连失败");
            }
        }

        const auto task = weak.lock();
        if (!task)
            co_return;
        task->postCounters(status);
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

void BackgroundCheckTask::failTick(const Error &error)
{
    ++m_consecutiveErrors;
    logManager.logError(QStringLiteral("后台任务发生错误 (%1/%2): ").arg(m_consecutiveErrors).arg(maxConsecutiveErrors)
                            + error.description(),
                        error.stackTrace());
    if (m_consecutiveErrors >= maxConsecutiveErrors) {
        logManager.logError(QStringLiteral("后台任务连续错误过多，自动停止服务"));
        try {
            postStatus(QStringLiteral("服务异常停止"));
        } catch (const std::exception &) {
            // The stop below must not depend on the controller hearing of it.
        }
        cancelTimer();
        m_service.stopService(ServiceStop::Failed);
    }
    try {
        postStatus(QStringLiteral("任务错误"));
    } catch (const std::exception &) {
    }
}

void BackgroundCheckTask::handleStopRequest()
{
    logManager.log(QStringLiteral("后台任务 - 收到停止服务指令，正在退出..."));
    cancelTimer();
    try {
        postStatus(QStringLiteral("服务已停止"));
    } catch (const std::exception &error) {
        logManager.logError(QStringLiteral("发送最终状态更新失败: ") + asError(error).description());
    }
    QTimer::singleShot(stopPause, [weak = weak_from_this()] {
        if (const auto task = weak.lock())
            task->m_service.stopService(ServiceStop::Requested);
    });
}

void BackgroundCheckTask::handleListeningError(const Error &error)
{
    logManager.logError(QStringLiteral("监听停止服务指令时发生错误: ") + error.description(), error.stackTrace());
}

void BackgroundCheckTask::startTimer()
{
    auto *timer = new QTimer;
    timer->setTimerType(Qt::PreciseTimer);
    timer->setInterval(m_period);
    QObject::connect(timer, &QTimer::timeout, timer, [weak = weak_from_this()] { tick(weak); });
    timer->start();
    m_checkTimer = timer;
}

void BackgroundCheckTask::cancelTimer()
{
    if (!m_checkTimer)
        return;
    m_checkTimer->stop();
    // The timer may be the one whose firing is running this.
    m_checkTimer->deleteLater();
    m_checkTimer = nullptr;
}

void BackgroundCheckTask::postCounters(const QString &status)
{
    m_service.post(updateCountersMethod, {{QStringLiteral("normal"), m_normalCount},
                                          {QStringLiteral("reconnect"), m_reconnectCount},
                                          {QStringLiteral("fail"), m_failCount},
                                          {QStringLiteral("status"), status},
                                          {QStringLiteral("latestLog"), logManager.getLatestLog()}});
}

void BackgroundCheckTask::postStatus(const QString &status)
{
    m_service.post(updateCountersMethod,
                   {{QStringLiteral("status"), status}, {QStringLiteral("latestLog"), logManager.getLatestLog()}});
}

} // namespace quorvik
