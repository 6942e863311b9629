#pragma once

#include "portal/CheckOutcome.h"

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
// repeats, whatever its reason, is told once.
class ChangeNotices
{
public:
    // After a tick that reached its end.
    std::optional<Notice> finished(const CheckOutcome &outcome);
    // After a tick whose error escaped, with that error's description.
    std::optional<Notice> failed(const QString &description);

private:
    enum class State { Unknown, Ok, Failing, Incomplete };
    std::optional<Notice> enterFailing(Notice notice);

    State m_state = State::Unknown;
};

} // namespace quorvik
