/*
 * Turns the command line into a SimulatorOptions value or the text of the first problem found.
 * Syntax comes first, then the two addresses, the ports, the drop interval, the offline/online
 * pair and the seed, and a failure at one step ends the parse there. The address check decides
 * where the simulator may listen, and it relies on comparing namespace files under /proc and
 * /run/netns.
 */
#include "SimulatorOptions.h"

#include <QCommandLineParser>
#include <QDir>
#include <QFile>

#include <sys/stat.h>

#include <optional>

using namespace Qt::StringLiterals;

namespace quorvik::sim {

namespace {

// Writes *port only on success. The range is checked before narrowing, since quint16(65536) would
// wrap to 0 and so ask for any free port. Empty text and "-1" already fail in toUInt.
bool parsePort(const QString &text, quint16 *port)
{
    bool ok = false;
    const uint value = text.toUInt(&ok);
    if (!ok || value > 65535)
        return false;
    *port = quint16(value);
    return true;
}

// True when this process runs in a network namespace that a test made with
// `ip netns add` (one of /run/netns), which is not the first process's: no
// address there reaches a real network.
bool inNetworkNamespaceOfItsOwn()
{
    struct stat own
    {
    };
    // stat follows the link to the namespace itself, so two such paths mean the same namespace
    // exactly when device and inode both agree. If our own cannot be examined the answer is no,
    // which leaves only loopback allowed.
    if (::stat("/proc/self/ns/net", &own) != 0)
        return false;
    // Unreadable in some containers; then the name alone tells.
    struct stat initial
    {
    };
    // This has to come before the search below: a name under /run/netns may also refer to the
    // first process's namespace, and that match must not count.
    if (::stat("/proc/1/ns/net", &initial) == 0 && own.st_ino == initial.st_ino
        && own.st_dev == initial.st_dev)
        return false;
    const QDir named(u"/run/netns"_s);
    // A missing folder gives an empty list, so the loop is skipped and the answer is no.
    for (const QString &name : named.entryList(QDir::Files | QDir::System | QDir::NoDotAndDotDot)) {
        struct stat entry
        {
        };
        // An entry that cannot be examined is passed over and the search goes on.
        if (::stat(QFile::encodeName(named.filePath(name)).constData(), &entry) == 0
            && entry.st_ino == own.st_ino && entry.st_dev == own.st_dev)
            return true;
    }
    // Differing from the first process's namespace is not enough: one without a name in the
    // folder, such as unshare alone makes, ends up here.
    return false;
}

// The documentation ranges (RFC 5737): never a real host.
bool isDocumentationAddress(const QHostAddress &address)
{
    for (const char *range : {"192.0.2.0/24", "198.51.100.0/24", "203.0.113.0/24"})
        if (address.isInSubnet(QHostAddress::parseSubnet(QString::fromLatin1(range))))
            return true;
    return false;
}

// Loopback anywhere; a documentation address only inside a namespace of its own.
std::optional<QString> checkBind(const QString &text, QHostAddress *address)
{
    // No name lookup happens here, so "localhost" fails like malformed text. When a later rule
    // refuses, *address has already been set; the returned text, not the address, tells the caller
    // whether it may be used.
    if (!address->setAddress(text))
        return u"refusing to listen on %1: only loopback addresses (127.0.0.0/8, ::1) are allowed"_s.arg(
            text);
    if (address->isLoopback())
        return std::nullopt;
    if (!inNetworkNamespaceOfItsOwn())
        return u"refusing to listen on %1: only loopback addresses (127.0.0.0/8, ::1) are allowed"_s.arg(
            text);
    if (!isDocumentationAddress(*address))
        return u"refusing to listen on %1: inside a network namespace of its own only loopback and the "
               "documentation ranges (192.0.2.0/24, 198.51.100.0/24, 203.0.113.0/24) are allowed"_s.arg(text);
    return std::nullopt;
}

} // namespace

std::variant<SimulatorOptions, QString> SimulatorOptions::parse(const QStringList &arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        u"Stands in for a campus network on loopback: the web-authentication gateway, "
        "the connectivity-test host and the HTTPS update server. Lines \"drop\", \"state\" and \"quit\" on "
        "standard input drop the session, print the counters (\"state {...}\") and end the simulator; GET "
        "/control/drop and "
        "/control/state on the gateway port do the first and report the counters."_s);
    parser.addHelpOption();
    const QCommandLineOption bind(
        u"bind"_s,
        u"Loopback address to listen on (default 127.0.0.1); inside a network namespace "
        "other than the first process's, also an address of the documentation ranges."_s,
        u"address"_s, u"127.0.0.1"_s);
    const QCommandLineOption probeBind(
        u"probe-bind"_s, u"Address of the connectivity-test host, by the same rule (default: --bind)."_s,
        u"address"_s);
    const QCommandLineOption gatewayPort(u"gateway-port"_s, u"Gateway port, 0 = any free one."_s, u"port"_s,
                                         u"0"_s);
    const QCommandLineOption probePort(u"probe-port"_s, u"Connectivity-test port, 0 = any free one."_s,
                                       u"port"_s, u"0"_s);
    const QCommandLineOption updatePort(u"update-port"_s, u"HTTPS update server port, 0 = any free one."_s,
                                        u"port"_s, u"0"_s);
    const QCommandLineOption user(u"user"_s, u"The one account's username (default student)."_s, u"name"_s,
                                  u"student"_s);
    const QCommandLineOption password(u"password"_s, u"The one account's password (default campus)."_s,
                                      u"password"_s, u"campus"_s);
    const QCommandLineOption dropEvery(u"drop-every"_s, u"Drop the session every N seconds, 0 = never."_s,
                                       u"seconds"_s, u"0"_s);
    const QCommandLineOption latestVersion(u"latest-version"_s,
                                           u"Body of version.txt (default " QUORVIK_VERSION ")."_s, u"text"_s,
                                           QStringLiteral(QUORVIK_VERSION));
    const QCommandLineOption certOut(u"cert-out"_s, u"Write the update server's certificate (PEM) here."_s,
                                     u"path"_s);
    const QCommandLineOption alwaysOffline(
        u"always-offline"_s,
        u"Capture the probe even while the session is logged in, so that every check logs in."_s);
    const QCommandLineOption alwaysOnline(
        u"always-online"_s, u"Answer the probe as online even while the session is logged out."_s);
    const QCommandLineOption chaos(u"chaos"_s,
                                   u"Chaos mode: each probe and login request may meet a random fault "
                                   u"(session drop, an answer after the "
                                   "time limit, a reset, garbage, a body beyond 1 MiB, redirect loops, "
                                   "invalid UTF-8, a Content-Type that "
                                   "does not parse), drawn from a generator with this seed."_s,
                                   u"seed"_s);
    parser.addOptions({bind, probeBind, gatewayPort, probePort, updatePort, user, password, dropEvery,
                       latestVersion, certOut, alwaysOffline, alwaysOnline, chaos});
    // Unlike process(), parse() hands errors back instead of printing them and exiting. It skips
    // the first argument as the program name, so the list must include it.
    if (!parser.parse(arguments))
        return parser.errorText();
    // Syntax errors have returned by now, so an unknown option next to --help gives the error and
    // not the help.
    if (parser.isSet(u"help"_s))
        parser.showHelp(0);
    if (!parser.positionalArguments().isEmpty())
        return u"unexpected argument: "_s + parser.positionalArguments().constFirst();

