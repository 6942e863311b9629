// The program's credential store, one request a run, for a test that sets up
// the keyring around it: "read", or "write PASSWORD". Writes one line to
// standard output: "password VALUE", "missing", "written", or "failed " and
// the error's description; then exits 0.
#include "account/KeychainCredentialStore.h"
#include "base/Error.h"

#include <QCoreApplication>

#include <cstdio>

using namespace quorvik;

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

QCoro::Task<void> run(QStringList arguments)
{
    KeychainCredentialStore store;
    try {
        if (arguments.value(1) == u"write") {
            co_await store.writePassword(arguments.value(2));
            say(QStringLiteral("written"));
        } else {
            const std::optional<QString> password = co_await store.readPassword();
            say(password ? QStringLiteral("password ") + *password : QStringLiteral("missing"));
        }
    } catch (const Error &error) {
        say(QStringLiteral("failed ") + error.description());
    }
    QCoreApplication::exit(0);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    run(application.arguments());
    return application.exec();
}
