#pragma once

#include "account/NetworkSettings.h"
#include "net/Endpoints.h"

#include <QString>
#include <QStringList>

#include <optional>
#include <variant>

namespace quorvik {

// What the command line asks for. The endpoint overrides hold for this run
// only, and outrank the stored network settings.
struct RunOptions
{
    Endpoints endpoints; // the build constants with the overrides in place
    bool background = false;
    QString caFile;              // read by loadCaFile once the application object exists
    NetworkSettings commandLine; // which network settings the command line gave
    bool minimized = false;      // the window starts in the tray, or minimized where there is none

    NetworkSources networkSources() const { return NetworkSources(endpoints, commandLine); }
};

// The program ends at once: --help, --version or a malformed argument.
struct EarlyExit
{
    int exitCode;
    QString text;
    bool toStandardOutput;
};

// The process's arguments as the parser takes them (argv[0] first).
QStringList commandLineArguments(int argc, char **argv);

std::variant<RunOptions, EarlyExit> parseCommandLine(const QStringList &arguments, Endpoints defaults);

// Adds the certificates of --ca-file (PEM) to the trusted ones for the update
// server; a file that holds no certificate OpenSSL can read ends the program.
std::optional<EarlyExit> loadCaFile(RunOptions &options);

// Prints an early exit's text where it belongs and gives its exit code.
int finish(const EarlyExit &exit);

} // namespace quorvik
