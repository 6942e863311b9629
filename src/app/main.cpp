#include "account/AccountSettingsProvider.h"
#include "app/CommandLine.h"
#include "app/DesktopIdentity.h"
#include "app/WindowClaim.h"
#include "app/MyApp.h"
#include "app/PlatformRegistration.h"
#include "background/BackgroundTask.h"
#include "core/BrevaltAuthPCState.h"
#include "base/Console.h"
#include "base/Error.h"
#include "net/Exchange.h"
#include "platform/PeriodicTaskScheduler.h"
#include "platform/SingleInstance.h"
#include "platform/StdioServiceHost.h"

#include <QApplication>
#include <QCoreApplication>

#include <chrono>
#include <memory>

#ifdef QUORVIK_BENCH_BUILD
#include "FirstPaintReport.h"
#include "quorvik/BuildConstants.h"
#endif

using namespace quorvik;

namespace {

// quorvik-bench is this program with one short checking period in both modes.
#ifdef QUORVIK_BENCH_BUILD
constexpr std::chrono::milliseconds windowPeriod{build::benchPeriodMs};
constexpr std::chrono::milliseconds headlessPeriod{build::benchPeriodMs};
#else
constexpr std::chrono::milliseconds windowPeriod = BrevaltAuthPCState::defaultPeriod;
constexpr std::chrono::milliseconds headlessPeriod = backgroundCheckPeriod;
#endif

// Registered before main runs, as the platform expects.
const int integrationFailures = registerPlatformIntegrations();

QStringList argumentsOf(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// Nobody waits for the scheduler; on the desktop its failure only reaches the console.
QCoro::Task<void> initialiseScheduler()
{
    try {
        co_await PeriodicTaskScheduler::initialize();
    } catch (const Error &error) {
        console::writeLine(QStringLiteral("Unhandled error: ") + error.description());
    }
}

int runWindow(int argc, char **argv, RunOptions options)
{
    QApplication application(argc, argv);
    if (const std::optional<EarlyExit> refused = loadCaFile(options))
        return finish(*refused);
    // Before anything logs in: a second copy only brings the first to the front.
    SingleInstance instance(SingleInstance::userDirectory());
    if (const std::optional<int> exitCode = claimTheWindow(instance))
        return *exitCode;
    applyDesktopIdentity(application);
    MyApp::applyTheme(application);
    initialiseScheduler();
    MyApp root(options.networkSources(), AccountSettingsProvider::process(), windowPeriod);
    raiseOnRequest(instance, root);
#ifdef QUORVIK_BENCH_BUILD
    reportFirstPaint(root);
#endif
    root.show();
    return application.exec();
}

// Headless: no GUI at all, the service host speaks JSON lines over stdio and
// everything else goes to standard error.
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
        console::writeLine(QStringLiteral("cannot start the background service: ") + error.description());
        return 1;
    }
    backgroundTask(host, options.networkSources(), AccountSettingsProvider::process(), headlessPeriod);
    return application.exec();
}

} // namespace

int main(int argc, char **argv)
{
    Q_UNUSED(integrationFailures)
    // Before any thread starts; an exchange reports it if this failed.
    net::initialiseExchanges();
#ifdef Q_OS_LINUX
    // The credential store's Secret Service client runs on the GLib main loop:
    // with Qt's GLib event dispatcher switched off its replies never arrive and
    // the account would never load.
    qunsetenv("QT_NO_GLIB");
#endif
    auto parsed = parseCommandLine(argumentsOf(argc, argv), Endpoints::buildDefaults());
    if (const auto *exit = std::get_if<EarlyExit>(&parsed))
        return finish(*exit);
    RunOptions options = std::get<RunOptions>(std::move(parsed));
    if (options.background)
        return runBackground(argc, argv, std::move(options));
    return runWindow(argc, argv, std::move(options));
}
