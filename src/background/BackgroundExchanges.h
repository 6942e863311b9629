#pragma once

#include "account/AccountSettingsProvider.h"
#include "net/Endpoints.h"
#include "portal/CampusGuard.h"
#include "portal/CheckReason.h"

#include <QString>

#include <QCoroTask>

#include <memory>

namespace quorvik {

// The probe and the login of the background mode: the portal's exchanges,
// reporting every step through logManager instead of the console.

// With notes, both note their findings in the notes of the check that runs them.

// True when online. On a probe error it logs a warning, runs
// _backgroundLogin with the stored account and gives false. Throws Error only
// when the account settings cannot be opened on that path.
QCoro::Task<bool> _backgroundIsInternetOk(Endpoints endpoints, AccountSettingsProvider::Handle accounts,
                                          std::shared_ptr<portal::CheckNotes> notes = {},
                                          std::shared_ptr<portal::CampusGuard> guard = {});

// True when the gateway accepted the login. Never throws.
// With a guard, the login goes out only where the guard lets it.
QCoro::Task<bool> _backgroundLogin(Endpoints endpoints, QString username, QString password,
                                   std::shared_ptr<portal::CheckNotes> notes = {},
                                   std::shared_ptr<portal::CampusGuard> guard = {});

} // namespace quorvik
