#include "net/LinkLookup.h"

#include "base/Error.h"
#include "os/Addresses.h"
#include "os/NameLookup.h"
#include "os/Threads.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFutureWatcher>
#include <QPromise>

#include <QCoroDBus>
#include <QCoroSignal>

#include <atomic>
#include <memory>
#include <system_error>

namespace quorvik::net {

namespace {

// Lookups of the system resolver that may still run at once: one that
// hangs holds its thread until the resolver gives up.
constexpr int maxSystemLookups = 4;
std::atomic<int> systemLookups{0};

os::AddressFamily osFamily(Request::AddressFamily family)
{
    switch (family) {
    case Request::AddressFamily::V4:
        return os::AddressFamily::V4;
    case Request::AddressFamily::V6:
        return os::AddressFamily::V6;
    case Request::AddressFamily::Any:
        break;
    }
    return os::AddressFamily::Any;
}

int socketFamily(Request::AddressFamily family)
{
    return os::addressFamilyNumber(osFamily(family));
}

Error noReply()
{
    return Error(ErrorKind::TimedOut, QStringLiteral("时限内没有完整的响应"));
}

Error hostNotFound()
{
    return Error(ErrorKind::HostNotFound, QStringLiteral("无法解析主机名"));
}

// The bus or the service is not there: not this lookup's fault.
bool meansUnavailable(const QString &errorName)
{
    static const QStringList names{
        QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown"),
        QStringLiteral("org.freedesktop.DBus.Error.NameHasNoOwner"),
        QStringLiteral("org.freedesktop.DBus.Error.Disconnected"),
        QStringLiteral("org.freedesktop.DBus.Error.NoServer"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"),
        QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
        QStringLiteral("org.freedesktop.DBus.Error.Spawn.ServiceNotFound"),
    };
    return names.contains(errorName);
}

bool meansTimeOut(const QString &errorName)
{
    return errorName == u"org.freedesktop.DBus.Error.NoReply"
        || errorName == u"org.freedesktop.DBus.Error.Timeout";
}

// The reply's first value, a(iiay): interface index, family, address bytes.
QStringList addressesOf(const QDBusMessage &reply, int wantedFamily)
{
    QStringList addresses;
    if (reply.arguments().isEmpty() || reply.signature() != u"a(iiay)st")
        return addresses;
    const QDBusArgument list = reply.arguments().constFirst().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        int index = 0;
        int family = 0;
        QByteArray bytes;
        list.beginStructure();
        list >> index >> family >> bytes;
        list.endStructure();
        if (wantedFamily != os::addressFamilyNumber(os::AddressFamily::Any) && family != wantedFamily)
            continue;
        const std::string text = os::addressText(family, bytes.constData(), std::size_t(bytes.size()));
        if (!text.empty())
            addresses << QString::fromLatin1(text.data(), qsizetype(text.size()));
    }
    list.endArray();
    return addresses;
}

} // namespace

QCoro::Task<std::optional<QStringList>> lookUpOnInterface(unsigned interfaceIndex, QString host,
                                                          Request::AddressFamily family,
                                                          std::chrono::milliseconds limit)
{
    QDBusConnection bus = QDBusConnection::systemBus();
    if (!bus.isConnected())
        co_return std::nullopt;
    const int wantedFamily = socketFamily(family);
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.resolve1"), QStringLiteral("/org/freedesktop/resolve1"),
        QStringLiteral("org.freedesktop.resolve1.Manager"), QStringLiteral("ResolveHostname"));
    call << int(interfaceIndex) << host << wantedFamily << qulonglong(0);
    // Built by hand, unlike the other services' calls: making a generated
    // proxy asks the bus daemon who owns the name, with a blocking call on the
    // checking thread that no limit bounds. The bus gives up on this call
    // itself once the limit has passed.
    const QDBusPendingCall pending = bus.asyncCall(call, int(std::max<qint64>(limit.count(), 1)));
    const QDBusMessage reply = co_await qCoro(pending).waitForFinished();

    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (meansUnavailable(reply.errorName()))
            co_return std::nullopt;
        if (meansTimeOut(reply.errorName()))
            throw noReply();
        throw hostNotFound();
    }
    const QStringList addresses = addressesOf(reply, wantedFamily);
    if (addresses.isEmpty())
        throw hostNotFound();
    co_return addresses;
}

QCoro::Task<QStringList> lookUpWithSystem(QString host, Request::AddressFamily family,
                                          std::chrono::milliseconds limit)
{
    if (systemLookups.fetch_add(1) >= maxSystemLookups) {
        systemLookups.fetch_sub(1);
        throw noReply(); // the ones before still wait for the resolver
    }
    // Shared with the thread, which may outlive this lookup.
    auto promise = std::make_shared<QPromise<QStringList>>();
    const QFuture<QStringList> future = promise->future();
    promise->start();
    try {
        os::startSignalFreeThread([promise, name = host.toStdString(), wanted = osFamily(family)] {
            QStringList addresses;
            for (const std::string &address : os::systemAddressesOf(name, wanted))
                addresses << QString::fromStdString(address);
            promise->addResult(addresses);
            promise->finish();
            systemLookups.fetch_sub(1);
        });
    } catch (const std::system_error &) {
        systemLookups.fetch_sub(1);
        throw Error(QStringLiteral("无法为域名解析启动线程"));
    }
    QFutureWatcher<QStringList> watcher;
    watcher.setFuture(future);
    // A future that finishes after this look is still told to the watcher.
    if (!future.isFinished()
        && !co_await qCoro(&watcher, &QFutureWatcherBase::finished,
                           std::max(limit, std::chrono::milliseconds(1))))
        throw noReply();
    const QStringList addresses = future.result();
    if (addresses.isEmpty())
        throw hostNotFound();
    co_return addresses;
}

} // namespace quorvik::net
