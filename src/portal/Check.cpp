/*
 * Runs one probe and, if the network is offline, one login, and turns what happened into an
 * outcome. checkOnce drives the steps, and check adds the probe watch's warning to its outcome.
 * The notes tie the parts together: they hold the login gate, and the refusal and reason read at
 * the end.
 */
#include "portal/Check.h"

namespace quorvik::portal {

namespace {
void run(const std::function<void()> &hook)
{
    if (hook)
        hook();
}

QCoro::Task<std::optional<CheckOutcome>> checkOnce(Account account, CheckSteps steps)
{
    if (account.username.isEmpty() || account.password.isEmpty()) {
        run(steps.accountIncomplete);
        co_return CheckOutcome{CheckResult::AccountIncomplete, QStringLiteral("账号未配置完整")};
    }

    // Without notes there is nowhere to set the gate or read a refusal, so the back-off is left
    // out.
    const std::shared_ptr<LoginBackOff> backOff = steps.notes ? steps.backOff : nullptr;
    if (backOff) {
        // An empty hold reason lets the login go and records it as sent at once. The gate shares
        // ownership of the back-off, so it stays valid while the notes keep it.
        steps.notes->setLoginGate([backOff] {
            QString held = backOff->holdReason();
            if (held.isEmpty())
                backOff->loginSent();
            return held;
        });
    }

    const bool online = co_await steps.isInternetOk();
    if (!steps.stillWanted())
        co_return std::nullopt;
    if (online) {
        if (backOff)
            backOff->reset();
        run(steps.online);
        co_return CheckOutcome{CheckResult::Online, QString()};
    }

    run(steps.offline);
    const bool loggedIn = co_await steps.login(account.username, account.password);
    // Tested before the result is used: an unwanted check leaves the back-off as it was, even
    // after an accepted login.
    if (!steps.stillWanted())
        co_return std::nullopt;
    if (loggedIn) {
        if (backOff)
            backOff->reset();
        co_return CheckOutcome{CheckResult::Reconnected, QString()};
    }
    // However many of its logins were refused, a check counts once.
    if (backOff && !steps.notes->refusal().isEmpty())
        backOff->tickRefused(steps.notes->refusal());
    // Without notes, or when the login noted nothing, a refusal is all we know.
    const QString reason = steps.notes ? steps.notes->reason() : QString();
    co_return CheckOutcome{CheckResult::LoginFailed,
                           reason.isEmpty() ? QStringLiteral("网关拒绝登录") : reason};
}

} // namespace

QCoro::Task<std::optional<CheckOutcome>> check(Account account, CheckSteps steps)
{
    // Copied first, because steps is moved into checkOnce.
    const std::shared_ptr<CheckNotes> notes = steps.notes;
    const std::shared_ptr<ProbeWatch> watch = notes ? steps.probeWatch : nullptr;
    std::optional<CheckOutcome> outcome = co_await checkOnce(std::move(account), std::move(steps));
    if (outcome && watch)
        outcome->warning = watch->after(outcome->result, notes->unreachableProbe());
    co_return outcome;
}

} // namespace quorvik::portal
