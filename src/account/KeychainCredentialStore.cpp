#include "account/KeychainCredentialStore.h"

#include "account/CredentialFailure.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>

#ifdef Q_OS_LINUX
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QFileInfo>

#include <QCoroDBus>
#endif

#include <memory>

namespace quorvik {

namespace {

using Limits = KeychainCredentialStore::Limits;

const QString serviceName = QStringLiteral("Quorvik");
const QString entryKey = QStringLiteral("Quorvik/password");

// Jobs are not left to delete themselves: a self-deleting job is destroyed by
// any flush of deferred deletes (QTest::qWait does one) that comes before the
// queued event resuming its awaiter, and that awaiter would then never resume.
struct LaterDeleter
{
    void operator()(QObject *object) const { object->deleteLater(); }
};
template<typename Job>
using JobHandle = std::unique_ptr<Job, LaterDeleter>;

template<typename Job>
JobHandle<Job> makeJob()
{
    JobHandle<Job> job(new Job(serviceName));
    job->setKey(entryKey);
    job->setInsecureFallback(false);
    job->setAutoDelete(false);
    return job;
}

// What the Secret Service says when it is asked itself.
struct ServiceState
{
    enum class Reach {
        Answers,  // it answered, with its state or with an error of its own
        Absent,   // nobody owns its name and the bus cannot start it, or there is no session bus
        Silent,   // no answer within the time
        Refusing, // it denies the access
    };
    Reach reach = Reach::Answers;
    bool entryLocked = false;   // the program's entry is there, in a locked collection
    bool defaultLocked = false; // the collection that new entries go to is locked
    bool locked() const { return entryLocked || defaultLocked; }
};

#ifdef Q_OS_LINUX

const QString secretsName = QStringLiteral("org.freedesktop.secrets");

ServiceState::Reach reachOf(const QDBusMessage &reply)
{
    if (reply.type() == QDBusMessage::ReplyMessage)
        return ServiceState::Reach::Answers;
    const QString name = reply.errorName();
    const QDBusError::ErrorType type = QDBusError(reply).type();
    if (type == QDBusError::NoReply || type == QDBusError::Timeout || type == QDBusError::TimedOut)
        return ServiceState::Reach::Silent;
    if (type == QDBusError::ServiceUnknown || type == QDBusError::NoServer || type == QDBusError::Disconnected
        || name == u"org.freedesktop.DBus.Error.NameHasNoOwner"
        || name.startsWith(u"org.freedesktop.DBus.Error.Spawn."))
        return ServiceState::Reach::Absent;
    if (type == QDBusError::AccessDenied || name == u"org.freedesktop.DBus.Error.AuthFailed")
        return ServiceState::Reach::Refusing;
    return ServiceState::Reach::Answers;
}

// A connection of its own to the session bus, at the address the
// environment gives, as the Secret Service's client finds it. Not the
// process's default one: libdbus reads every bus's address once, at the
// first use of any default bus, and would fix the system bus's address too.
QDBusConnection sessionBus()
{
    static const QString name = QStringLiteral("quorvik-secret-service");
    if (QDBusConnection bus(name); bus.isConnected())
        return bus;
    QDBusConnection::disconnectFromBus(name);
    QString address = qEnvironmentVariable("DBUS_SESSION_BUS_ADDRESS");
    const QString runtime = qEnvironmentVariable("XDG_RUNTIME_DIR");
    if (address.isEmpty() && !runtime.isEmpty() && QFileInfo::exists(runtime + QStringLiteral("/bus")))
        address = QStringLiteral("unix:path=") + runtime + QStringLiteral("/bus");
    if (address.isEmpty())
        return QDBusConnection(name);
    return QDBusConnection::connectToBus(address, name);
}

QCoro::Task<QDBusMessage> askService(QDBusConnection bus, QDBusMessage call, std::chrono::milliseconds limit)
{
    const QDBusPendingCall pending = bus.asyncCall(call, int(std::max<qint64>(limit.count(), 1)));
    co_return co_await qCoro(pending).waitForFinished();
}

// Two calls of its interface, each bounded by the limit: the entries that
// match the program's, unlocked and locked, and whether the collection that
// new entries go to is locked.
QCoro::Task<ServiceState> askSecretService(std::chrono::milliseconds limit)
{
    static const bool attributesMarshal = (qDBusRegisterMetaType<QMap<QString, QString>>(), true);
    Q_UNUSED(attributesMarshal)
    ServiceState state;
    const QDBusConnection bus = sessionBus();
    if (!bus.isConnected()) {
        state.reach = ServiceState::Reach::Absent;
        co_return state;
    }
    // The attributes QtKeychain gives the entry, without the one for its encoding.
    QDBusMessage search = QDBusMessage::createMethodCall(
        secretsName, QStringLiteral("/org/freedesktop/secrets"),
        QStringLiteral("org.freedesktop.Secret.Service"), QStringLiteral("SearchItems"));
    search << QVariant::fromValue(
        QMap<QString, QString>{{QStringLiteral("user"), entryKey}, {QStringLiteral("server"), serviceName}});
    const QDBusMessage found = co_await askService(bus, search, limit);
    state.reach = reachOf(found);
    if (state.reach != ServiceState::Reach::Answers)
        co_return state;
    if (found.type() == QDBusMessage::ReplyMessage && found.arguments().size() == 2)
        state.entryLocked = !qdbus_cast<QList<QDBusObjectPath>>(found.arguments().at(1)).isEmpty();

    QDBusMessage get = QDBusMessage::createMethodCall(
        secretsName, QStringLiteral("/org/freedesktop/secrets/aliases/default"),
        QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << QStringLiteral("org.freedesktop.Secret.Collection") << QStringLiteral("Locked");
    const QDBusMessage locked = co_await askService(bus, get, limit);
    if (locked.type() == QDBusMessage::ReplyMessage && !locked.arguments().isEmpty())
        state.defaultLocked = locked.arguments().constFirst().value<QDBusVariant>().variant().toBool();
    co_return state;
}

#else

// Elsewhere QtKeychain's own codes say enough.
QCoro::Task<ServiceState> askSecretService(std::chrono::milliseconds)
{
    co_return ServiceState{};
}

#endif

enum class Request { Read, Write };

CredentialError failed(Request request, CredentialFailure failure, const QString &detail = QString())
{
    QString text =
        request == Request::Read ? QStringLiteral("无法读取密码: ") : QStringLiteral("无法保存密码: ");
    text += detail.isEmpty() ? credentialFailureWords(failure) : detail;
    return CredentialError(failure, text);
}

QString seconds(std::chrono::milliseconds time)
{
    return QString::number((time.count() + 500) / 1000);
}

// Waits for the job, started here, to finish. A job that does not finish
// within the answer limit is waited for only while the service says it is
// there (it is waiting for its user); otherwise, or after the user's limit,
// this gives the failure. A job given up on deletes itself once it finishes:
// QtKeychain's callbacks still refer to it until then.
template<typename Job>
QCoro::Task<std::optional<CredentialError>> runJob(JobHandle<Job> &job, Request request, Limits limits)
{
    const auto finished = std::make_shared<bool>(false);
    QObject::connect(job.get(), &QKeychain::Job::finished, job.get(), [finished] { *finished = true; });
    // start() only queues the job: QtKeychain runs its jobs one at a time, in
    // the order they were started, and never finishes one inside start().
    job->start();
    auto within = [&job, finished](std::chrono::milliseconds time) -> QCoro::Task<bool> {
        if (!*finished && time > std::chrono::milliseconds(0))
            co_await qCoro(job.get(), &QKeychain::Job::finished, time);
        co_return *finished;
    };
    if (co_await within(limits.answer))
        co_return std::nullopt;
    const ServiceState state = co_await askSecretService(limits.ask);
    std::chrono::milliseconds waited = limits.answer + limits.ask;
    if (state.reach == ServiceState::Reach::Answers) {
        if (co_await within(limits.user - waited))
            co_return std::nullopt;
        waited = std::max(waited, limits.user);
    }
    if (*finished)
        co_return std::nullopt;
    Job *abandoned = job.release();
    QObject::connect(abandoned, &QKeychain::Job::finished, abandoned, &QObject::deleteLater);
    if (state.reach == ServiceState::Reach::Answers && state.locked())
        co_return failed(request, CredentialFailure::Locked,
                         QStringLiteral("密钥环已锁定 (%1 秒内没有解锁)").arg(seconds(waited)));
    co_return failed(request, CredentialFailure::NoAnswer,
                     QStringLiteral("密钥环在 %1 秒内没有应答").arg(seconds(waited)));
}

// The failure a finished job's error was. QtKeychain gives AccessDenied for a
// locked collection and for a refusal alike, and "other error" for a missing
// service, a refusing or silent one, and more: the service is asked which.
QCoro::Task<CredentialError> failureOf(QKeychain::Error error, Request request, Limits limits)
{
    switch (error) {
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        co_return failed(request, CredentialFailure::NoService);
    case QKeychain::AccessDeniedByUser:
        co_return failed(request, CredentialFailure::Refused);
    default:
        break;
    }
    const ServiceState state = co_await askSecretService(limits.ask);
    switch (state.reach) {
    case ServiceState::Reach::Absent:
        co_return failed(request, CredentialFailure::NoService);
    case ServiceState::Reach::Silent:
        co_return failed(request, CredentialFailure::NoAnswer,
                         QStringLiteral("密钥环在 %1 秒内没有应答").arg(seconds(limits.ask)));
    case ServiceState::Reach::Refusing:
        co_return failed(request, CredentialFailure::Refused);
    case ServiceState::Reach::Answers:
        break;
    }
    if (state.locked() && (error == QKeychain::AccessDenied || error == QKeychain::OtherError))
        co_return failed(request, CredentialFailure::Locked);
    if (error == QKeychain::AccessDenied)
        co_return failed(request, CredentialFailure::Refused);
    // QtKeychain's own error texts come from the platform and are not ours to
    // show; the code says enough.
    co_return failed(request, CredentialFailure::Other,
                     QStringLiteral("密钥环出错 (QtKeychain 错误 %1)").arg(int(error)));
}

} // namespace

QCoro::Task<std::optional<QString>> KeychainCredentialStore::readPassword()
{
    const Limits limits = m_limits;
    auto job = makeJob<QKeychain::ReadPasswordJob>();
    if (std::optional<CredentialError> failure = co_await runJob(job, Request::Read, limits))
        throw *failure;
    const QKeychain::Error error = job->error();
    if (error == QKeychain::NoError)
        co_return job->textData();
    if (error == QKeychain::EntryNotFound) {
        // The Secret Service gives no locked entry: one in a locked collection
        // reads as missing once its unlock prompt is dismissed or cannot be shown.
        const ServiceState state = co_await askSecretService(limits.ask);
        if (state.entryLocked)
            throw failed(Request::Read, CredentialFailure::Locked);
        co_return std::nullopt;
    }
    // Awaited apart: GCC 12 gives the thrown copy a dangling text when the
    // operand of throw is itself a co_await.
    const CredentialError failure = co_await failureOf(error, Request::Read, limits);
    throw failure;
}

QCoro::Task<void> KeychainCredentialStore::writePassword(QString password)
{
    const Limits limits = m_limits;
    // QtKeychain hands the text on as a C string.
    if (password.contains(QChar(u'\0')))
        throw failed(Request::Write, CredentialFailure::Unstorable);
    auto job = makeJob<QKeychain::WritePasswordJob>();
    job->setTextData(password);
    if (std::optional<CredentialError> failure = co_await runJob(job, Request::Write, limits))
        throw *failure;
    if (job->error() != QKeychain::NoError) {
        const CredentialError failure = co_await failureOf(job->error(), Request::Write, limits);
        throw failure;
    }
}

} // namespace quorvik