    SimulatorOptions options;
    // Only literal addresses: a host name could resolve anywhere.
    if (const std::optional<QString> refused = checkBind(parser.value(bind), &options.bind))
        return *refused;
    // Without --probe-bind the text of --bind is used, which has already passed, so both addresses
    // come out equal.
    if (const std::optional<QString> refused = checkBind(
            parser.isSet(probeBind) ? parser.value(probeBind) : parser.value(bind), &options.probeBind))
        return *refused;
    // The first bad port stops the chain, and the shared message does not say which one it was.
    if (!parsePort(parser.value(gatewayPort), &options.gatewayPort)
        || !parsePort(parser.value(probePort), &options.probePort)
        || !parsePort(parser.value(updatePort), &options.updatePort))
        return u"a port must be a number from 0 to 65535"_s;
    bool ok = false;
    // Text that is not a whole number clears ok. The upper limit is inclusive: 24 * 3600 = 86400
    // passes and 86401 does not.
    options.dropEverySeconds = parser.value(dropEvery).toInt(&ok);
    if (!ok || options.dropEverySeconds < 0 || options.dropEverySeconds > 24 * 3600)
        return u"--drop-every takes a number of seconds from 0 to 86400"_s;
    options.user = parser.value(user);
    options.password = parser.value(password);
    options.latestVersion = parser.value(latestVersion);
    options.certOut = parser.value(certOut);
    options.alwaysOffline = parser.isSet(alwaysOffline);
    options.alwaysOnline = parser.isSet(alwaysOnline);
    // Both flags together would want the same probe captured and answered, so the pair is refused
    // instead of letting one win.
    if (options.alwaysOffline && options.alwaysOnline)
        return u"--always-offline and --always-online exclude each other"_s;
    if (parser.isSet(chaos)) {
        // toUInt sets ok afresh, so the result from the drop interval does not carry over. A seed
        // of 0 still turns chaos mode on, because the optional being set decides and not its
        // number.
        const uint seed = parser.value(chaos).toUInt(&ok);
        if (!ok)
            return u"--chaos takes a seed from 0 to 4294967295"_s;
        options.chaosSeed = quint32(seed);
    }
    return options;
}

} // namespace quorvik::sim
