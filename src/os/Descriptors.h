#pragma once

#include <cstddef>
#include <optional>

namespace quorvik::os {

// This process's standard output and standard error.
extern const int standardOutputFd;
extern const int standardErrorFd;

// What an open descriptor refers to, as far as writing to it goes.
enum class StreamKind {
    Socket,         // written with sendSome()
    PipeOrTerminal, // may keep a writer waiting for its reader
    Other,          // a file, /dev/null and the like: never keeps a writer waiting
};
// Nothing when `fd` is not open.
std::optional<StreamKind> streamKind(int fd);

// A second open file description, for writing and non-blocking, of the pipe
// or terminal `fd` refers to (through /proc/self/fd): the flags of `fd`'s own
// description, shared with whoever else holds it, stay untouched.
struct Reopened
{
    int fd = -1;           // -1 when it could not be opened
    bool noReader = false; // because it is a pipe that nobody reads (ENXIO)
};
Reopened reopenForNonBlockingWrites(int fd);

void closeDescriptor(int fd);

// What one write did: `count` bytes went out; or none, because a
// non-blocking descriptor is full for now (`wouldBlock`) or because the write
// failed (nobody reads, or an error). An interrupted write is tried again.
struct Written
{
    std::size_t count = 0;
    bool wouldBlock = false;
};
// write(), as the descriptor's own flags have it.
Written writeSome(int fd, const char *data, std::size_t size);
// send() to a socket, without waiting and without SIGPIPE (MSG_DONTWAIT,
// MSG_NOSIGNAL).
Written sendSome(int fd, const char *data, std::size_t size);

// Waits as long as it takes until `fd` takes bytes again (or has failed).
void waitUntilWritable(int fd);

} // namespace quorvik::os
