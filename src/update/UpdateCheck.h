#pragma once

#include "net/Endpoints.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace quorvik {

inline constexpr auto updateCheckTimeLimit = std::chrono::milliseconds(5000);

// Asks the update server for its latest version, compares it with ownVersion
// (the running program's) and gives the message to show, or nothing when the
// server answered with a status other than 200. Never throws.
QCoro::Task<std::optional<QString>> fetchAndCompareVersion(Endpoints endpoints, QString ownVersion);

} // namespace quorvik
