/*
 * Counts consecutive reconnections whose probe could not reach its host, and warns from the second
 * on; any other check clears both.
 */
#include "portal/ProbeWatch.h"

namespace quorvik::portal {

namespace {
constexpr int checksBeforeWarning = 2;
}

QString ProbeWatch::after(CheckResult result, const QString &unreachable)
{
    // The count stops at the threshold, so a long row cannot overflow it.
    if (result == CheckResult::Reconnected && !unreachable.isEmpty())
        m_inARow = std::min(m_inARow + 1, checksBeforeWarning);
    else
        m_inARow = 0;
    m_warning = m_inARow >= checksBeforeWarning ? warningFor(unreachable) : QString();
    return m_warning;
}

QString ProbeWatch::warningFor(const QString &unreachable)
{
    return QStringLiteral("检测地址无法访问 (%1): 每次检查都会重新登录").arg(unreachable);
}

} // namespace quorvik::portal
