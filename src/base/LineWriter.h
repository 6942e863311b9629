#pragma once

#include <QByteArray>
#include <QString>

#include <chrono>
#include <cstddef>
#include <memory>

namespace quorvik {

// Writes whole lines to an inherited descriptor without ever making the
// caller wait for the reader. A line goes out at once when the descriptor
// takes it; otherwise it waits in a small queue that a writer thread of its
// own empties as the reader makes room, in order. While that queue is full,
// further lines are dropped and counted, and one line (on this stream, or on
// the stream given as `notes`) says how many once writing resumes.
//
// Pipes and terminals are written through a second open file description of
// the same object (/proc/self/fd/N) that is non-blocking: the inherited one
// is shared with the shell and the terminal, so its flags stay untouched.
// Sockets are written with MSG_DONTWAIT; files, /dev/null and the like never
// keep a writer waiting and are written as they are.
//
// Thread-safe: lines from several threads keep the order in which write()
// took them.
class LineWriter
{
public:
    enum class Outcome {
        Written, // handed to the descriptor
        Queued,  // waits for the reader to make room
        Dropped, // the queue was full
        Failed,  // nobody can read this stream (no reader, or an error)
    };

    static constexpr std::size_t defaultCapacity = 64;

    // `streamName` names the stream in the note about dropped lines; that note
    // goes to `notes`, or to this stream itself without one.
    LineWriter(int fd, QString streamName, LineWriter *notes = nullptr,
               std::size_t capacity = defaultCapacity);
    // A writer thread that still waits for the reader ends once it can;
    // nothing else waits for it.
    ~LineWriter();
    LineWriter(const LineWriter &) = delete;
    LineWriter &operator=(const LineWriter &) = delete;

    // `line` is one line with its ending newline. Never blocks.
    Outcome write(const QByteArray &line);
    // Waits at most `bound` until every queued line went out (and the note on
    // lines dropped so far was handed on); true when nothing is left.
    bool flush(std::chrono::milliseconds bound);

    // Standard output and standard error of this process; the note on lines
    // dropped from standard output goes to standard error. Both are flushed,
    // with a short bound, when the process exits.
    static LineWriter &standardOutput();
    static LineWriter &standardError();
    static constexpr std::chrono::milliseconds exitFlushBound{100};

private:
    class State;
    std::shared_ptr<State> d;
};

} // namespace quorvik
