/*
 * Parses the options, builds the simulator, joins it to the commands from standard input and runs
 * the event loop. The exit code is 2 for a refused command line, 1 for a failed start and
 * otherwise the event loop's own result. Commands depend on that loop, since a socket notifier
 * delivers through it.
 */
#include "CampusSimulator.h"
#include "SimLog.h"
#include "SimulatorOptions.h"
#include "StdinCommands.h"

#include <QCoreApplication>

using namespace Qt::StringLiterals;
using namespace quorvik::sim;

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(u"quorvik-campus-sim"_s);

    // The application object has to exist first, because arguments() reads from it.
    auto parsed = SimulatorOptions::parse(QCoreApplication::arguments());
    if (const QString *problem = std::get_if<QString>(&parsed)) {
        logLine(u"quorvik-campus-sim: "_s + *problem);
        return 2;
    }
    // A reference into parsed, which outlives the simulator because it is declared earlier in
    // main.
    const SimulatorOptions &options = std::get<SimulatorOptions>(parsed);
    logLine(u"account: user \"%1\"; session drop every %2 s (0 = never)"_s.arg(
        options.user, QString::number(options.dropEverySeconds)));
    if (options.chaosSeed)
        logLine(u"chaos mode, seed %1"_s.arg(*options.chaosSeed));
    if (options.alwaysOffline)
        logLine(u"always offline: every probe is captured"_s);
    if (options.alwaysOnline)
        logLine(u"always online: every probe is answered"_s);

    CampusSimulator simulator(options);
    StdinCommands commands;
    QObject::connect(&commands, &StdinCommands::dropRequested, &simulator,
                     [&simulator] { simulator.session().drop(u"standard input"_s); });
    QObject::connect(&commands, &StdinCommands::stateRequested, &simulator,
                     [&simulator] { printLine(u"state "_s + QString::fromUtf8(simulator.stateJson())); });
    QObject::connect(&commands, &StdinCommands::quitRequested, &app, &QCoreApplication::quit);

    QString error;
    if (!simulator.start(&error)) {
        logLine(u"quorvik-campus-sim: "_s + error);
        return 1;
    }
    return app.exec();
}
