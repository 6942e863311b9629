// The headless program: what `quorvik --background` runs. It links QtCore,
// the credential store and libcurl, and no GUI library.
#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "app/CommandLine.h"
#include "app/PlatformRegistration.h"
#include "background/BackgroundTask.h"
#include "base/Console.h"
#include "base/Error.h"
#include "net/Exchange.h"
#include "platform/OwnProcess.h"
#include "platform/StdioServiceHost.h"
#include "platform/SystemEvents.h"

#include <QCoreApplication>

#include <quorvik/BuildConstants.h>

#include <chrono>
#include <memory>

using namespace quorvik;

namespace {

// quorvik-bench-background: the same with the benchmark build's short period;
// a test's build may set a period of its own.
#if defined(QUORVIK_HEADLESS_PERIOD_MS)
constexpr std::chrono::milliseconds headlessPeriod{QUORVIK_HEADLESS_PERIOD_MS};
#elif defined(QUORVIK_BENCH_BUILD)
constexpr std::chrono::milliseconds headlessPeriod{build::benchPeriodMs};
#else
constexpr std::chrono::milliseconds headlessPeriod = build::headlessPeriod;
#endif

// Registered before main runs, as the platform expects.
const int integrationFailures = registerPlatformIntegrations();

// No GUI at all: the service host speaks JSON lines over stdio and everything
// else goes to standard error.
int runBackground(int argc, char **argv, RunOptions options)
{
    StdioServiceHost::reserveStandardStreams();
    QCoreApplication application(argc, argv);
    if (const std::optional<EarlyExit> refused = loadCaFile(options))
        return finish(*refused);
    std::shared_ptr<StdioServiceHost> host;
    try {
        host = std::make_shared<StdioServiceHost>();
    } catch (const Error &error) {
        console::writeLine(QStringLiteral("无法启动后台服务: ") + error.description());
        return 1;
    }
    // A check straight away when the network comes up or the machine wakes.
    SystemEvents events;
    // A password that the service manager hands over comes from there, and
    // no keyring is asked.
    static AccountSettingsProvider accounts(&headlessStores);
    // Of all the copies this user runs, one checks at a time; a checker of
    // the whole system has its lock where every user's copy sees it.
    backgroundTask(host, options.networkSources(), accounts, headlessPeriod, &events,
                   CheckerShare::forThisProcess());
    return application.exec();
}

} // namespace

// Started by quorvik with its own arguments, --background among them; the
// command line is read the same way, and this program runs headless whatever
// else it says.
int main(int argc, char **argv)
{
    Q_UNUSED(integrationFailures)
    ownProcess::makeNonDumpable(); // before the password is read; an exec undoes it
    // Before anything writes: a controller that went away makes a write
    // fail, not the service end.
    ownProcess::ignoreBrokenPipes();
    // Before any thread starts; an exchange reports it if this failed.
    net::initialiseExchanges();
#ifdef Q_OS_LINUX
    // The credential store's Secret Service client runs on the GLib main loop:
    // with Qt's GLib event dispatcher switched off its replies never arrive and
    // the account would never load.
    qunsetenv("QT_NO_GLIB");
#endif
    auto parsed = parseCommandLine(commandLineArguments(argc, argv), Endpoints::buildDefaults());
    if (const auto *exit = std::get_if<EarlyExit>(&parsed))
        return finish(*exit);
    return runBackground(argc, argv, std::get<RunOptions>(std::move(parsed)));
}
