#pragma once

#include <QString>

namespace quorvik {

// What one check of a supervision loop found (RunStatus::after gives the
// status that it leaves). The first three are the counted outcomes, in the
// order of their counters.
enum class CheckResult {
    Online,            // the probe found the network online
    Reconnected,       // offline, and the gateway accepted the login
    LoginFailed,       // offline, and the login did not succeed
    AccountIncomplete, // the stored username or password is empty: nothing was sent
};

struct CheckOutcome
{
    CheckResult result = CheckResult::Online;
    // Why a check failed, in a few words for the user; empty after Online and
    // Reconnected. Never holds the password or a request address.
    QString reason;
    // Something the user should know although the check went well, shown
    // beside the status (see ProbeWatch); empty otherwise.
    QString warning{};
};

} // namespace quorvik
