#include "ui/ChangeNotices.h"

namespace quorvik {

std::optional<Notice> ChangeNotices::finished(const CheckOutcome &outcome)
{
    const State before = m_state;
    switch (outcome.result) {
    case CheckResult::Online:
    case CheckResult::Reconnected: {
        m_state = State::Ok;
        const bool loggedIn = outcome.result == CheckResult::Reconnected;
        if (before == State::Failing)
            return Notice{QStringLiteral("网络已恢复"),
                          loggedIn ? QStringLiteral("已重新登录校园网") : QStringLiteral("网络连接正常")};
        // A login right after the start, or after the account was set up, is
        // no change the user needs to hear of.
        if (before == State::Ok && loggedIn)
            return Notice{QStringLiteral("重连成功"), QStringLiteral("连接中断过，已重新登录校园网")};
        return std::nullopt;
    }
    case CheckResult::LoginFailed:
        return enterFailing(Notice{QStringLiteral("重连失败"),
                                   outcome.reason.isEmpty() ? QStringLiteral("原因未知")
                                                            : QStringLiteral("原因: ") + outcome.reason});
    case CheckResult::AccountIncomplete:
        m_state = State::Incomplete;
        return std::nullopt;
    }
    return std::nullopt;
}

std::optional<Notice> ChangeNotices::failed(const QString &description)
{
    return enterFailing(Notice{QStringLiteral("任务错误"), description});
}

std::optional<Notice> ChangeNotices::enterFailing(Notice notice)
{
    const State before = m_state;
    m_state = State::Failing;
    if (before == State::Failing)
        return std::nullopt;
    return notice;
}

} // namespace quorvik
