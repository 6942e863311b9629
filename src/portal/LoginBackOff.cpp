/*
 * Holds logins back after refusals, for a wait that doubles up to a limit. loginSent records the
 * time, tickRefused computes the end of the wait from it, and holdReason compares that end with
 * the clock until reset clears it.
 */
#include "portal/LoginBackOff.h"

#include <QRandomGenerator>

#include <algorithm>
#include <cmath>

namespace quorvik::portal {

using std::chrono::milliseconds;

milliseconds refusalWait(int refusals, double jitter, const BackOffTimes &times)
{
    if (refusals <= 0)
        return milliseconds(0);
    // Doubling past the longest changes nothing; the shift stays far from overflow.
    milliseconds wait = times.first;
    // With the default times, 3 refusals give 20000 ms; 7 reach 320000 ms, which the min below
    // cuts to 300000. A first wait of zero ends the loop at once, as doubling would never raise
    // it.
    for (int step = 1; step < refusals && wait > milliseconds(0) && wait < times.longest; ++step)
        wait *= 2;
    wait = std::min(wait, times.longest);
    // Added after the cut, so a wait can exceed longest: 300000 ms with jitter 0.5 becomes 330000.
    const double share = std::clamp(jitter, 0.0, 1.0) * maxLengthening;
    return wait + milliseconds(std::llround(double(wait.count()) * share));
}

SteadyTime earliestNextLogin(int refusals, SteadyTime lastLogin, double jitter, const BackOffTimes &times)
{
    return lastLogin + refusalWait(refusals, jitter, times);
}

LoginBackOff::LoginBackOff(BackOffTimes times, SteadyClock clock, JitterSource jitter)
    : m_times(times)
    , m_clock(clock ? std::move(clock) : SteadyClock(&std::chrono::steady_clock::now))
    , m_jitter(jitter ? std::move(jitter)
                      : JitterSource([] { return QRandomGenerator::global()->generateDouble(); }))
{
}

SteadyTime LoginBackOff::now() const
{
    return m_clock();
}

QString LoginBackOff::holdReason() const
{
    if (!m_next)
        return QString();
    const auto left = *m_next - now();
    if (left <= SteadyTime::duration::zero())
        return QString();
    const auto seconds = std::chrono::ceil<std::chrono::seconds>(left).count();
    return m_refusal + QStringLiteral("; %1 秒后重试").arg(seconds);
}

void LoginBackOff::loginSent()
{
    m_lastLogin = now();
}

void LoginBackOff::tickRefused(const QString &refusal)
{
    ++m_refusals;
    m_refusal = refusal;
    // Counted from the last login sent, not from the refusal; without one, from now.
    m_next = earliestNextLogin(m_refusals, m_lastLogin.value_or(now()), m_jitter(), m_times);
}

void LoginBackOff::reset()
{
    m_refusals = 0;
    m_next.reset();
    m_refusal.clear();
}

std::optional<SteadyTime> LoginBackOff::nextLogin() const
{
    return m_next;
}

} // namespace quorvik::portal
