#include "SimulatorOptions.h"

#include <QCommandLineParser>

using namespace Qt::StringLiterals;

namespace quorvik::sim {

namespace {

bool parsePort(const QString &text, quint16 *port)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

} // namespace

std::variant<SimulatorOptions, QString> SimulatorOptions::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Stands in for a campus network on loopback: the web-authentication gateway, "
        "the connectivity-test host and the HTTPS update server. Lines \"drop\" and \"quit\" on "
        "standard input drop the session and end the simulator; GET /control/drop and "
        "/control/state on the gateway port do the first and report the counters."_s);
    parser.addHelpOption();
    const QCommandLineOption bind(u"bind"_s, u"Loopback address to listen on (default 127.0.0.1)."_s,
                                  u"address"_s, u"127.0.0.1"_s);
    const QCommandLineOption gatewayPort(u"gateway-port"_s, u"Gateway port, 0 = any free one."_s, u"port"_s, u"0"_s);
    const QCommandLineOption probePort(u"probe-port"_s, u"Connectivity-test port, 0 = any free one."_s,
                                       u"port"_s, u"0"_s);
    const QCommandLineOption updatePort(u"update-port"_s, u"HTTPS update server port, 0 = any free one."_s,
                                        u"port"_s, u"0"_s);
    const QCommandLineOption user(u"user"_s, u"The one account's username (default student)."_s, u"name"_s, u"student"_s);
    const QCommandLineOption password(u"password"_s, u"The one account's password (default campus)."_s, u"password"_s,
                                      u"campus"_s);
    const QCommandLineOption dropEvery(u"drop-every"_s, u"Drop the session every N seconds, 0 = never."_s,
                                       u"seconds"_s, u"0"_s);
    const QCommandLineOption latestVersion(u"latest-version"_s, u"Body of version.txt (default " QUORVIK_VERSION ")."_s,
                                           u"text"_s, QStringLiteral(QUORVIK_VERSION));
    const QCommandLineOption certOut(u"cert-out"_s, u"Write the update server's certificate (PEM) here."_s,
                                     u"path"_s);
    const QCommandLineOption alwaysOffline(
        u"always-offline"_s, u"Capture the probe even while the session is logged in, so that every check logs in."_s);
    const QCommandLineOption chaos(
        u"chaos"_s,
        u"Chaos mode: each probe and login request may meet a random fault (session drop, an answer after the "
        "time limit, a reset, garbage, a body beyond 1 MiB, redirect loops, invalid UTF-8, a Content-Type that "
        "does not parse), drawn from a generator with this seed."_s,
        u"seed"_s);
    parser.addOptions({bind, gatewayPort, probePort, updatePort, user, password, dropEvery, latestVersion, certOut,
                       alwaysOffline, chaos});
    if (!parser.parse(arguments))
        return parser.errorText();
    if (parser.isSet(u"help"_s))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty())
        return u"unexpected argument: "_s + parser.positionalArguments().constFirst();

    SimulatorOptions options;
    // Only literal loopback addresses: a host name could resolve anywhere.
    const QString bindText = parser.value(bind);
    if (!options.bind.setAddress(bindText) || !options.bind.isLoopback())
        return u"refusing to listen on %1: only loopback addresses (127.0.0.0/8, ::1) are allowed"_s.arg(bindText);
    if (!parsePort(parser.value(gatewayPort), &options.gatewayPort)
        || !parsePort(parser.value(probePort), &options.probePort)
        || !parsePort(parser.value(updatePort), &options.updatePort))
        return u"a port must be a number from 0 to 65535"_s;
    bool ok = false;
    options.dropEverySeconds = parser.value(dropEvery).toInt(&ok);
    if (!ok || options.dropEverySeconds < 0 || options.dropEverySeconds > 24 * 3600)
        return u"--drop-every takes a number of seconds from 0 to 86400"_s;
    options.user = parser.value(user);
    options.password = parser.value(password);
    options.latestVersion = parser.value(latestVersion);
    options.certOut = parser.value(certOut);
    options.alwaysOffline = parser.isSet(alwaysOffline);
    if (parser.isSet(chaos)) {
        const uint seed = parser.value(chaos).toUInt(&ok);
        if (!ok)
            return u"--chaos takes a seed from 0 to 4294967295"_s;
        options.chaosSeed = quint32(seed);
    }
    return options;
}

} // namespace quorvik::sim
