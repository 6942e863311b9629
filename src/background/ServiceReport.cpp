#include "background/ServiceReport.h"

#include "platform/ServiceManager.h"

#include <algorithm>
#include <utility>

namespace quorvik {

ServiceReport::ServiceReport(Sink sink, std::chrono::microseconds watchdog,
                             std::chrono::milliseconds staleAfter)
    : m_sink(std::move(sink))
    , m_staleAfter(staleAfter)
{
    // The time since the start counts as a check's: the account is read
    // before the first check, within its own time limit.
    m_sinceCheck.start();
    if (watchdog <= std::chrono::microseconds::zero())
        return;
    // Half the interval, as the manager asks; never a busy loop.
    m_watchdog.setInterval(std::max(std::chrono::duration_cast<std::chrono::milliseconds>(watchdog / 2),
                                    std::chrono::milliseconds(1)));
    QObject::connect(&m_watchdog, &QTimer::timeout, [this] { beat(); });
    m_watchdog.start();
}

std::unique_ptr<ServiceReport> ServiceReport::forThisProcess(std::chrono::milliseconds staleAfter)
{
    return std::make_unique<ServiceReport>(&serviceManager::notify, serviceManager::watchdogInterval(),
                                           staleAfter);
}

void ServiceReport::ready()
{
    if (std::exchange(m_ready, true))
        return;
    m_sinceCheck.restart();
    m_sink(QByteArrayLiteral("READY=1"));
}

void ServiceReport::checkEnded(const QString &statusLine)
{
    m_sinceCheck.restart();
    status(statusLine);
}

void ServiceReport::idle(const QString &statusLine)
{
    m_idle = true;
    status(statusLine);
}

void ServiceReport::checking()
{
    if (!std::exchange(m_idle, false))
        return;
    m_sinceCheck.restart();
}

void ServiceReport::status(const QString &statusLine)
{
    m_sink(QByteArrayLiteral("STATUS=") + statusLine.toUtf8());
}

void ServiceReport::beat()
{
    if (m_idle || std::chrono::milliseconds(m_sinceCheck.elapsed()) <= m_staleAfter)
        m_sink(QByteArrayLiteral("WATCHDOG=1"));
}

} // namespace quorvik
