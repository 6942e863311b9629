#pragma once

#include "base/Error.h"

#include <QString>

#include <optional>

namespace quorvik::net {

// The interface's index, 0 when the system has none of that name.
unsigned interfaceIndex(const QString &name);

// Why nothing can go out through this interface right now, in the words the
// check reports ("网络接口不存在: NAME", "网络接口未启用: NAME", of the kinds
// InterfaceMissing and InterfaceDown); nothing when it exists and its link is up.
std::optional<Error> interfaceProblem(const QString &name);

} // namespace quorvik::net
