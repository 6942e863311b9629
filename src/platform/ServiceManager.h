#pragma once

#include <QByteArray>

#include <chrono>

// What a program started by systemd tells its service manager (sd_notify):
// that it is ready, how it is, and that it still lives. Where the manager
// does not listen ($NOTIFY_SOCKET unset) every call does nothing.
namespace quorvik::serviceManager {

// One state line as the manager reads it, such as "READY=1" or "STATUS=...".
// Never throws; a manager that cannot be reached hears nothing.
void notify(const QByteArray &state);

// The interval in which the manager wants to hear WATCHDOG=1 from this
// process (WatchdogSec= of the unit, passed as $WATCHDOG_USEC); zero when it
// wants none.
std::chrono::microseconds watchdogInterval();

} // namespace quorvik::serviceManager
