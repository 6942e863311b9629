#include "portal/Check.h"

namespace quorvik::portal {

namespace {
void run(const std::function<void()> &hook)
{
    if (hook)
        hook();
}
} // namespace

QCoro::Task<std::optional<CheckOutcome>> check(Account account, CheckSteps steps)
{
    if (account.username.isEmpty() || account.password.isEmpty()) {
        run(steps.accountIncomplete);
        co_return CheckOutcome{CheckResult::AccountIncomplete, QStringLiteral("账号未配置完整")};
    }

    const bool online = co_await steps.isInternetOk();
    if (!steps.stillWanted())
        co_return std::nullopt;
    if (online) {
        run(steps.online);
        co_return CheckOutcome{CheckResult::Online, QString()};
    }

    run(steps.offline);
    const bool loggedIn = co_await steps.login(account.username, account.password);
    if (!steps.stillWanted())
        co_return std::nullopt;
    if (loggedIn)
        co_return CheckOutcome{CheckResult::Reconnected, QString()};
    // Without notes, or when the login noted nothing, a refusal is all we know.
    const QString reason = steps.notes ? steps.notes->reason() : QString();
    co_return CheckOutcome{CheckResult::LoginFailed,
                           reason.isEmpty() ? QStringLiteral("网关拒绝登录") : reason};
}

} // namespace quorvik::portal
