#include "app/HeadlessHandOver.h"

#include "base/SystemErrors.h"
#include "platform/OwnProcess.h"

#include <cstdio>
#include <string>
#include <vector>

namespace quorvik {

namespace {

// The folder of the running executable, symbolic links resolved where the
// system tells; empty when it cannot be known.
std::string ownFolder(const char *argv0)
{
    std::string path = ownProcess::executablePath();
    if (path.empty() && argv0 != nullptr)
        path = argv0;
    const std::size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

} // namespace

int handOverToHeadless(char **argv, const char *program, const char *installDir)
{
    // libcurl brings GnuTLS along (for protocols we never use), which by
    // default sets itself up as soon as it is loaded: its configuration and
    // the PKCS #11 trust modules, about 0.7 MiB of a program that runs all
    // day. A library that does use it initialises it itself. A value the
    // user set stays.
    ownProcess::setEnvironmentDefault("GNUTLS_NO_IMPLICIT_INIT", "1");
    const std::string folder = ownFolder(argv[0]);
    std::vector<std::string> candidates;
    if (!folder.empty()) {
        candidates.push_back(folder + '/' + program);
        if (installDir != nullptr && *installDir != '\0')
            candidates.push_back(folder + '/' + installDir + '/' + program);
    }
    std::string failures;
    for (const std::string &candidate : candidates) {
        const int error = ownProcess::replaceBy(candidate, argv);
        failures += (failures.empty() ? "" : "; ") + candidate + ": " + systemErrorWords(error);
    }
    if (candidates.empty())
        failures = "不知道本程序所在的文件夹";
    std::fprintf(stderr, "quorvik: 无法启动后台模式 (%s)\n", failures.c_str());
    return 1;
}

} // namespace quorvik
