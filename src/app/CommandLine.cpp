#include "app/CommandLine.h"

#include "base/NetworkNames.h"
#include "net/PemCertificates.h"

#include <quorvik/BuildConstants.h>

#include <QCommandLineParser>
#include <QFile>
#include <QUrl>

#include <cstdio>

namespace quorvik {

namespace {

EarlyExit refuse(const QString &message)
{
    return EarlyExit{2,
                     QStringLiteral("quorvik: ") + message
                         + QStringLiteral("\nTry 'quorvik --help' for more information."),
                     false};
}

} // namespace

QStringList commandLineArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

std::variant<RunOptions, EarlyExit> parseCommandLine(const QStringList &arguments, Endpoints defaults)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Keeps a campus-network session logged in."));
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version(QStringLiteral("version"),
                                     QStringLiteral("Print the version and exit."));
    const QCommandLineOption background(
        QStringLiteral("background"),
        QStringLiteral("Run headless: check every second and report JSON lines on standard output."));
    static_assert(build::headlessPeriod == std::chrono::seconds(1), "the text above says every second");
    const QCommandLineOption minimized(
        QStringLiteral("minimized"),
        QStringLiteral("Start with the window hidden in the tray, or minimized where there is no tray; "
                       "a copy that already runs stays where it is."));
    const QCommandLineOption gateway(QStringLiteral("gateway"),
                                     QStringLiteral("Campus gateway for the login (this run only)."),
                                     QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption probeHost(QStringLiteral("probe-host"),
                                       QStringLiteral("Connectivity-test host (this run only)."),
                                       QStringLiteral("HOST[:PORT]"));
    const QCommandLineOption interfaceName(
        QStringLiteral("interface"),
        QStringLiteral(
            "Network interface for the probe and the login; empty: the system's route (this run only)."),
        QStringLiteral("NAME"));
    const QCommandLineOption updateBase(
        QStringLiteral("update-base"),
        QStringLiteral("HTTPS address, ending in '/', that holds version.txt (this run only)."),
        QStringLiteral("URL"));
    const QCommandLineOption caFile(
        QStringLiteral("ca-file"),
        QStringLiteral("One more trusted certificate (PEM) for the update server."), QStringLiteral("PEM"));
    parser.addOptions(
        {help, version, background, minimized, gateway, probeHost, interfaceName, updateBase, caFile});

    if (!parser.parse(arguments))
        return refuse(parser.errorText());
    if (!parser.positionalArguments().isEmpty())
        return refuse(QStringLiteral("unexpected argument '%1'").arg(parser.positionalArguments().first()));
    if (parser.isSet(help)) {
        // The parser names the program after the application object, which
        // does not exist yet (and would give the path it was started by).
        QString text = parser.helpText();
        const qsizetype firstLineEnd = text.indexOf(u'\n');
        text.replace(0, firstLineEnd < 0 ? text.size() : firstLineEnd,
                     QStringLiteral("Usage: quorvik [options]"));
        return EarlyExit{0, text, true};
    }
    if (parser.isSet(version))
        return EarlyExit{0, QString::fromUtf8(build::version) + u'\n', true};

    RunOptions options{std::move(defaults), parser.isSet(background), QString(), {}};
    options.minimized = parser.isSet(minimized);
    if (parser.isSet(gateway)) {
        const QString value = parser.value(gateway);
        if (!isValidHostAndPort(value))
            return refuse(QStringLiteral("--gateway wants HOST or HOST:PORT, not '%1'").arg(value));
        options.endpoints.gatewayHost = value;
        options.commandLine.gateway = value;
    }
    if (parser.isSet(probeHost)) {
        const QString value = parser.value(probeHost);
        if (!isValidHostAndPort(value))
            return refuse(QStringLiteral("--probe-host wants HOST or HOST:PORT, not '%1'").arg(value));
        options.endpoints.probeHost = value;
        options.commandLine.probeHost = value;
    }
    if (parser.isSet(interfaceName)) {
        const QString value = parser.value(interfaceName);
        if (!value.isEmpty() && !isValidInterfaceName(value))
            return refuse(
                QStringLiteral("--interface wants the name of a network interface, not '%1'").arg(value));
        options.endpoints.interfaceName = value;
        options.commandLine.interfaceName = value;
    }
    if (parser.isSet(updateBase)) {
        const QString value = parser.value(updateBase);
        const QUrl url(value, QUrl::StrictMode);
        if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty() || !value.endsWith(u'/')
            || url.hasQuery() || url.hasFragment())
            return refuse(
                QStringLiteral("--update-base wants an https:// address ending in '/', not '%1'").arg(value));
        options.endpoints.updateBase = url;
    }
    if (parser.isSet(caFile)) {
        const QString path = parser.value(caFile);
        if (!QFile(path).open(QIODevice::ReadOnly))
            return refuse(QStringLiteral("cannot read the certificate file '%1'").arg(path));
        options.caFile = path;
    }
    return options;
}

std::optional<EarlyExit> loadCaFile(RunOptions &options)
{
    if (options.caFile.isEmpty())
        return std::nullopt;
    QFile file(options.caFile);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("cannot read the certificate file '%1'").arg(options.caFile));
    const QByteArray pem = file.readAll();
    if (net::countPemCertificates(pem) == 0)
        return refuse(QStringLiteral("'%1' holds no PEM certificate").arg(options.caFile));
    options.endpoints.extraUpdateCaCertificates = {pem};
    return std::nullopt;
}

int finish(const EarlyExit &exit)
{
    const QByteArray text = exit.text.toLocal8Bit();
    std::FILE *stream = exit.toStandardOutput ? stdout : stderr;
    std::fputs(text.constData(), stream);
    if (!text.endsWith('\n'))
        std::fputc('\n', stream);
    return exit.exitCode;
}

} // namespace quorvik
