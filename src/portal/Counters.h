#pragma once

#include "portal/CheckOutcome.h"

#include <QString>

#include <array>

namespace quorvik {

// The three counts of a supervision loop, one per counted check outcome. A
// value type: a change makes a new one.
class Counters
{
public:
    // The counted outcomes, in the order in which they are shown and sent.
    static constexpr std::array<CheckResult, 3> counted{CheckResult::Online, CheckResult::Reconnected,
                                                        CheckResult::LoginFailed};

    // Throws Error for an outcome that is not counted.
    qint64 value(CheckResult result) const;
    // A copy with the count of `result` raised by one. Throws Error for an
    // outcome that is not counted.
    Counters raised(CheckResult result) const;
    // The name of the count in messages: "normal", "reconnect" or "fail".
    static QString key(CheckResult result);

    friend bool operator==(const Counters &, const Counters &) = default;

private:
    std::array<qint64, counted.size()> m_values{};
};

} // namespace quorvik
