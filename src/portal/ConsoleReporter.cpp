#include "portal/ConsoleReporter.h"

#include "net/Console.h"
#include "net/Error.h"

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
