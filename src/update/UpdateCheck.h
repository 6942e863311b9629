#pragma once

#include "net/Endpoints.h"

#include <QString>

#include <QCoroTask>

#include <optional>

namespace quorvik {

inline constexpr auto updateCheckTimeLimit = std::chrono::milliseconds(5000);

// Why 检查更新 is shown disabled: the build has no update server to ask
// (Endpoints::hasUpdateServer), and the command line gave none.
inline const QString noUpdateServerText = QStringLiteral("此版本未配置更新服务器");

// Asks the update server for its latest version, compares it with ownVersion
// (the running program's) and gives the message to show, or nothing when the
// server answered with a status other than 200. Never throws.
QCoro::Task<std::optional<QString>> fetchAndCompareVersion(Endpoints endpoints, QString ownVersion);

} // namespace quorvik
