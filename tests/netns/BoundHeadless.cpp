// The headless mode of quorvik with one more argument, --interface NAME, put
// into its endpoints directly: for a build whose own command line does not
// take it yet. Everything else is what `quorvik --background` runs.
#include "account/AccountSettingsProvider.h"
#include "app/CommandLine.h"
#include "background/BackgroundTask.h"
#include "base/Console.h"
#include "base/Error.h"
#include "net/Exchange.h"
#include "platform/StdioServiceHost.h"

#include <QCoreApplication>

using namespace quorvik;

int main(int argc, char **argv)
{
    net::initialiseExchanges();
    qunsetenv("QT_NO_GLIB");
    QStringList arguments;
    QString interfaceName;
    for (int i = 0; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument == u"--interface" && i + 1 < argc)
            interfaceName = QString::fromLocal8Bit(argv[++i]);
        else
            arguments << argument;
    }
    auto parsed = parseCommandLine(arguments, Endpoints::buildDefaults());
    if (const auto *exit = std::get_if<EarlyExit>(&parsed))
        return finish(*exit);
    RunOptions options = std::get<RunOptions>(std::move(parsed));
    options.endpoints.interfaceName = interfaceName;

    StdioServiceHost::reserveStandardStreams();
    QCoreApplication application(argc, argv);
    std::shared_ptr<StdioServiceHost> host;
    try {
        host = std::make_shared<StdioServiceHost>();
    } catch (const Error &error) {
        console::writeLine(QStringLiteral("cannot start the background service: ") + error.description());
        return 1;
    }
    backgroundTask(host, std::move(options.endpoints), AccountSettingsProvider::process(), backgroundCheckPeriod);
    return application.exec();
}
