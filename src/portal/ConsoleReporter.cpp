/*
 * Prints a login error as one console line, through a stateless static instance that serves
 * coroutines keeping a reference to it.
 */
#include "portal/ConsoleReporter.h"

#include "base/Console.h"
#include "base/Error.h"

namespace quorvik {

void ConsoleReporter::loginError(const Error &error) const
{
    console::writeLine(QStringLiteral("登录异常: ") + error.description());
}

const ConsoleReporter &ConsoleReporter::instance()
{
    static const ConsoleReporter reporter;
    return reporter;
}

} // namespace quorvik
