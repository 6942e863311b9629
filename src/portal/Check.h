#pragma once

#include "account/Account.h"
#include "portal/CheckOutcome.h"
#include "portal/CheckReason.h"

#include <QString>

#include <QCoroTask>

#include <functional>
#include <memory>
#include <optional>

namespace quorvik::portal {

// The steps of one check as a loop runs them: its own probe and login, a test
// of whether the loop still wants the outcome, and hooks for what the loop
// reports on its own (each hook may be left empty).
struct CheckSteps
{
    std::function<QCoro::Task<bool>()> isInternetOk;
    std::function<QCoro::Task<bool>(QString username, QString password)> login;
    // Asked after every wait; once false, the check goes no further.
    std::function<bool()> stillWanted;

    std::function<void()> accountIncomplete; // the account is incomplete: nothing is sent
    std::function<void()> online;            // the probe found the network online
    std::function<void()> offline;           // the probe found it offline, before the login

    // What the probe and the logins noted as they ran, when the loop hands
    // them notes: the reason of a failed check.
    std::shared_ptr<CheckNotes> notes;
};

// One check with the account that the loop has just read: nothing when the
// username or the password is empty, else the probe and, when it finds the
// network offline, the login with that account. Gives no outcome when the loop
// stopped wanting it during a wait (no login is sent then). An error that
// escapes the probe or the login reaches the caller.
QCoro::Task<std::optional<CheckOutcome>> check(Account account, CheckSteps steps);

} // namespace quorvik::portal
