#include "background/LogReporter.h"

#include "background/LogManager.h"
#include "base/Console.h"
#include "base/Error.h"
#include "portal/CheckReason.h"

namespace quorvik {

namespace {

// The reason with the side that failed, and the description where it says
// more: "网关: 连接超时 (时限内没有完整的响应)", "检测地址: 连接被拒绝".
QString withReason(const Error &error, portal::Stage stage)
{
    const QString reason = portal::reasonFor(error, stage);
    if (reason.endsWith(error.description()))
        return reason;
    if (error.description().startsWith(reason))
        return error.description();
    return QStringLiteral("%1 (%2)").arg(reason, error.description());
}

} // namespace

void LogReporter::loginAttempt(const QString &username) const
{
    logManager.log(QStringLiteral("后台认证 - 尝试登录: ") + username);
}

void LogReporter::loginSucceeded() const
{
    logManager.log(QStringLiteral("后台认证 - 登录成功"));
}

void LogReporter::loginFailed(const QString &reason) const
{
    logManager.logWarning(QStringLiteral("后台认证 - 登录失败"));
    console::writeLine(QStringLiteral("后台认证 - 登录失败原因: ") + reason);
}

// Like a refusal's, the reason holds the gateway's words: the console has them, the log does not.
void LogReporter::loginDeferred(const QString &reason) const
{
    logManager.logWarning(QStringLiteral("后台认证 - 暂缓登录"));
    console::writeLine(QStringLiteral("后台认证 - 暂缓登录原因: ") + reason);
}

void LogReporter::loginError(const Error &error) const
{
    logManager.logError(QStringLiteral("后台认证 - 登录异常: ") + withReason(error, portal::Stage::Login),
                        error.stackTrace());
}

void LogReporter::probeError(const Error &error) const
{
    logManager.logWarning(QStringLiteral("后台认证 - 网络检测异常: ")
                          + withReason(error, portal::Stage::Probe));
}

void LogReporter::loginWithheld() const
{
    // Without the network's label: that goes to the console alone.
    logManager.logWarning(QStringLiteral("后台认证 - 未发送密码: 不是已知的校园网络"));
}

const LogReporter &LogReporter::instance()
{
    static const LogReporter reporter;
    return reporter;
}

} // namespace quorvik
