#include "net/InterfaceState.h"

#ifdef Q_OS_UNIX
#include <net/if.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#endif

namespace quorvik::net {

unsigned interfaceIndex(const QString &name)
{
#ifdef Q_OS_UNIX
    const QByteArray local = name.toLocal8Bit();
    if (local.isEmpty() || local.size() >= IFNAMSIZ)
        return 0;
    return if_nametoindex(local.constData());
#else
    Q_UNUSED(name)
    return 0;
#endif
}

std::optional<Error> interfaceProblem(const QString &name)
{
    if (interfaceIndex(name) == 0)
        return Error(ErrorKind::InterfaceMissing, QStringLiteral("网络接口不存在: %1").arg(name));
#ifdef Q_OS_UNIX
    // Administratively down or without a carrier: either way a connection
    // through it fails (ENETUNREACH) or never gets an answer.
    const int probe = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (probe < 0)
        return std::nullopt;
    ifreq request{};
    const QByteArray local = name.toLocal8Bit();
    std::memcpy(request.ifr_name, local.constData(), size_t(local.size()));
    const bool known = ::ioctl(probe, SIOCGIFFLAGS, &request) == 0;
    ::close(probe);
    if (!known)
        return Error(ErrorKind::InterfaceMissing,
                     QStringLiteral("网络接口不存在: %1").arg(name)); // gone in the meantime
    if (!(request.ifr_flags & IFF_UP) || !(request.ifr_flags & IFF_RUNNING))
        return Error(ErrorKind::InterfaceDown, QStringLiteral("网络接口未启用: %1").arg(name));
#endif
    return std::nullopt;
}

} // namespace quorvik::net
