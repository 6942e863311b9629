#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace quorvik::portal {

// How long logins wait after the gateway refused them: the first wait, which
// doubles with every further refused tick, and the longest, before the
// lengthening.
struct BackOffTimes
{
    std::chrono::milliseconds first{5000};
    std::chrono::milliseconds longest{300000};
};

// The most a wait is lengthened by at random, as a share of it.
inline constexpr double maxLengthening = 0.2;

using SteadyTime = std::chrono::steady_clock::time_point;
using SteadyClock = std::function<SteadyTime()>;
// A number in [0, 1): how much of the most lengthening a wait gets.
using JitterSource = std::function<double()>;

// The wait before the next login after `refusals` refused ticks in a row:
// none without one, else min(first × 2^(refusals − 1), longest), lengthened by
// jitter × maxLengthening of it (jitter held to [0, 1]). Never shorter.
std::chrono::milliseconds refusalWait(int refusals, double jitter, const BackOffTimes &times = {});

// The earliest time of the next login: the last login's time and that wait.
SteadyTime earliestNextLogin(int refusals, SteadyTime lastLogin, double jitter,
                             const BackOffTimes &times = {});

// A loop's logins after refusals, asked before every login. A refusal is a
// login that the gateway answered and did not accept; a transport error or a
// time-out is none, and neither counts nor ends the row. Each wait draws its
// lengthening once, when its refusal is told, so that the ticks in between
// all see the same end.
class LoginBackOff
{
public:
    // Empty clock and jitter: the steady clock and the global random generator.
    explicit LoginBackOff(BackOffTimes times = {}, SteadyClock clock = {}, JitterSource jitter = {});

    // Empty when a login may go now; else why it waits, as the tick gives it:
    // the last refusal's words and "; N 秒后重试", N the seconds left, rounded up.
    QString holdReason() const;
    // A login goes to the gateway now.
    void loginSent();
    // A tick whose logins the gateway refused, told once however many it sent;
    // refusal is its words ("网关拒绝登录: …").
    void tickRefused(const QString &refusal);
    // The wait ends and the row starts again: on an online probe or an
    // accepted login, and whenever the user or the system gives reason to try
    // at once (a saved account, a start, a check now, a network-change or wake
    // signal, a change of network).
    void reset();

    int refusalsInRow() const { return m_refusals; }
    // When the next login may go; nothing while none waits.
    std::optional<SteadyTime> nextLogin() const;
    const BackOffTimes &times() const { return m_times; }

private:
    SteadyTime now() const;

    BackOffTimes m_times;
    SteadyClock m_clock;
    JitterSource m_jitter;
    int m_refusals = 0;
    std::optional<SteadyTime> m_lastLogin;
    std::optional<SteadyTime> m_next;
    QString m_refusal;
};

} // namespace quorvik::portal
