#pragma once

#include "Await.h"

#include "account/AccountSettingsProvider.h"
#include "portal/Check.h"
#include "portal/ConsoleReporter.h"
#include "portal/Portal.h"

#include <optional>

namespace quorvik::test {

// One check as a loop runs it, with the notes, back-off and watch that the
// steps hold: a probe or a login the steps leave unset is the real exchange
// against these endpoints, with the steps' notes. Nothing when the check gave
// no outcome in time.
inline std::optional<CheckOutcome> runCheck(portal::CheckSteps steps, const Endpoints &endpoints,
                                            AccountSettingsProvider &accounts, const Account &account)
{
    if (!steps.isInternetOk)
        steps.isInternetOk = [endpoints, &accounts, notes = steps.notes] {
            return portal::isInternetOk(endpoints, accounts, ConsoleReporter::instance(), notes);
        };
    if (!steps.login)
        steps.login = [endpoints, notes = steps.notes](QString username, QString password) {
            return portal::login(endpoints, std::move(username), std::move(password),
                                 ConsoleReporter::instance(), notes);
        };
    if (!steps.stillWanted)
        steps.stillWanted = [] { return true; };
    const auto outcome = finish(portal::check(account, std::move(steps)));
    if (!outcome.done || !outcome.value)
        return std::nullopt;
    return *outcome.value;
}

} // namespace quorvik::test
