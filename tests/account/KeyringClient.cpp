// The program's credential store, one request a run, for a test that sets up
// the keyring around it: "read", or "write PASSWORD". Writes one line to
// standard output: "password VALUE", "missing", "written", or "failed " and
// the error's description; then exits 0.
//
// "save USERNAME PASSWORD" opens the process's account settings, writes
// "opened", and once a line comes on standard input saves the account as the
// dialog does: then writes "saved", or the problem the save left.
#include "account/AccountSettingsProvider.h"
#include "account/KeychainCredentialStore.h"
#include "base/Error.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QSocketNotifier>

#include <cstdio>

using namespace quorvik;

namespace {

void say(const QString &line)
{
    std::fputs(qPrintable(line + u'\n'), stdout);
    std::fflush(stdout);
}

QCoro::Task<void> save(QString username, QString password)
{
    try {
        AccountSettings *settings = co_await AccountSettingsProvider::process().open();
        say(QStringLiteral("opened"));
        QSocketNotifier input(0, QSocketNotifier::Read);
        QEventLoop waiting;
        QObject::connect(&input, &QSocketNotifier::activated, &waiting, &QEventLoop::quit);
        waiting.exec();
        std::optional<AccountProblem> left;
        bool ended = false;
        settings->whenAccountWritten([&](const std::optional<AccountProblem> &problem) {
            left = problem;
            ended = true;
        });
        settings->writeAccount(username, password);
        finishAccountSaves(std::chrono::seconds(20));
        say(!ended ? QStringLiteral("unfinished") : left ? left->text : QStringLiteral("saved"));
    } catch (const Error &error) {
        say(QStringLiteral("failed ") + error.description());
    }
    QCoreApplication::exit(0);
}

QCoro::Task<void> run(QStringList arguments)
{
    if (arguments.value(1) == u"save") {
        co_await save(arguments.value(2), arguments.value(3));
        co_return;
    }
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
