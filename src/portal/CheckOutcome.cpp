/*
 * Turns a check's result into its short status words, leaving reason and warning aside.
 */
#include "portal/CheckOutcome.h"

namespace quorvik {

QString CheckOutcome::statusText() const
{
    switch (result) {
    case CheckResult::Online:
        return QStringLiteral("网络正常");
    case CheckResult::Reconnected:
        return QStringLiteral("重连成功");
    case CheckResult::LoginFailed:
        return QStringLiteral("重连失败");
    case CheckResult::AccountIncomplete:
        break;
    }
    // Outside the switch, so even a value matching no case returns text.
    return QStringLiteral("配置缺失");
}

} // namespace quorvik
