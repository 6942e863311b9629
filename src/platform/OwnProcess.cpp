/*
 * Thin wrappers around system calls that act on the calling process; they share no state, and of
 * the five only executablePath() and replaceBy() let the caller see a failure.
 */
#include "platform/OwnProcess.h"

#include <cerrno>
#include <climits>
#include <csignal>
#include <cstdlib>

#include <unistd.h>

#ifdef __linux__
#include <sys/prctl.h>
#endif

namespace quorvik::ownProcess {

std::string executablePath()
{
    char buffer[PATH_MAX];
    // readlink() writes no terminating zero, so the string is built from the returned length; -1
    // gives an empty string.
    const ssize_t length = ::readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    return length > 0 ? std::string(buffer, static_cast<std::size_t>(length)) : std::string();
}

int replaceBy(const std::string &path, char **argv)
{
    ::execv(path.c_str(), argv);
    return errno; // only reached when the exec failed
}

void setEnvironmentDefault(const char *name, const char *value)
{
    ::setenv(name, value, 0);
}

void makeNonDumpable()
{
#ifdef __linux__
    // Refused only for a value other than 0, 1 or 2.
    ::prctl(PR_SET_DUMPABLE, 0, 0, 0, 0);
#endif
}

void ignoreBrokenPipes()
{
    std::signal(SIGPIPE, SIG_IGN);
}

} // namespace quorvik::ownProcess
