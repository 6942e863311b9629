/*
 * Wraps the system calls for writing to a descriptor whose reader may be slow. streamKind tells
 * which way fits: sendSome for a socket, reopenForNonBlockingWrites and then writeSome for a pipe
 * or terminal. After a write that reports wouldBlock, waitUntilWritable waits for room.
 */
#include "os/Descriptors.h"

#include <cerrno>
#include <string>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvik::os {

const int standardOutputFd = STDOUT_FILENO;
const int standardErrorFd = STDERR_FILENO;

std::optional<StreamKind> streamKind(int fd)
{
    struct stat status = {};
    if (::fstat(fd, &status) != 0)
        return std::nullopt;
    if (S_ISSOCK(status.st_mode))
        return StreamKind::Socket;
    if (S_ISFIFO(status.st_mode) || ::isatty(fd))
        return StreamKind::PipeOrTerminal;
    return StreamKind::Other;
}

Reopened reopenForNonBlockingWrites(int fd)
{
    const std::string path = "/proc/self/fd/" + std::to_string(fd);
    // Opening through /proc makes a new file description; dup() would share the old one, and
    // O_NONBLOCK with it.
    const int reopened = ::open(path.c_str(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    return {reopened, reopened == -1 && errno == ENXIO};
}

void closeDescriptor(int fd)
{
    ::close(fd);
}

namespace {
// A short write is a success: 3 of 10 bytes give a count of 3, and the caller goes on with the
// other 7. EAGAIN gives 0 with wouldBlock, EPIPE gives 0 without it.
template<typename Call>
Written writtenBy(Call call)
{
    for (;;) {
        const ssize_t written = call();
        if (written < 0 && errno == EINTR)
            continue;
        if (written > 0)
            return {std::size_t(written), false};
        return {0, written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)};
    }
}
} // namespace

Written writeSome(int fd, const char *data, std::size_t size)
{
    return writtenBy([=] { return ::write(fd, data, size); });
}

Written sendSome(int fd, const char *data, std::size_t size)
{
    return writtenBy([=] { return ::send(fd, data, size, MSG_DONTWAIT | MSG_NOSIGNAL); });
}

void waitUntilWritable(int fd)
{
    pollfd writable = {fd, POLLOUT, 0};
    while (::poll(&writable, 1, -1) < 0 && errno == EINTR) { }
}

} // namespace quorvik::os
