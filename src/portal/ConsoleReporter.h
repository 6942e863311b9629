#pragma once

#include "portal/PortalReporter.h"

namespace quorvik {

// The foreground's reporting: only a failed login exchange reaches the console.
class ConsoleReporter final : public PortalReporter
{
public:
    void loginError(const Error &error) const override;

    static const ConsoleReporter &instance();

private:
    ConsoleReporter() = default;
};

} // namespace quorvik
