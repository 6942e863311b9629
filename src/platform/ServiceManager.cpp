#include "platform/ServiceManager.h"

#include <systemd/sd-daemon.h>

#include <cstdint>

namespace quorvik::serviceManager {

void notify(const QByteArray &state)
{
    // sd_notify itself returns 0 without a word where $NOTIFY_SOCKET is unset.
    (void)sd_notify(0, state.constData());
}

std::chrono::microseconds watchdogInterval()
{
    std::uint64_t interval = 0;
    if (sd_watchdog_enabled(0, &interval) <= 0)
        return std::chrono::microseconds::zero();
    return std::chrono::microseconds(static_cast<std::chrono::microseconds::rep>(interval));
}

} // namespace quorvik::serviceManager
