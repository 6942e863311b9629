/*
 * Compares each status with what the earlier ones left in m_state and m_warned, and returns a
 * notice only for a change worth telling. The result depends on the calls before it, so statuses
 * must come in order.
 */
#include "ui/ChangeNotices.h"

namespace quorvik {

std::optional<Notice> ChangeNotices::after(const RunStatus &status)
{
    // Both old values are saved first, as the cases below overwrite them.
    const State before = m_state;
    const bool warnedBefore = m_warned;
    switch (status.state) {
    case RunState::Online:
    case RunState::Reconnected: {
        m_state = State::Ok;
        m_warned = !status.warning.isEmpty();
        // Tested before recovery: a new warning replaces the notice that the network is back.
        if (m_warned)
            return warnedBefore ? std::nullopt
                                : std::optional(Notice{QStringLiteral("检测地址无法访问"), status.warning});
        const bool loggedIn = status.state == RunState::Reconnected;
        if (before == State::Failing)
            return Notice{QStringLiteral("网络已恢复"),
                          loggedIn ? QStringLiteral("已重新登录校园网") : QStringLiteral("网络连接正常")};
        // A login right after the start, or after the account was set up, is
        // no change the user needs to hear of.
        if (before == State::Ok && loggedIn)
            return Notice{QStringLiteral("重连成功"), QStringLiteral("连接中断过，已重新登录校园网")};
        return std::nullopt;
    }
    case RunState::LoginFailed:
        m_warned = false;
        return enterFailing(Notice{QStringLiteral("重连失败"),
                                   status.reason.isEmpty() ? QStringLiteral("原因未知")
                                                           : QStringLiteral("原因: ") + status.reason});
    case RunState::TaskError:
        m_warned = false;
        return enterFailing(Notice{QStringLiteral("任务错误"), status.reason});
    case RunState::AccountIncomplete:
        // The next good check is silent, since the state before it is neither Failing nor Ok.
        m_state = State::Incomplete;
        m_warned = false;
        return std::nullopt;
    case RunState::Ready:
    case RunState::NotConfigured:
    case RunState::ServiceFailed:
    case RunState::ServiceStopped:
    case RunState::ServiceCrashed:
        // Nothing is changed, so a failure from before is still remembered.
        break;
    }
    return std::nullopt;
}

// LoginFailed, LoginFailed, TaskError give one notice, for the first.
std::optional<Notice> ChangeNotices::enterFailing(Notice notice)
{
    const State before = m_state;
    m_state = State::Failing;
    if (before == State::Failing)
        return std::nullopt;
    return notice;
}

} // namespace quorvik
