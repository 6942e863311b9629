#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QString>
#include <QTimer>

#include <chrono>
#include <functional>
#include <memory>

namespace quorvik {

// What the headless task tells the service manager about itself: READY=1
// once its first check is scheduled, STATUS= with the status line and the
// counts, and WATCHDOG=1 from a timer of its own at half the manager's
// watchdog interval. The watchdog hears from a task that checks only while
// its checks end (one ended within `staleAfter`), so that a checker that
// hangs is restarted; a task that idles on purpose (no account, another copy
// checks) is well and is heard from throughout.
class ServiceReport
{
public:
    using Sink = std::function<void(const QByteArray &)>;

    // `watchdog` zero: the manager wants no watchdog and no timer runs.
    ServiceReport(Sink sink, std::chrono::microseconds watchdog, std::chrono::milliseconds staleAfter);
    // To the service manager of this process, with its watchdog interval.
    static std::unique_ptr<ServiceReport> forThisProcess(std::chrono::milliseconds staleAfter);

    ServiceReport(const ServiceReport &) = delete;
    ServiceReport &operator=(const ServiceReport &) = delete;

    // The first check is scheduled: READY=1, once.
    void ready();
    // A check ended, and the task checks on.
    void checkEnded(const QString &statusLine);
    // The task idles on purpose from now on, or checks again (its checks
    // count from now).
    void idle(const QString &statusLine);
    void checking();
    void status(const QString &statusLine);

private:
    void beat();

    Sink m_sink;
    std::chrono::milliseconds m_staleAfter;
    QTimer m_watchdog;
    QElapsedTimer m_sinceCheck;
    bool m_ready = false;
    bool m_idle = false;
};

} // namespace quorvik
