#pragma once

#include "account/AccountSettingsProvider.h"
#include "account/NetworkSettings.h"
#include "platform/SystemEvents.h"
#include "portal/CheckerShare.h"
#include "portal/LoginBackOff.h"

#include <QCoroTask>
#include <QPointer>

#include <quorvik/BuildConstants.h>

#include <chrono>
#include <memory>

namespace quorvik {

class ServiceHandle;

inline constexpr int maxConsecutiveErrors = 3;
// Between the final status message and the stop request after "stopService",
// so that the message goes out before the service ends.
inline constexpr std::chrono::milliseconds stopPause{100};

// The background service's entry point, called by its host. Opens the account
// settings, subscribes to "stopService" and starts the check loop, posting an
// "updateCounters" message after every check. Completes when the start has
// ended, normally or by its error path (which stops the service). The task
// lives on in its timer and its subscription, that is as long as the host
// keeps the subscription. A host that goes while the start waits for the
// account settings ends the start without a word. Every check that the
// events request runs as one more tick while the check loop runs, and ends a
// wait after refused logins. With a checker share, only while this copy holds
// the checker lock. Without a back-off the task makes one with the shipped
// times.
QCoro::Task<void>
backgroundTask(std::weak_ptr<ServiceHandle> service, NetworkSources network = {},
               AccountSettingsProvider::Handle accounts = AccountSettingsProvider::process(),
               std::chrono::milliseconds period = build::headlessPeriod, QPointer<SystemEvents> events = {},
               std::shared_ptr<CheckerShare> checker = {},
               std::shared_ptr<portal::LoginBackOff> backOff = {});

// The entry point for a platform's periodic-task scheduler: registers the
// periodic task. Throws the scheduler's Error when that fails, as it always
// does on the desktop.
QCoro::Task<void> registerPeriodicTask();

} // namespace quorvik
