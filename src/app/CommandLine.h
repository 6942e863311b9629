#pragma once

#include "net/Endpoints.h"

#include <QString>
#include <QStringList>

#include <variant>

namespace quorvik {

// What the command line asks for. The endpoint overrides hold for this run only.
struct RunOptions
{
    Endpoints endpoints;
    bool background = false;
};

// The program ends at once: --help, --version or a malformed argument.
struct EarlyExit
{
    int exitCode;
    QString text;
    bool toStandardOutput;
};

std::variant<RunOptions, EarlyExit> parseCommandLine(const QStringList &arguments, Endpoints defaults);

// "host" or "host:port", with a bracketed IPv6 literal allowed; nothing else.
bool isValidHostAndPort(const QString &value);

} // namespace quorvik
