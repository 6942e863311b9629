// The second floor of the CPU benchmark: the least a Qt program with the
// headless mode's duties does for a check. The same event loop (Qt's GLib
// dispatcher), the same libcurl multi driver and the same transfer options as
// the program (FloorChecker). After each check it publishes the outcome when
// it changed, sends its status to $NOTIFY_SOCKET when that is set, reads the
// wall clock for a time stamp and writes one message line of the program's
// size to standard output, as the headless mode does. No coroutines, no
// request or reply objects, no log. SIGTERM ends it.
// Usage: quorvik-bench-qt-floor GATEWAY PROBE_HOST USERNAME PASSWORD PERIOD_MS
#include "FloorChecker.h"

#include <QCoreApplication>
#include <QDateTime>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <unistd.h>

int main(int argc, char **argv)
{
    if (argc != 6) {
        std::fputs("usage: quorvik-bench-qt-floor GATEWAY PROBE_HOST USERNAME PASSWORD PERIOD_MS\n", stderr);
        return 2;
    }
    // The event loop the headless mode runs on.
    qunsetenv("QT_NO_GLIB");
    std::signal(SIGTERM, [](int) { std::_Exit(0); });
    QCoreApplication app(argc, argv);
    quorvik::floor::OutcomeFile outcome;
    quorvik::floor::StatusNotice notice;
    const auto checker = std::make_shared<quorvik::floor::Checker>(
        argv[1], argv[2], argv[3], argv[4], [&outcome, &notice](long online, long logins) {
            outcome.publish(online, logins);
            notice.send(online, logins);
            const QTime now = QDateTime::currentDateTime().time();
            char line[256];
            const int length = std::snprintf(
                line, sizeof line,
                "{\"method\":\"updateCounters\",\"args\":{\"normal\":%ld,\"reconnect\":%ld,\"failed\":0,"
                "\"error\":0,"
                "\"status\":\"\",\"latestLog\":\"[%02d:%02d:%02d] 后台任务 - 网络正常，计数增加\"}}\n",
                online, logins, now.hour(), now.minute(), now.second());
            if (length > 0 && ::write(STDOUT_FILENO, line, size_t(length)) < 0)
                std::_Exit(1);
        });
    return quorvik::floor::checkEvery(std::atoi(argv[5]), checker);
}
