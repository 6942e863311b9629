#pragma once

#include "portal/PortalReporter.h"

namespace quorvik {

// The background's reporting: every step of the probe and the login goes to
// logManager (which echoes its warnings and errors to the console itself).
class LogReporter final : public PortalReporter
{
public:
    void loginAttempt(const QString &username) const override;
    void loginSucceeded() const override;
    void loginFailed() const override;
    void loginError(const Error &error) const override;
    void probeError(const Error &error) const override;

    static const LogReporter &instance();

private:
    LogReporter() = default;
};

} // namespace quorvik
