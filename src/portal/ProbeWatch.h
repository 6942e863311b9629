#pragma once

#include "portal/CheckOutcome.h"

#include <QString>

namespace quorvik::portal {

// Watches for a probe host that cannot be reached while the logins succeed.
// Every check then finds the network "offline" and ends 重连成功, after two
// logins (the probe's own and the check's): nothing is wrong that a login
// mends, and the user should hear of it once rather than of a reconnection at
// every check.
//
// One such check is an ordinary reconnection (the gateway can withhold the
// probe's host too); two in a row are not: the probe failed again right after
// a login that the gateway accepted.
class ProbeWatch
{
public:
    // Given every check's result and, when its probe could not reach the
    // host, why ("连接被拒绝"); gives the warning to show while it lasts, or
    // nothing.
    QString after(CheckResult result, const QString &unreachable);
    const QString &warning() const { return m_warning; }

    // "检测地址无法访问 (连接被拒绝): 每次检查都会重新登录"
    static QString warningFor(const QString &unreachable);

private:
    int m_inARow = 0;
    QString m_warning;
};

} // namespace quorvik::portal
