// A stand-in panel on the session bus, for the benchmarks: it takes the
// StatusNotifierWatcher's name with a host there, prints "item PID SERVICE"
// for each tray item that registers, and on standard input takes
// "click PID LABEL" (clicks that menu entry of the item of process PID when
// it is there and enabled, then prints "clicked PID" or "not clicked PID"),
// "has PID LABEL" (prints "has PID" or "lacks PID": whether the item's menu
// has an enabled entry of that label) and "quit", one a line.
#include "FakeStatusNotifierWatcher.h"
#include "InputLines.h"
#include "StatusNotifierClient.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QHash>
#include <QSocketNotifier>

#include <cstdio>
#include <unistd.h>

using quorvik::test::FakeStatusNotifierWatcher;
using quorvik::test::readInputLines;
using quorvik::test::StatusNotifierClient;

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    FakeStatusNotifierWatcher watcher;
    if (!watcher.start(true)) {
        std::fprintf(stderr, "the watcher's name is taken or there is no session bus\n");
        return 1;
    }
    QHash<uint, QString> itemOf;
    QObject::connect(&watcher, &FakeStatusNotifierWatcher::itemRegistered, [&](const QString &service) {
        const uint pid = QDBusConnection::sessionBus().interface()->servicePid(service).value();
        itemOf.insert(pid, service);
        std::printf("item %u %s\n", pid, service.toUtf8().constData());
        std::fflush(stdout);
    });
    std::printf("ready\n");
    std::fflush(stdout);

    readInputLines(&application, [&itemOf](const QByteArray &line) {
        if (line == "quit") {
            QCoreApplication::quit();
            return;
        }
        const QList<QByteArray> words = line.split(' ');
        if (words.size() < 3 || (words.first() != "click" && words.first() != "has"))
            return;
        const uint pid = words[1].toUInt();
        const QString label = QString::fromUtf8(line.mid(words[0].size() + words[1].size() + 2));
        bool there = false;
        if (itemOf.contains(pid)) {
            const StatusNotifierClient item(itemOf.value(pid));
            const auto entry = item.entry(label);
            there = entry && entry->enabled && entry->visible;
            if (there && words.first() == "click")
                there = item.click(label);
        }
        if (words.first() == "click")
            std::printf("%s %u\n", there ? "clicked" : "not clicked", pid);
        else
            std::printf("%s %u\n", there ? "has" : "lacks", pid);
        std::fflush(stdout);
    });
    return application.exec();
}
