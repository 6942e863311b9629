#pragma once

#include "portal/PortalReporter.h"

namespace quorvik {

// The background's reporting: every step of the probe and the login goes to
// logManager (which echoes its warnings and errors to the console itself).
// Its error lines name the reason beside the error's description; the reason
// of a refusal goes to the console alone, beside the log.
class LogReporter final : public PortalReporter
{
public:
    void loginAttempt(const QString &username) const override;
    void loginSucceeded() const override;
    void loginFailed(const QString &reason) const override;
    void loginError(const Error &error) const override;
    void loginDeferred(const QString &reason) const override;
    void probeError(const Error &error) const override;
    void loginWithheld() const override;

    static const LogReporter &instance();

private:
    LogReporter() = default;
};

} // namespace quorvik
