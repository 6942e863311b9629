#include "account/KeychainCredentialStore.h"

#include "base/Error.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>

#include <memory>

namespace quorvik {

namespace {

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
    JobHandle<Job> job(new Job(QStringLiteral("Quorvik")));
    job->setKey(QStringLiteral("Quorvik/password"));
    job->setInsecureFallback(false);
    job->setAutoDelete(false);
    return job;
}

// QtKeychain's own error texts come from the platform and are not ours to
// show; the code says enough.
QString reason(QKeychain::Error error)
{
    switch (error) {
    case QKeychain::AccessDeniedByUser:
    case QKeychain::AccessDenied:
        return QStringLiteral("access denied");
    case QKeychain::NoBackendAvailable:
    case QKeychain::NotImplemented:
        return QStringLiteral("no credential store available");
    default:
        return QStringLiteral("the credential store cannot be reached");
    }
}

} // namespace

// start() only queues the job: QtKeychain runs its jobs one at a time, in the
// order they were started, and never finishes one inside start().
QCoro::Task<std::optional<QString>> KeychainCredentialStore::readPassword()
{
    const auto job = makeJob<QKeychain::ReadPasswordJob>();
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    if (job->error() == QKeychain::EntryNotFound)
        co_return std::nullopt;
    if (job->error() != QKeychain::NoError)
        throw Error(QStringLiteral("cannot read the password: ") + reason(job->error()));
    co_return job->textData();
}

QCoro::Task<void> KeychainCredentialStore::writePassword(QString password)
{
    const auto job = makeJob<QKeychain::WritePasswordJob>();
    job->setTextData(password);
    job->start();
    co_await qCoro(job.get(), &QKeychain::Job::finished);
    if (job->error() != QKeychain::NoError)
        throw Error(QStringLiteral("cannot save the password: ") + reason(job->error()));
}

} // namespace quorvik
