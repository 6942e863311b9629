// A dummy background service on the stdio host, driven by the stdio host test.
//   on start:            posts "ready" (fixed arguments, keys deliberately unsorted)
//   "stopService":       posts "stopReceived", stops (requested) 100 ms later
//   its error handler:   posts "listenError" with the description
//   "ping":              posts "pong" with the arguments it got
//   "fail":              stops as a failed service
// With --no-subscribe it subscribes to nothing and posts only "ready".
#include "base/Console.h"
#include "base/Error.h"
#include "platform/StdioServiceHost.h"

#include <QCoreApplication>
#include <QTimer>

using namespace quorvik;

namespace {
void postOrReport(ServiceHandle &service, const QString &method, const MessageArgs &args)
{
    try {
        service.post(method, args);
    } catch (const Error &error) {
        console::writeLine(QStringLiteral("post failed: ") + error.description());
    }
}
} // namespace

int main(int argc, char *argv[])
{
    StdioServiceHost::reserveStandardStreams();
    QCoreApplication app(argc, argv);
    StdioServiceHost host;
    console::writeLine(QStringLiteral("fixture started"));

    postOrReport(host, QStringLiteral("ready"),
                 {{QStringLiteral("zeta"), QStringLiteral("quote\" backslash\\ newline\n tab\t 中文")},
                  {QStringLiteral("alpha"), qint64(9007199254740993)},
                  {QStringLiteral("mid"), true},
                  {QStringLiteral("nothing"), QJsonValue()}});

    if (!app.arguments().contains(QStringLiteral("--no-subscribe"))) {
        host.subscribe(
            QStringLiteral("stopService"),
            [&host](const QJsonObject &args) {
                postOrReport(host, QStringLiteral("stopReceived"),
                             {{QStringLiteral("argCount"), args.size()}});
                QTimer::singleShot(100, [&host] { host.stopService(ServiceStop::Requested); });
            },
            [&host](const Error &error) {
                postOrReport(host, QStringLiteral("listenError"),
                             {{QStringLiteral("description"), error.description()}});
            });
        host.subscribe(QStringLiteral("ping"),
                       [&host](const QJsonObject &args) {
                           postOrReport(host, QStringLiteral("pong"), {{QStringLiteral("args"), args}});
                       },
                       {});
        host.subscribe(QStringLiteral("fail"),
                       [&host](const QJsonObject &) { host.stopService(ServiceStop::Failed); }, {});
    }
    return app.exec();
}
