// The stand-in NetworkManager and logind as a program of its own, for the
// benchmarks and the namespace tests: it prints "bus ADDRESS", then
// "subscribed N" whenever a client has subscribed (N times in all), and on
// standard input takes "wake", "sleep", "state N", "connectivity N" and
// "quit", one a line. "--wifi INTERFACE HEX" (any number of times) gives
// NetworkManager a Wi-Fi device whose access point's Ssid is those bytes;
// "--resolve NAME ADDRESS" (any number of times) puts a stand-in for
// systemd-resolved on the bus that answers NAME with ADDRESS.
#include "FakeResolve1.h"
#include "FakeSystemServices.h"
#include "InputLines.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QTimer>

#include <cstdio>
#include <memory>
#include <unistd.h>

using quorvik::test::FakeResolve1;
using quorvik::test::FakeSystemServices;
using quorvik::test::readInputLines;

int main(int argc, char **argv)
{
    QCoreApplication application(argc, argv);
    FakeSystemServices services;
    if (!services.isReady())
        return 1;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i + 2 < arguments.size(); ++i)
        if (arguments[i] == u"--wifi")
            services.addWifiDevice(arguments[i + 1], QByteArray::fromHex(arguments[i + 2].toLatin1()));
    std::unique_ptr<FakeResolve1> resolved;
    for (qsizetype i = 1; i + 2 < arguments.size(); ++i) {
        if (arguments[i] != u"--resolve")
            continue;
        if (!resolved)
            resolved = std::make_unique<FakeResolve1>(services.address());
        resolved->answer(arguments[i + 1], {arguments[i + 2]});
    }
    if (resolved && !resolved->isReady())
        return 1;
    std::printf("bus %s\n", services.address().toUtf8().constData());
    std::fflush(stdout);

    int announced = 0;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        const int now = services.subscriptions();
        if (now > announced) {
            announced = now;
            std::printf("subscribed %d\n", now);
            std::fflush(stdout);
        }
    });
    poll.start(5);

    readInputLines(&application, [&services](const QByteArray &line) {
        const QList<QByteArray> words = line.split(' ');
        const QByteArray &command = words.first();
        if (command == "wake")
            services.prepareForSleep(false);
        else if (command == "sleep")
            services.prepareForSleep(true);
        else if (command == "state" && words.size() == 2)
            services.networkState(words[1].toUInt());
        else if (command == "connectivity" && words.size() == 2)
            services.connectivity(words[1].toUInt());
        else if (command == "quit")
            QCoreApplication::quit();
    });
    return application.exec();
}
