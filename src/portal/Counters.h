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
    // A copy with the count of `result` set to `count`. Throws Error as raised.
    Counters withValue(CheckResult result, qint64 count) const;
    // The name of the count in messages: "normal", "reconnect" or "fail".
    static QString key(CheckResult result);
    // The three counts on one line, as the tooltip and the diagnostics give
    // them: "网络正常: 3 次, 重连成功: 1 次, 重连失败: 0 次".
    QString summary() const;

    // Which counts a short status line gives.
    enum class Shown {
        All,    // "网络正常 · 正常 120 · 重连 3 · 失败 0"
        Logins, // the checks that logged in: "网络正常 · 重连 3 · 失败 0"
    };
    // `status` followed by the counts, as the tray's menu and the service
    // manager's status show them.
    QString statusLine(const QString &status, Shown shown) const;

    friend bool operator==(const Counters &, const Counters &) = default;

private:
    std::array<qint64, counted.size()> m_values{};
};

} // namespace quorvik
