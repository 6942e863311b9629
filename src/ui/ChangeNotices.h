#pragma once

#include "portal/RunStatus.h"

#include <QString>

#include <optional>

namespace quorvik {

// What a desktop notification says, as plain text.
struct Notice
{
    QString summary;
    QString body;
};

// Turns the ticks of the window's loop into notices, one per change of state
// (ok, failing, incomplete account) and never one per tick: entering failing,
// the first tick included; failing back to ok; and a login that restored the
// session while it was ok (it had dropped between two ticks). A failure that
// repeats, whatever its reason, is told once. A status that no tick set (a
// start without a complete account) changes nothing.
//
// A warning that comes with a check that went well is told once, when it
// appears, and instead of a reconnection: until a check comes without it,
// the reconnections it comes with are not told either.
class ChangeNotices
{
public:
    // After every status that the loop sets.
    std::optional<Notice> after(const RunStatus &status);

private:
    enum class State { Unknown, Ok, Failing, Incomplete };
    std::optional<Notice> enterFailing(Notice notice);

    State m_state = State::Unknown;
    bool m_warned = false;
};

} // namespace quorvik
