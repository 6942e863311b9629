#include "background/LogReporter.h"

#include "background/LogManager.h"
#include "base/Console.h"
#include "base/Error.h"
#include "portal/CheckReason.h"

namespace quorvik {

namespace {

// "connection refused (连接被拒绝)"; a description that starts with the reason stays as it is.
QString withReason(const Error &error, portal::Stage stage)
{
    const QString reason = portal::reasonFor(error, stage);
    if (error.description().startsWith(reason) || reason.endsWith(error.description()))
        return error.description();
    return QStringLiteral("%1 (%2)").arg(error.description(), reason);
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
