#pragma once

#include <QFuture>
#include <QPromise>
#include <QString>

#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>
#include <vector>

namespace quorvik {

// Writes preference files on a thread of its own, so that waiting for the
// disk, for another process's lock on the file or for a lock left by a dead
// one never holds up the event loop. Writes are made one after another in the
// order they were queued; changes queued for the same file while an earlier
// write runs are written together, the later ones applied last.
//
// No wait is without end: what waits for a write (a load, the end of the
// process) waits at most lockPatienceSeconds per write for a lock that another
// process holds, and the write then fails, so that a stop request is acted
// on soon after it arrives.
class IniFileWriter
{
public:
    // A writer holds the lock for one read and one write of at most 1 MiB,
    // a few milliseconds; a lock held this long is stuck, or kept by a
    // process that does not let go. Long enough for a slow disk's flush,
    // short enough for a quit or a service stop to be over soon.
    static constexpr int lockPatienceSeconds = 3;

    // Keys set to a value, or removed (nullopt), in the order they were made.
    using Changes = std::vector<std::pair<QString, std::optional<QString>>>;

    // The writer of this process, shared by every preference store alive.
    static std::shared_ptr<IniFileWriter> shared();

    IniFileWriter();
    // Writes what is still queued, then stops.
    ~IniFileWriter();
    IniFileWriter(const IniFileWriter &) = delete;
    IniFileWriter &operator=(const IniFileWriter &) = delete;

    // Queues the changes for the file at path. The future gives an empty text
    // once they are on disk, or what went wrong, naming the file.
    QFuture<QString> write(QString path, Changes changes);

    // Blocks until everything queued so far has been written.
    void waitUntilWritten();

private:
    struct Job
    {
        QString path;
        Changes changes;
        QPromise<QString> done;
    };
    void run();

    std::mutex m_mutex;
    std::condition_variable m_queued;
    std::condition_variable m_idle;
    std::deque<Job> m_jobs;
    bool m_busy = false;
    bool m_stopping = false;
    std::thread m_thread;
};

} // namespace quorvik
