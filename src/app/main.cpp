#include "account/AccountSettings.h"
#include "account/AccountSettingsProvider.h"
#include "account/IniPreferenceStore.h"
#include "app/CommandLine.h"
#include "app/DesktopIdentity.h"
#include "app/HeadlessHandOver.h"
#include "app/WindowClaim.h"
#include "app/MyApp.h"
#include "app/PlatformRegistration.h"
#include "app/StatusTray.h"
#include "core/BrevaltAuthPCState.h"
#include "base/Console.h"
#include "base/Error.h"
#include "net/Exchange.h"
#include "platform/PeriodicTaskScheduler.h"
#include "platform/SingleInstance.h"
#include "platform/SystemEvents.h"
#include "ui/BottomMessages.h"
#include "ui/BrevaltAuthPC.h"
#include "platform/Autostart.h"
#include "platform/OwnProcess.h"
#include "ui/DesktopNotifier.h"

#include <QApplication>

#include <quorvik/BuildConstants.h>

#include <chrono>
#include <memory>

#ifdef QUORVIK_BENCH_BUILD
#include "FirstPaintReport.h"
#endif

using namespace quorvik;

namespace {

// quorvik-bench is this program with one short checking period in both modes;
// a test's build may set a period of its own.
#if defined(QUORVIK_WINDOW_PERIOD_MS)
constexpr std::chrono::milliseconds windowPeriod{QUORVIK_WINDOW_PERIOD_MS};
#elif defined(QUORVIK_BENCH_BUILD)
constexpr std::chrono::milliseconds windowPeriod{build::benchPeriodMs};
#else
constexpr std::chrono::milliseconds windowPeriod = build::windowPeriod;
#endif

// Registered before main runs, as the platform expects.
const int integrationFailures = registerPlatformIntegrations();

// Nobody waits for the scheduler; on the desktop its failure only reaches the console.
QCoro::Task<void> initialiseScheduler()
{
    try {
        co_await PeriodicTaskScheduler::initialize();
    } catch (const Error &error) {
        console::writeLine(QStringLiteral("未处理的错误: ") + error.description());
    }
}

// The preference file as the desktop integrations read it. One that does not
// parse reads as empty: opening the account reports it.
std::shared_ptr<PreferenceStore> desktopPreferences()
{
    auto preferences = std::make_shared<IniPreferenceStore>();
    try {
        preferences->load();
    } catch (const Error &) {
    }
    return preferences;
}

int runWindow(int argc, char **argv, RunOptions options)
{
    QApplication application(argc, argv);
    if (const std::optional<EarlyExit> refused = loadCaFile(options))
        return finish(*refused);
    // Before anything logs in: a second copy only brings the first to the front.
    SingleInstance instance(SingleInstance::userDirectory());
    if (const std::optional<int> exitCode = claimTheWindow(instance, !options.minimized))
        return *exitCode;
    applyDesktopIdentity(application);
    MyApp::applyTheme(application);
    initialiseScheduler();
    MyApp root(options.networkSources(), AccountSettingsProvider::process(), windowPeriod);
    // Of all the copies this user runs, one checks at a time.
    root.home().state().shareChecking(CheckerShare::forThisUser());
    DesktopNotifier notifier(desktopPreferences(), QString::fromLatin1(applicationId));
    notifier.follow(root.home().state());
    // The tray's check items read and change their settings where they live:
    // the autostart entry on disk, the notifications in the preference file.
    TrayToggle autostart{&Autostart::isEnabled, [&root](bool on) {
                             try {
                                 Autostart::setEnabled(on);
                             } catch (const Error &error) {
                                 root.show();
                                 root.home().messages().post(error.description());
                             }
                         }};
    TrayToggle notifications{[&notifier] { return notifier.enabled(); },
                             [&notifier](bool on) { notifier.setEnabled(on); }};
    StatusTray tray(root, root.home(), std::move(autostart), std::move(notifications));
    tray.tellThrough(notifier);
    raiseOnRequest(instance, root);
    // A check straight away when the network comes up or the machine wakes.
    SystemEvents events;
    QObject::connect(&events, &SystemEvents::checkRequested, &root.home().state(),
                     &BrevaltAuthPCState::networkEvent);
    QObject::connect(&events, &SystemEvents::checkRequested, &root.home().state(),
                     &BrevaltAuthPCState::checkNow);
#ifdef QUORVIK_BENCH_BUILD
    reportFirstPaint(root);
#endif
    if (!options.minimized) {
        root.show();
    } else {
        if (!tray.exists())
            root.showMinimized();
        tray.startedHidden();
    }
    const int exitCode = application.exec();
    // A save made just before the quit ends before the process does, within
    // its store's limits; one cut short reads as interrupted at the next start.
    root.hide();
    finishAccountSaves(std::chrono::seconds(6));
    return exitCode;
}

} // namespace

int main(int argc, char **argv)
{
    Q_UNUSED(integrationFailures)
    ownProcess::makeNonDumpable(); // before the password is read; an exec undoes it
    // Before anything writes: a reader of standard output or standard error
    // that went away makes a write fail, not the window end.
    ownProcess::ignoreBrokenPipes();
    auto parsed = parseCommandLine(commandLineArguments(argc, argv), Endpoints::buildDefaults());
    if (const auto *exit = std::get_if<EarlyExit>(&parsed))
        return finish(*exit);
    RunOptions options = std::get<RunOptions>(std::move(parsed));
    // The headless mode is a program of its own that maps no GUI library:
    // this process becomes it, before any Qt object or thread exists.
    if (options.background)
        return handOverToHeadless(argv, QUORVIK_HEADLESS_PROGRAM, QUORVIK_HEADLESS_INSTALL_DIR);
    // Before any thread starts; an exchange reports it if this failed.
    net::initialiseExchanges();
#ifdef Q_OS_LINUX
    // The credential store's Secret Service client runs on the GLib main loop:
    // with Qt's GLib event dispatcher switched off its replies never arrive and
    // the account would never load.
    qunsetenv("QT_NO_GLIB");
#endif
    return runWindow(argc, argv, std::move(options));
}
