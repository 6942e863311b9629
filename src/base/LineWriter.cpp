#include "base/LineWriter.h"

#include "os/Descriptors.h"
#include "os/Threads.h"

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <mutex>

namespace quorvik {

class LineWriter::State
{
public:
    enum class Kind {
        NonBlocking, // our own non-blocking description of a pipe or terminal
        Socket,      // the inherited socket, written with MSG_DONTWAIT
        Plain,       // a file or device that never keeps a writer waiting
        ThreadOnly,  // could not be reopened: only the writer thread writes it
    };
    struct Pending
    {
        QByteArray bytes;
        qsizetype offset = 0;
    };

    State(int fd, QString streamName, LineWriter *notes, std::size_t capacity)
        : inheritedFd(fd)
        , streamName(std::move(streamName))
        , notes(notes)
        , capacity(capacity)
    {
    }
    ~State()
    {
        if (ownsFd)
            os::closeDescriptor(fd);
    }

    bool openLocked();
    void closeLocked();
    os::Written writeOnce(const char *data, std::size_t size) const;
    Outcome writeOrQueueLocked(const QByteArray &bytes);
    QByteArray takeNoteLocked();
    void startThreadLocked(const std::shared_ptr<State> &self);
    void run();

    const int inheritedFd;
    const QString streamName;
    LineWriter *const notes;
    const std::size_t capacity;

