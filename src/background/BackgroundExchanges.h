#pragma once

#include "account/AccountSettingsProvider.h"
#include "net/Endpoints.h"

#include <QString>

#include <QCoroTask>

namespace quorvik {

// The probe and the login of the background mode: the portal's exchanges,
// reporting every step through logManager instead of the console.

// True when online. On a probe error it logs a warning, runs
// _backgroundLogin with the stored account and gives false. Throws Error only
// when the account settings cannot be opened on that path.
QCoro::Task<bool> _backgroundIsInternetOk(Endpoints endpoints, AccountSettingsProvider::Handle accounts);

// True when the gateway accepted the login. Never throws.
QCoro::Task<bool> _backgroundLogin(Endpoints endpoints, QString username, QString password);

} // namespace quorvik
