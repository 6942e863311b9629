#pragma once

#include "portal/CheckOutcome.h"

#include <QString>

namespace quorvik {

// What a supervision loop reports about itself: the window's status line, the
// tray icon, the notices, the window's log and the headless "status" value are
// all derived from it, each in one place. Nothing reads a status back from
// its text.
//
// A new state goes at the end of this list. No switch over RunState has a
// default, and -Wswitch is an error in CI, so the build names every table
// that must say what the new state shows. The states that later work adds (a
// login withheld on an unknown network, a wait after refusals, another copy
// checking, paused) are to be shown beside the status line, not as status
// texts of their own. Today a pause is no state: the loop's isPaused tells of
// it, and the status stays the last check's.
enum class RunState {
    Ready,             // nothing has happened yet; the window only
    NotConfigured,     // a start found no complete account: nothing was started; the window only
    AccountIncomplete, // a tick found the stored username or password empty
    Online,            // a tick's probe found the network online
    Reconnected,       // offline, and the tick's login succeeded
    LoginFailed,       // offline, and the tick's login failed
    TaskError,         // an error escaped a tick
    ServiceFailed,     // the third error in a row stopped the service; headless only
    ServiceStopped,    // a request to stop ended the service; headless only
    ServiceCrashed,    // the service could not start; headless only
    // A new state goes here.
};

struct RunStatus
{
    RunState state = RunState::Ready;
    // Why, in a few words for the user: a failed login's or an incomplete
    // account's reason, or the description of the error that escaped a tick.
    // Empty otherwise. Never holds the password or a request address.
    QString reason;
    // What the check's outcome warns of, shown beside the status line; empty
    // for none.
    QString warning{};

    // The status that a check's outcome leaves, with its reason.
    static RunStatus after(const CheckOutcome &outcome);
    static RunStatus taskError(QString description);

    friend bool operator==(const RunStatus &, const RunStatus &) = default;
};

// The window's status line, after "运行状态: ". Empty for a state that only
// the headless mode reports.
QString windowStatusText(const RunStatus &status);
// The "status" value of the headless mode's messages. Empty for a state that
// only the window reports.
QString headlessStatusText(RunState state);

} // namespace quorvik