    std::mutex mutex;
    std::condition_variable work;
    std::condition_variable drained;
    Kind kind = Kind::Plain;
    int fd = -1; // -1 while the stream has no open descriptor
    bool ownsFd = false;
    std::deque<Pending> queue;
    quint64 dropped = 0;
    bool threadStarted = false;
    bool abandoned = false; // the LineWriter is gone
};

bool LineWriter::State::openLocked()
{
    if (fd != -1)
        return true;
    const std::optional<os::StreamKind> stream = os::streamKind(inheritedFd);
    if (!stream)
        return false;
    ownsFd = false;
    if (*stream == os::StreamKind::Socket) {
        kind = Kind::Socket;
        fd = inheritedFd;
        return true;
    }
    if (*stream == os::StreamKind::PipeOrTerminal) {
        const os::Reopened reopened = os::reopenForNonBlockingWrites(inheritedFd);
        if (reopened.fd != -1) {
            kind = Kind::NonBlocking;
            fd = reopened.fd;
            ownsFd = true;
            return true;
        }
        if (reopened.noReader)
            return false; // a pipe without a reader
        kind = Kind::ThreadOnly;
        fd = inheritedFd;
        return true;
    }
    kind = Kind::Plain;
    fd = inheritedFd;
    return true;
}

// The stream failed: what is queued can never be read. The next write tries
// to open it again (a named pipe may get a new reader).
void LineWriter::State::closeLocked()
{
    if (ownsFd)
        os::closeDescriptor(fd);
    fd = -1;
    ownsFd = false;
    queue.clear();
    drained.notify_all();
}

os::Written LineWriter::State::writeOnce(const char *data, std::size_t size) const
{
    return kind == Kind::Socket ? os::sendSome(fd, data, size) : os::writeSome(fd, data, size);
}

LineWriter::Outcome LineWriter::State::writeOrQueueLocked(const QByteArray &bytes)
{
    // Only an empty queue may be overtaken by a direct write; the writer
    // thread writes outside the lock, but only while the queue holds lines.
    if (!queue.empty() || kind == Kind::ThreadOnly) {
        queue.push_back({bytes});
        work.notify_one();
        return Outcome::Queued;
    }
    qsizetype done = 0;
    while (done < bytes.size()) {
        const os::Written written = writeOnce(bytes.constData() + done, std::size_t(bytes.size() - done));
        if (written.count > 0) {
            done += qsizetype(written.count);
            continue;
        }
        if (written.wouldBlock)
            break;
        closeLocked();
        return Outcome::Failed;
    }
    if (done == bytes.size())
        return Outcome::Written;
    queue.push_back({bytes, done});
    work.notify_one();
    return Outcome::Queued;
}

QByteArray LineWriter::State::takeNoteLocked()
{
    if (dropped == 0)
        return {};
    const QString note = QStringLiteral("没有及时读取%1, 已丢弃 %2 行").arg(streamName).arg(dropped);
    dropped = 0;
    return note.toUtf8() + '\n';
}

void LineWriter::State::startThreadLocked(const std::shared_ptr<State> &self)
{
    if (threadStarted)
        return;
    threadStarted = true;
    os::startSignalFreeThread([self] { self->run(); });
}

// Empties the queue in order as the reader makes room. It may wait for the
// reader forever; it holds the state, so nothing waits for it in turn.
void LineWriter::State::run()
{
    std::unique_lock lock(mutex);
    for (;;) {
        work.wait(lock, [this] { return abandoned || !queue.empty(); });
        if (abandoned)
            return;
        const QByteArray bytes = queue.front().bytes;
        const qsizetype offset = queue.front().offset;
        const int target = fd;
        lock.unlock();
        const os::Written written = writeOnce(bytes.constData() + offset, std::size_t(bytes.size() - offset));
        if (written.wouldBlock)
            os::waitUntilWritable(target);
        lock.lock();
        if (abandoned)
            return;
        if (written.wouldBlock)
            continue;
        if (written.count == 0) {
            closeLocked();
            continue;
        }
        Pending &head = queue.front();
        head.offset += qsizetype(written.count);
        if (head.offset == head.bytes.size()) {
            queue.pop_front();
            if (queue.empty())
                drained.notify_all();
        }
    }
}

LineWriter::LineWriter(int fd, QString streamName, LineWriter *notes, std::size_t capacity)
    : d(std::make_shared<State>(fd, std::move(streamName), notes, capacity))
{
}

LineWriter::~LineWriter()
{
    const std::lock_guard lock(d->mutex);
    d->abandoned = true;
    d->work.notify_all();
}

LineWriter::Outcome LineWriter::write(const QByteArray &line)
{
    std::unique_lock lock(d->mutex);
    if (!d->openLocked())
        return Outcome::Failed;
    if (d->queue.size() >= d->capacity) {
        ++d->dropped;
        return Outcome::Dropped;
    }
    const QByteArray note = d->takeNoteLocked();
    if (!note.isEmpty() && !d->notes)
        d->writeOrQueueLocked(note);
    const Outcome outcome = d->fd == -1 ? Outcome::Failed : d->writeOrQueueLocked(line);
    if (!d->queue.empty())
        d->startThreadLocked(d);
    lock.unlock();
    if (!note.isEmpty() && d->notes)
        d->notes->write(note);
    return outcome;
}

bool LineWriter::flush(std::chrono::milliseconds bound)
{
    const auto deadline = std::chrono::steady_clock::now() + bound;
    std::unique_lock lock(d->mutex);
    QByteArray note;
    if (d->notes || d->queue.size() < d->capacity)
        note = d->takeNoteLocked();
    if (!note.isEmpty() && !d->notes && d->openLocked()) {
        d->writeOrQueueLocked(note);
        if (!d->queue.empty())
            d->startThreadLocked(d);
    }
    lock.unlock();
    if (!note.isEmpty() && d->notes)
        d->notes->write(note);
    lock.lock();
    return d->drained.wait_until(lock, deadline, [this] { return d->queue.empty(); }) && d->dropped == 0;
}

namespace {
std::atomic<LineWriter *> standardOutputWriter{nullptr};
std::atomic<LineWriter *> standardErrorWriter{nullptr};

void flushAtExit()
{
    // Standard output first: its note on dropped lines goes to standard error.
    for (const auto *writer : {&standardOutputWriter, &standardErrorWriter}) {
        if (LineWriter *const current = writer->load())
            current->flush(LineWriter::exitFlushBound);
    }
}

void registerExitFlush()
{
    static const bool registered = std::atexit(flushAtExit) == 0;
    Q_UNUSED(registered)
}
} // namespace

// Never destroyed: lines may still be written while the process exits.
LineWriter &LineWriter::standardError()
{
    static LineWriter *const writer = [] {
        auto *created = new LineWriter(os::standardErrorFd, QStringLiteral("标准错误"));
        standardErrorWriter = created;
        registerExitFlush();
        return created;
    }();
    return *writer;
}

LineWriter &LineWriter::standardOutput()
{
    static LineWriter *const writer = [] {
        auto *created = new LineWriter(os::standardOutputFd, QStringLiteral("标准输出"), &standardError());
        standardOutputWriter = created;
        registerExitFlush();
        return created;
    }();
    return *writer;
}

} // namespace quorvik
