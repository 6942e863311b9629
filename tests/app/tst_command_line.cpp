/*
 * Passes argument lists to parseCommandLine and checks which alternative of its result comes back:
 * RunOptions when the program is to run, EarlyExit with a code, a stream and a text when it prints
 * help or a version or refuses its arguments. Made-up default endpoints go in with each call, so a
 * test can tell a kept default from an overridden one. Two later steps work on accepted options:
 * networkSources().withStored() merges in the stored settings, and loadCaFile reads the
 * certificates of --ca-file. Parsing therefore comes first, and a CA file can pass it and still be
 * refused afterwards.
 */
#include "ScriptedServer.h"

#include "app/CommandLine.h"

#include <quorvik/BuildConstants.h>

#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvik;

namespace {

// Names under .invalid are reserved and never resolve, so none of these can stand for a real host.
// Each differs from the others, so a mix-up between fields shows. The last two members start out
// empty.
Endpoints defaults()
{
    return Endpoints{
        u"gateway.invalid"_qs, u"probe.invalid"_qs, QUrl(u"https://updates.invalid/"_qs), {}, {}};
}

// What --version prints: the version being built.
const QString versionLine = QString::fromLatin1(build::version) + u'\n';

} // namespace

// A slot whose name ends in _data supplies rows for the slot without that ending, which Qt Test
// runs once per row.
class CommandLineTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noArgumentsKeepTheBuildConstants()
    {
        // The first element is the program's own name, as in argv, and not an argument.
        const auto parsed = parseCommandLine({u"quorvik"_qs}, defaults());
        // get_if gives null when the result holds the other alternative, so the check on the
        // pointer must come before its first use. It points into `parsed`, which has to outlive
        // it.
        const auto *options = std::get_if<RunOptions>(&parsed);
        QVERIFY(options);
        QVERIFY(!options->background);
        QVERIFY(!options->minimized);
        QCOMPARE(options->endpoints.gatewayHost, u"gateway.invalid"_qs);
        QCOMPARE(options->endpoints.probeHost, u"probe.invalid"_qs);
        QCOMPARE(options->endpoints.updateBase, QUrl(u"https://updates.invalid/"_qs));
        QCOMPARE(options->endpoints.interfaceName, QString());
        // The endpoints above hold the defaults, but what counts as given on the command line
        // stays empty; otherwise the defaults would outrank the stored settings.
        QCOMPARE(options->commandLine, NetworkSettings{});
    }

    void overrides()
    {
        // An IPv6 address needs its brackets to keep its own colons apart from the one before the
        // port. The values come back exactly as typed.
        const auto parsed =
            parseCommandLine({u"quorvik"_qs, u"--background"_qs, u"--gateway"_qs, u"127.0.0.1:8080"_qs,
                              u"--probe-host"_qs, u"[::1]:81"_qs, u"--update-base"_qs,
                              u"https://127.0.0.1:8443/releases/"_qs, u"--interface"_qs, u"campus0"_qs},
                             defaults());
        const auto *options = std::get_if<RunOptions>(&parsed);
        QVERIFY(options);
        QVERIFY(options->background);
        QCOMPARE(options->endpoints.gatewayHost, u"127.0.0.1:8080"_qs);
        QCOMPARE(options->endpoints.probeHost, u"[::1]:81"_qs);
        QCOMPARE(options->endpoints.updateBase, QUrl(u"https://127.0.0.1:8443/releases/"_qs));
        QCOMPARE(options->endpoints.interfaceName, u"campus0"_qs);
    }

    // What the command line gives outranks the stored settings; what it
    // leaves out comes from them, or else from the built-in endpoints.
    void commandLineOutranksStoredSettings_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("expected"); // gateway, probe host, interface
        // The stored settings used below hold a gateway and an interface but no probe host, so
        // this row takes the first and last from them and the middle one from the defaults.
        QTest::newRow("none") << QStringList{}
                              << QStringList{u"127.0.0.1:8080"_qs, u"probe.invalid"_qs, u"campus0"_qs};
        QTest::newRow("gateway") << QStringList{u"--gateway"_qs, u"[::1]:80"_qs}
                                 << QStringList{u"[::1]:80"_qs, u"probe.invalid"_qs, u"campus0"_qs};
        QTest::newRow("probe host") << QStringList{u"--probe-host"_qs, u"127.0.0.1:81"_qs}
                                    << QStringList{u"127.0.0.1:8080"_qs, u"127.0.0.1:81"_qs, u"campus0"_qs};
        QTest::newRow("interface") << QStringList{u"--interface"_qs, u"wlan0"_qs}
                                   << QStringList{u"127.0.0.1:8080"_qs, u"probe.invalid"_qs, u"wlan0"_qs};
        // An empty value is given, not left out: it must replace the stored campus0. Treating it
        // as absent would bring campus0 back.
        QTest::newRow("empty interface: the system's route")
            << QStringList{u"--interface="_qs}
            << QStringList{u"127.0.0.1:8080"_qs, u"probe.invalid"_qs, QString()};
    }
    void commandLineOutranksStoredSettings()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, expected);
        const auto parsed = parseCommandLine(QStringList{u"quorvik"_qs} + arguments, defaults());
        const auto *options = std::get_if<RunOptions>(&parsed);
        QVERIFY(options);
        NetworkSettings stored;
        stored.gateway = u"127.0.0.1:8080"_qs;
        stored.interfaceName = u"campus0"_qs;
        const Endpoints endpoints = options->networkSources().withStored(stored);
        // The inner parentheses keep the macro from splitting the braced list at its commas.
        QCOMPARE((QStringList{endpoints.gatewayHost, endpoints.probeHost, endpoints.interfaceName}),
                 expected);
        QCOMPARE(endpoints.updateBase, QUrl(u"https://updates.invalid/"_qs));
    }

    void earlyExits_data()
    {
        QTest::addColumn<QStringList>("arguments");
        // In the rows below, 0 goes with standard output and 2 with standard error.
        QTest::addColumn<int>("exitCode");
        QTest::addColumn<bool>("toStandardOutput");
        QTest::addColumn<QString>("textHolds");
        QTest::newRow("--version") << QStringList{u"--version"_qs} << 0 << true << versionLine;
        QTest::newRow("--help") << QStringList{u"--help"_qs} << 0 << true << u"--gateway"_qs;
        QTest::newRow("--help names --minimized")
            << QStringList{u"--help"_qs} << 0 << true << u"--minimized"_qs;
        QTest::newRow("--help names --interface")
            << QStringList{u"--help"_qs} << 0 << true << u"--interface <名称>"_qs;
        QTest::newRow("gateway with a path")
            << QStringList{u"--gateway"_qs, u"127.0.0.1/x"_qs} << 2 << false << u"--gateway"_qs;
        QTest::newRow("gateway with a blank")
            << QStringList{u"--gateway"_qs, u"a b"_qs} << 2 << false << u"--gateway"_qs;
        // Valid ports run from 1 to 65535; this row and the next sit just outside each end.
        QTest::newRow("gateway port 0")
            << QStringList{u"--gateway"_qs, u"127.0.0.1:0"_qs} << 2 << false << u"--gateway"_qs;
        QTest::newRow("gateway port too big")
            << QStringList{u"--gateway"_qs, u"127.0.0.1:65536"_qs} << 2 << false << u"--gateway"_qs;
        // 0300 is 192 when read as octal but 300 as decimal, so two readers could take the same
        // text for different hosts; it is refused.
        QTest::newRow("gateway with a leading zero (read as octal)")
            << QStringList{u"--gateway"_qs, u"0300.0.2.1"_qs} << 2 << false << u"--gateway"_qs;
        QTest::newRow("gateway with user info")
            << QStringList{u"--gateway"_qs, u"u@127.0.0.1"_qs} << 2 << false << u"--gateway"_qs;
        QTest::newRow("empty probe host")
            << QStringList{u"--probe-host"_qs, QString()} << 2 << false << u"--probe-host"_qs;
        QTest::newRow("interface with a slash")
            << QStringList{u"--interface"_qs, u"eth/0"_qs} << 2 << false << u"--interface"_qs;
        QTest::newRow("interface with a blank")
            << QStringList{u"--interface"_qs, u"eth 0"_qs} << 2 << false << u"--interface"_qs;
        // Sixteen letters, one more than Linux allows: its limit of 16 bytes includes the
        // terminating null.
        QTest::newRow("interface name too long")
            << QStringList{u"--interface"_qs, u"abcdefghijklmnop"_qs} << 2 << false << u"--interface"_qs;
        QTest::newRow("interface without a name")
            << QStringList{u"--interface"_qs} << 2 << false << u"interface"_qs;
        QTest::newRow("update base over http")
            << QStringList{u"--update-base"_qs, u"http://127.0.0.1/"_qs} << 2 << false << u"--update-base"_qs;
        // By the usual rules for relative URLs, what follows the last slash is replaced: a file
        // name resolved against a base ending in /r would lose the r.
        QTest::newRow("update base without /") << QStringList{u"--update-base"_qs, u"https://127.0.0.1/r"_qs}
                                               << 2 << false << u"--update-base"_qs;
        // Parsing itself refuses a file that isn't there; what an existing file holds is left to
        // loadCaFile.
        QTest::newRow("missing CA file") << QStringList{u"--ca-file"_qs, u"/nonexistent/ca.pem"_qs} << 2
                                         << false << u"/nonexistent/ca.pem"_qs;
        QTest::newRow("unknown option") << QStringList{u"--frobnicate"_qs} << 2 << false << u"frobnicate"_qs;
        QTest::newRow("stray argument") << QStringList{u"extra"_qs} << 2 << false << u"extra"_qs;
        // After -- nothing is an option any more, so --help here is a stray argument and ends with
        // 2 instead of printing the help.
        QTest::newRow("an argument after --")
            << QStringList{u"--"_qs, u"--help"_qs} << 2 << false << u"多余的参数 '--help'"_qs;
        QTest::newRow("a value for a switch")
            << QStringList{u"--minimized=yes"_qs} << 2 << false << u"'--minimized' 不接受值"_qs;
        // Short options can be run together, so this is -h and -x. The unknown one wins although
        // -h comes first: a refusal, not the help.
        QTest::newRow("an unknown short option") << QStringList{u"-hx"_qs} << 2 << false << u"'-x'"_qs;
        // The --help is neither taken as the gateway nor obeyed as an option; the refusal quotes
        // it.
        QTest::newRow("a value option's value that starts with -")
            << QStringList{u"--gateway"_qs, u"--help"_qs} << 2 << false << u"'--help'"_qs;
    }
    void earlyExits()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, exitCode);
        QFETCH(bool, toStandardOutput);
        QFETCH(QString, textHolds);
        const auto parsed = parseCommandLine(QStringList{u"quorvik"_qs} + arguments, defaults());
        const auto *exit = std::get_if<EarlyExit>(&parsed);
        QVERIFY(exit);
        QCOMPARE(exit->exitCode, exitCode);
        QCOMPARE(exit->toStandardOutput, toStandardOutput);
        QVERIFY2(exit->text.contains(textHolds), qPrintable(exit->text));
        // The table's check only asks that the text holds the version line; this one rules out
        // anything around it.
        if (exitCode == 0 && arguments.first() == u"--version")
            QCOMPARE(exit->text, versionLine);
        if (arguments.first() == u"--help") // named as installed, whatever started it
            QCOMPARE(exit->text.section(u'\n', 0, 0), u"用法: quorvik [选项]"_qs);
    }

    // --help and every refusal speak the interface's language: what is left
    // once the option names, the program's name and the few technical words
    // that stay as they are have gone holds no Latin word.
    void textsAreInTheInterfacesLanguage_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::newRow("--help") << QStringList{u"--help"_qs};
        QTest::newRow("-h") << QStringList{u"-h"_qs};
        QTest::newRow("unknown option") << QStringList{u"--frobnicate"_qs};
        QTest::newRow("missing value") << QStringList{u"--gateway"_qs};
        QTest::newRow("value for a switch") << QStringList{u"--version=2"_qs};
        QTest::newRow("stray argument") << QStringList{u"extra"_qs};
        QTest::newRow("bad gateway") << QStringList{u"--gateway"_qs, u"a b"_qs};
        QTest::newRow("bad probe host") << QStringList{u"--probe-host"_qs, u"x:0"_qs};
        QTest::newRow("bad interface") << QStringList{u"--interface"_qs, u"eth/0"_qs};
        QTest::newRow("bad update base") << QStringList{u"--update-base"_qs, u"http://x/"_qs};
        QTest::newRow("missing CA file") << QStringList{u"--ca-file"_qs, u"/nonexistent/ca.pem"_qs};
    }
    void textsAreInTheInterfacesLanguage()
    {
        QFETCH(QStringList, arguments);
        const auto parsed = parseCommandLine(QStringList{u"quorvik"_qs} + arguments, defaults());
        const auto *exit = std::get_if<EarlyExit>(&parsed);
        QVERIFY(exit);
        QString rest = exit->text;
        for (const QString &argument : arguments)
            rest.remove(argument);
        rest.remove(QRegularExpression(u"--?[a-z-]+|https?://|[Qq]uorvik|version\\.txt|JSON|HTTPS|PEM"_qs));
        // Only two or more letters in a row count as a word, so a single letter left over does not
        // fail the test.
        const QRegularExpressionMatch latin = QRegularExpression(u"[A-Za-z]{2,}"_qs).match(rest);
        QVERIFY2(!latin.hasMatch(), qPrintable(latin.captured() + u" in:\n"_qs + exit->text));
        // Without this, a text with nothing left after the removals would pass.
        QVERIFY2(rest.contains(QRegularExpression(u"\\p{Han}{2,}"_qs)), qPrintable(exit->text));
    }

    void caFileAddsItsCertificates()
    {
        // The servers are here for their certificates; nothing connects to them.
        test::ScriptedServer https(test::ScriptedServer::Mode::Https);
        test::ScriptedServer other(test::ScriptedServer::Mode::Https);
        QVERIFY(https.isListening());
        QVERIFY(other.isListening());
        QTemporaryDir dir;
        const QString path = dir.filePath(u"ca.pem"_qs);
        // Text around the blocks is allowed, as in a bundle with comments.
        const QByteArray pem = "# ours\n" + https.certificate().toPem() + other.certificate().toPem();
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(pem);
        // Closing flushes the buffered bytes, so that the program's code reads the complete file.
        file.close();
        auto parsed = parseCommandLine({u"quorvik"_qs, u"--ca-file"_qs, path}, defaults());
        auto *options = std::get_if<RunOptions>(&parsed);
        QVERIFY(options);
        // loadCaFile fills in the options it is given, which is why `parsed` is not const here,
        // and returns a value only when it refuses the file.
        QVERIFY(!loadCaFile(*options));
        // Two certificates went in but the list has one entry: the file's bytes are kept whole,
        // comment line included, not split by block.
        QCOMPARE(options->endpoints.extraUpdateCaCertificates, QList<QByteArray>{pem});
    }

    void caFileThatHoldsNoCertificateIsRefused_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("text") << QByteArray("hello\n");
        QTest::newRow("empty") << QByteArray();
        QTest::newRow("a block that is no certificate")
            << QByteArray("-----BEGIN CERTIFICATE-----\naGVsbG8gd29ybGQK\n-----END CERTIFICATE-----\n");
        // The body is the same as in the row above; only the label differs.
        QTest::newRow("a block of another kind")
            << QByteArray("-----BEGIN PUBLIC KEY-----\naGVsbG8gd29ybGQK\n-----END PUBLIC KEY-----\n");
    }
    void caFileThatHoldsNoCertificateIsRefused()
    {
        QFETCH(QByteArray, content);
        QTemporaryDir dir;
        const QString path = dir.filePath(u"not-a-cert.pem"_qs);
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write(content);
        file.close();
        auto parsed = parseCommandLine({u"quorvik"_qs, u"--ca-file"_qs, path}, defaults());
        auto *options = std::get_if<RunOptions>(&parsed);
        // The parser accepts the path, because the file exists; the refusal must come from
        // loadCaFile.
        QVERIFY(options);
        const std::optional<EarlyExit> refused = loadCaFile(*options);
        QVERIFY(refused);
        QCOMPARE(refused->exitCode, 2);
        QVERIFY(refused->text.contains(u"中没有 PEM 证书"_qs));
        // A refused file leaves nothing behind in the list.
        QVERIFY(options->endpoints.extraUpdateCaCertificates.isEmpty());
    }
};

// Runs the tests under a QCoreApplication, so no display is needed.
QTEST_GUILESS_MAIN(CommandLineTest)
#include "tst_command_line.moc"
