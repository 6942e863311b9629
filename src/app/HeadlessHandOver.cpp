#include "app/HeadlessHandOver.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif

namespace quorvik {

namespace {

// The folder of the running executable, symbolic links resolved where the
// system tells; empty when it cannot be known.
std::string ownFolder(const char *argv0)
{
    std::string path;
#ifdef __linux__
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer - 1);
    if (length > 0)
        path.assign(buffer, static_cast<std::size_t>(length));
#endif
    if (path.empty() && argv0 != nullptr)
        path = argv0;
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

int handOverToHeadless(char **argv, const char *program, const char *installDir)
{
#ifndef _WIN32
    // libcurl brings GnuTLS along (for protocols we never use), which by
    // default sets itself up as soon as it is loaded: its configuration and
    // the PKCS #11 trust modules, about 0.7 MiB of a program that runs all
    // day. A library that does use it initialises it itself. A value the
    // user set stays.
    setenv("GNUTLS_NO_IMPLICIT_INIT", "1", 0);
#endif
    const std::string folder = ownFolder(argv[0]);
    std::vector<std::string> candidates;
    if (!folder.empty()) {
        candidates.push_back(folder + '/' + program);
        if (installDir != nullptr && *installDir != '\0')
            candidates.push_back(folder + '/' + installDir + '/' + program);
    }
    std::string failures;
    for (const std::string &candidate : candidates) {
#ifdef _WIN32
        _execv(candidate.c_str(), argv);
#else
        execv(candidate.c_str(), argv);
#endif
        // Only reached when the exec failed.
        const int error = errno;
        failures += (failures.empty() ? "" : "; ") + candidate + ": " + std::strerror(error);
    }
    if (candidates.empty())
        failures = "the folder of this program is unknown";
    std::fprintf(stderr, "quorvik: cannot start the headless mode (%s)\n", failures.c_str());
    return 1;
}

} // namespace quorvik
