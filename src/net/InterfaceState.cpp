#include "net/InterfaceState.h"

#include "os/Interfaces.h"

namespace quorvik::net {

unsigned interfaceIndex(const QString &name)
{
    return os::interfaceIndex(name.toLocal8Bit().toStdString());
}

std::optional<Error> interfaceProblem(const QString &name)
{
    if (interfaceIndex(name) == 0)
        return Error(ErrorKind::InterfaceMissing, QStringLiteral("网络接口不存在: %1").arg(name));
    // Administratively down or without a carrier: either way a connection
    // through it fails (ENETUNREACH) or never gets an answer.
    switch (os::linkState(name.toLocal8Bit().toStdString())) {
    case os::LinkState::Missing:
        return Error(ErrorKind::InterfaceMissing,
                     QStringLiteral("网络接口不存在: %1").arg(name)); // gone in the meantime
    case os::LinkState::Down:
        return Error(ErrorKind::InterfaceDown, QStringLiteral("网络接口未启用: %1").arg(name));
    case os::LinkState::Unknown:
    case os::LinkState::Up:
        break;
    }
    return std::nullopt;
}

} // namespace quorvik::net
