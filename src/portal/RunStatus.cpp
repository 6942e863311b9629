/*
 * Turns a check's outcome or an escaped error into a RunStatus, and a status into the wording of
 * the window or of the headless mode. The headless texts for check outcomes come from
 * windowStatusText, so a change there shows in both.
 */
#include "portal/RunStatus.h"

namespace quorvik {

RunStatus RunStatus::after(const CheckOutcome &outcome)
{
    switch (outcome.result) {
    case CheckResult::Online:
        return {RunState::Online, outcome.reason, outcome.warning};
    case CheckResult::Reconnected:
        return {RunState::Reconnected, outcome.reason, outcome.warning};
    case CheckResult::LoginFailed:
        return {RunState::LoginFailed, outcome.reason, outcome.warning};
    case CheckResult::AccountIncomplete:
        // Leaves for the return below the switch, which also covers a value outside the enum
        // without needing a default.
        break;
    }
    return {RunState::AccountIncomplete, outcome.reason, outcome.warning};
}

RunStatus RunStatus::taskError(QString description)
{
    return {RunState::TaskError, std::move(description), QString()};
}

QString windowStatusText(const RunStatus &status)
{
    switch (status.state) {
    case RunState::Ready:
        return QStringLiteral("准备就绪");
    case RunState::NotConfigured:
        return QStringLiteral("请先配置账号");
    case RunState::AccountIncomplete:
        return QStringLiteral("配置缺失");
    case RunState::Online:
        return QStringLiteral("网络正常");
    case RunState::Reconnected:
        return QStringLiteral("重连成功");
    case RunState::LoginFailed:
        return QStringLiteral("重连失败");
    case RunState::TaskError:
        // The one window text that includes the reason; for other states the caller has to show
        // status.reason itself.
        return QStringLiteral("任务错误: ") + status.reason;
    case RunState::ServiceFailed:
    case RunState::ServiceStopped:
    case RunState::ServiceCrashed:
        break;
    }
    return QString();
}

QString headlessStatusText(RunState state)
{
    switch (state) {
    case RunState::AccountIncomplete:
    case RunState::Online:
    case RunState::Reconnected:
    // An empty reason is enough here, since none of these four texts uses it.
    case RunState::LoginFailed:
        // A check's outcome is worded alike in both modes.
        return windowStatusText({state, QString()});
    case RunState::TaskError:
        // Unlike the window's text, this carries no description: only the state is passed in.
        return QStringLiteral("任务错误");
    case RunState::ServiceFailed:
        return QStringLiteral("服务异常停止");
    case RunState::ServiceStopped:
        return QStringLiteral("服务已停止");
    case RunState::ServiceCrashed:
        return QStringLiteral("服务崩溃");
    // Listed although they give no text, so that the compiler can still report a state missing
    // from the switch.
    case RunState::Ready:
    case RunState::NotConfigured:
        break;
    }
    return QString();
}

} // namespace quorvik
