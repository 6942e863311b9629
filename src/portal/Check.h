#pragma once

#include "account/Account.h"
#include "portal/CheckOutcome.h"
#include "portal/CheckReason.h"
#include "portal/LoginBackOff.h"
#include "portal/ProbeWatch.h"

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

    // The loop's wait after refused logins, kept from tick to tick; with
    // notes, it gates every login of the check (the probe's own too) and
    // hears how the check ended.
    std::shared_ptr<LoginBackOff> backOff;

    // The loop's watch for a probe host out of reach while the logins
    // succeed, kept from tick to tick; with notes, it hears every outcome and
    // gives the outcome's warning.
    std::shared_ptr<ProbeWatch> probeWatch;
};

// One check with the account that the loop has just read: nothing when the
// username or the password is empty, else the probe and, when it finds the
// network offline, the login with that account. Gives no outcome when the loop
// stopped wanting it during a wait (no login is sent then). An error that
// escapes the probe or the login reaches the caller.
//
// With a back-off, a login goes only once the wait after the refused ticks
// before has passed; a withheld login is a failed one whose reason tells how
// long it still waits. A check whose logins were refused tells the back-off
// once; an online probe or an accepted login ends the wait.
//
// With a probe watch, every outcome tells it, and carries what it warns of.
QCoro::Task<std::optional<CheckOutcome>> check(Account account, CheckSteps steps);

} // namespace quorvik::portal
