#pragma once

#include "account/AccountSettingsProvider.h"
#include "net/Endpoints.h"
#include "portal/CampusGuard.h"
#include "portal/CheckReason.h"
#include "portal/PortalReporter.h"

#include <QString>

#include <QCoroTask>

#include <memory>

namespace quorvik::portal {

inline constexpr auto probeTimeLimit = std::chrono::milliseconds(1000);
inline constexpr auto loginTimeLimit = std::chrono::milliseconds(2000);

// RFC 3986 query-component encoding of a user value: unreserved characters as
// they are, every other UTF-8 byte as %XX with upper-case hex digits.
QByteArray encodeQueryValue(const QString &value);

// The login request target: "/brevalt/login?callback=bv1003&DDDDD=...".
QByteArray loginTarget(const QString &username, const QString &password);

// Reporters are long-lived (static) objects, the only kind there is: the
// exchanges outlive their callers.

// Sends the login; true when the gateway accepted it. Never throws: errors are
// reported through the reporter and give false. With notes, it notes why it
// failed (nothing when it succeeded), and first asks their login gate: a
// login held back by it sends nothing, is reported as deferred and gives
// false. With a guard, the guard's rule decides next whether anything goes out
// at all: a withheld login sends nothing, gives false and notes the guard's
// reason; a login it lets through to a gateway given by name goes to the
// address whose network it found.
QCoro::Task<bool> login(Endpoints endpoints, QString username, QString password,
                        const PortalReporter &reporter, std::shared_ptr<CheckNotes> notes = {},
                        std::shared_ptr<CampusGuard> guard = {});

// True when the connectivity-test host answers with its expected text. On an
// error it sends a login of its own with the stored account and gives false.
// Throws Error only when the account settings cannot be opened on that path,
// among them when their provider has gone in the meantime.
// With notes, it notes what it found when not online, and its login notes its
// own; that login goes through the guard as every login does.
QCoro::Task<bool> isInternetOk(Endpoints endpoints, AccountSettingsProvider::Handle accounts,
                               const PortalReporter &reporter, std::shared_ptr<CheckNotes> notes = {},
                               std::shared_ptr<CampusGuard> guard = {});

} // namespace quorvik::portal
