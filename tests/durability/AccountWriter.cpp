// Opens the process's AccountSettings and saves one account after another,
// numbered from the first argument on, until it is killed. Writes "ready"
// once opened and the number of every save it has started, a line each.
// With "--once N" it saves account N and quits at once, finishing its saves
// on the way out as the program does.
#include "AccountValues.h"

#include "account/AccountSettingsProvider.h"
#include "base/Error.h"

#include <QCoreApplication>
#include <QRandomGenerator>

#include <QCoroTimer>

#include <chrono>
#include <cstdio>

using namespace quorvik;

namespace {

QCoro::Task<void> saveForever(qint64 first)
{
    AccountSettings *settings = nullptr;
    try {
        settings = co_await AccountSettingsProvider::process().open();
    } catch (const Error &error) {
        std::fprintf(stderr, "cannot open the account settings: %s\n", qPrintable(error.description()));
        QCoreApplication::exit(1);
        co_return;
    }
    std::puts("ready");
    std::fflush(stdout);
    for (qint64 k = first;; ++k) {
        settings->writeAccount(test::usernameFor(k), test::passwordFor(k));
        std::printf("%lld\n", k);
        std::fflush(stdout);
        // Pauses of every length, up to a few saves long: a kill finds saves
        // under way as often as the stores at rest.
        co_await QCoro::sleepFor(std::chrono::milliseconds(QRandomGenerator::global()->bounded(0, 80)));
    }
}

QCoro::Task<void> saveOnceAndQuit(qint64 k)
{
    try {
        AccountSettings *settings = co_await AccountSettingsProvider::process().open();
        settings->writeAccount(test::usernameFor(k), test::passwordFor(k));
        QCoreApplication::exit(0);
    } catch (const Error &error) {
        std::fprintf(stderr, "cannot open the account settings: %s\n", qPrintable(error.description()));
        QCoreApplication::exit(1);
    }
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    if (argc > 2 && QByteArray(argv[1]) == "--once")
        saveOnceAndQuit(QByteArray(argv[2]).toLongLong());
    else
        saveForever(argc > 1 ? QByteArray(argv[1]).toLongLong() : 0);
    const int exitCode = application.exec();
    finishAccountSaves(std::chrono::seconds(10));
    return exitCode;
}
