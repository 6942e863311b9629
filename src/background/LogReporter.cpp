#include "background/LogReporter.h"

#include "background/LogManager.h"
#include "base/Error.h"

namespace quorvik {

void LogReporter::loginAttempt(const QString &username) const
{
    logManager.log(QStringLiteral("后台认证 - 尝试登录: ") + username);
}

void LogReporter::loginSucceeded() const
{
    logManager.log(QStringLiteral("后台认证 - 登录成功"));
}

void LogReporter::loginFailed() const
{
    logManager.logWarning(QStringLiteral("后台认证 - 登录失败"));
}

void LogReporter::loginError(const Error &error) const
{
    logManager.logError(QStringLiteral("后台认证 - 登录异常: ") + error.description(), error.stackTrace());
}

void LogReporter::probeError(const Error &error) const
{
    logManager.logWarning(QStringLiteral("后台认证 - 网络检测异常: ") + error.description());
}

const LogReporter &LogReporter::instance()
{
    static const LogReporter reporter;
    return reporter;
}

} // namespace quorvik
