#include "account/IniFileWriter.h"

#include "account/IniFile.h"
#include "account/IniText.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLockFile>
#include <QSaveFile>
#include <QThread>

namespace quorvik {

namespace {

// Writers of the file (QSettings too) take a lock file that names its owner.
// A process killed between creating that file and writing its owner into it
// leaves it empty, and QLockFile then takes it for live until it is 30 s old.
// A live writer fills its lock within microseconds, so one still empty after
// 100 ms is left over from a dead one.
void removeAbandonedLock(const QString &lockPath)
{
    constexpr qint64 graceMs = 100;
    QFileInfo lock(lockPath);
    if (!lock.exists() || lock.size() != 0)
        return;
    const qint64 age = lock.lastModified().msecsTo(QDateTime::currentDateTime());
    if (age >= 0 && age < graceMs)
        QThread::msleep(graceMs - age);
    lock.refresh();
    if (lock.exists() && lock.size() == 0)
        QFile::remove(lockPath);
}

// Applies the changes to the file as it is now, under its lock, so that
// entries another process wrote meanwhile are kept. Replaces the file in one
// step: a reader, or a start after a crash, sees the old text or the new one.
// Gives what went wrong, or an empty text.
QString writeChanges(const QString &path, const std::vector<const IniFileWriter::Changes *> &changeSets)
{
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return ini::cannotBeWritten(path);
    const QString lockPath = path + QStringLiteral(".lock");
    if (const std::optional<QString> odd = ini::oddLockFile(lockPath))
        return *odd;
    removeAbandonedLock(lockPath);
    QLockFile lock(lockPath);
    if (!lock.tryLock(std::chrono::seconds(IniFileWriter::lockPatienceSeconds))) {
        return lock.error() == QLockFile::LockFailedError
            ? ini::lockedByAnother(path, lockPath, IniFileWriter::lockPatienceSeconds)
            : ini::cannotBeWritten(path);
    }

    // Read as a load reads it: a file that is refused there (it does not
    // parse, is too large, or is a named pipe or a device, which the rename
    // below would replace) is not rewritten, so nothing it holds is lost.
    const ini::FileText current = ini::readFile(path, ini::Purpose::Save);
    if (!current.failure.isEmpty())
        return current.failure;
    const QString text = current.text.value_or(QString());
    QString updated = text;
    for (const IniFileWriter::Changes *changes : changeSets)
        for (const auto &[key, value] : *changes)
            updated = ini::withEntry(updated, key, value);
    if (updated == text)
        return QString();
    const QByteArray bytes = updated.toUtf8();
    if (bytes.size() > ini::maxFileBytes)
        return ini::wouldBeTooLarge(path);

    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        return ini::cannotBeWritten(path);
    if (file.write(bytes) != bytes.size() || !file.commit())
        return ini::cannotBeWritten(path);
    return QString();
}

std::mutex sharedMutex;
std::weak_ptr<IniFileWriter> sharedWriter;

// A save made just before the process ends is written before it does, even
// when the coroutine that waits for it is never resumed: when the application
// object goes, or else when the static objects go.
void writeWhatIsQueued()
{
    std::shared_ptr<IniFileWriter> writer;
    {
        const std::lock_guard guard(sharedMutex);
        writer = sharedWriter.lock();
    }
    if (writer)
        writer->waitUntilWritten();
}

struct WriteAtExit
{
    WriteAtExit() { qAddPostRoutine(writeWhatIsQueued); }
    ~WriteAtExit() { writeWhatIsQueued(); }
};

} // namespace

std::shared_ptr<IniFileWriter> IniFileWriter::shared()
{
    static WriteAtExit writeAtExit;
    const std::lock_guard guard(sharedMutex);
    std::shared_ptr<IniFileWriter> writer = sharedWriter.lock();
    if (!writer) {
        writer = std::make_shared<IniFileWriter>();
        sharedWriter = writer;
    }
    return writer;
}

IniFileWriter::IniFileWriter() = default;

IniFileWriter::~IniFileWriter()
{
    {
        const std::lock_guard guard(m_mutex);
        m_stopping = true;
    }
    m_queued.notify_one();
    if (m_thread.joinable())
        m_thread.join();
}

QFuture<QString> IniFileWriter::write(QString path, Changes changes)
{
    Job job{std::move(path), std::move(changes), QPromise<QString>()};
    job.done.start();
    QFuture<QString> future = job.done.future();
    {
        const std::lock_guard guard(m_mutex);
        m_jobs.push_back(std::move(job));
        if (!m_thread.joinable()) // started by the first write: most runs never write
            m_thread = std::thread([this] { run(); });
    }
    m_queued.notify_one();
    return future;
}

void IniFileWriter::waitUntilWritten()
{
    std::unique_lock guard(m_mutex);
    m_idle.wait(guard, [this] { return m_jobs.empty() && !m_busy; });
}

void IniFileWriter::run()
{
    std::unique_lock guard(m_mutex);
    for (;;) {
        m_queued.wait(guard, [this] { return m_stopping || !m_jobs.empty(); });
        if (m_jobs.empty())
            return; // stopping, and everything is written
        // The first job and those right behind it for the same file.
        std::vector<Job> batch;
        batch.push_back(std::move(m_jobs.front()));
        m_jobs.pop_front();
        while (!m_jobs.empty() && m_jobs.front().path == batch.front().path) {
            batch.push_back(std::move(m_jobs.front()));
            m_jobs.pop_front();
        }
        m_busy = true;
        guard.unlock();

        std::vector<const Changes *> changeSets;
        for (const Job &job : batch)
            changeSets.push_back(&job.changes);
        const QString failure = writeChanges(batch.front().path, changeSets);
        for (Job &job : batch) {
            job.done.addResult(failure);
            job.done.finish();
        }

        guard.lock();
        m_busy = false;
        if (m_jobs.empty())
            m_idle.notify_all();
    }
}

} // namespace quorvik
