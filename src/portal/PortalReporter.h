#pragma once

#include <QString>

namespace quorvik {

class Error;

// What the probe and the login tell about themselves. The exchange is written
// once; the foreground and the background variants differ only in this.
class PortalReporter
{
public:
    virtual ~PortalReporter() = default;
    virtual void loginAttempt(const QString &username) const { Q_UNUSED(username) }
    virtual void loginSucceeded() const { }
    // The gateway did not accept it; reason as the check gives it ("网关拒绝登录: …").
    virtual void loginFailed(const QString &reason) const { Q_UNUSED(reason) }
    virtual void loginError(const Error &error) const { Q_UNUSED(error) }
    // Nothing was sent: the check held the login back (a wait after
    // refusals), for this reason.
    virtual void loginDeferred(const QString &reason) const { Q_UNUSED(reason) }
    // Nothing was sent: the network is not a known campus network.
    virtual void loginWithheld() const { }
    virtual void probeError(const Error &error) const { Q_UNUSED(error) }
};

} // namespace quorvik
