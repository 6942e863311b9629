/*
 * Turns the process's arguments into either the RunOptions to run with or an EarlyExit to print
 * and end on. parseCommandLine lets readArguments match the arguments against optionTable and
 * collect raw values, then answers help and version, and last checks the values and lays them over
 * the defaults. The certificate file is only tried for opening there; loadCaFile reads it once the
 * application object exists. A refusal becomes an EarlyExit, which the caller hands to finish for
 * printing.
 */
#include "app/CommandLine.h"

#include "base/NetworkNames.h"
#include "net/PemCertificates.h"

#include <quorvik/BuildConstants.h>

#include <QHash>
#include <QFile>
#include <QUrl>

#include <algorithm>
#include <cstdio>

namespace quorvik {

namespace {

// Exit code 2 and standard error set a refusal apart from --help and --version, which end with 0
// on standard output.
EarlyExit refuse(const QString &message)
{
    return EarlyExit{
        2, QStringLiteral("quorvik: ") + message + QStringLiteral("\n请运行 'quorvik --help' 查看用法。"),
        false};
}

enum class Option { Help, Version, Background, Minimized, Gateway, ProbeHost, Interface, UpdateBase, CaFile };

struct OptionRow
{
    Option option;
    const char *name;      // after "--"
    char shortName;        // after "-", or 0
    const char *valueName; // nullptr: a switch that takes no value
    const char *description;
};

static_assert(build::headlessPeriod == std::chrono::seconds(1), "--background's text says every second");

// In the order that --help lists them.
constexpr OptionRow optionTable[] = {
    {Option::Help, "help", 'h', nullptr, "显示本帮助并退出。"},
    {Option::Version, "version", 0, nullptr, "显示版本号并退出。"},
    {Option::Background, "background", 0, nullptr,
     "不显示窗口: 每秒检查一次, 在标准输出上每次检查写一行 JSON。"},
    {Option::Minimized, "minimized", 0, nullptr,
     "启动时把窗口隐藏到托盘, 没有托盘时最小化; 已在运行的 Quorvik 保持原样。"},
    {Option::Gateway, "gateway", 0, "主机[:端口]", "登录所用的校园网关 (仅本次运行)。"},
    {Option::ProbeHost, "probe-host", 0, "主机[:端口]", "连通性检测的主机 (仅本次运行)。"},
    {Option::Interface, "interface", 0, "名称",
     "检测和登录所用的网络接口; 为空时按系统的路由 (仅本次运行)。"},
    {Option::UpdateBase, "update-base", 0, "网址",
     "存放 version.txt 的 HTTPS 地址, 以 '/' 结尾 (仅本次运行)。"},
    {Option::CaFile, "ca-file", 0, "PEM", "更新服务器额外信任的一个证书 (PEM 文件)。"},
};

const OptionRow *findLong(QStringView name)
{
    for (const OptionRow &row : optionTable)
        if (name == QLatin1StringView(row.name))
            return &row;
    return nullptr;
}

const OptionRow *findShort(QChar name)
{
    for (const OptionRow &row : optionTable)
        if (row.shortName != 0 && name == QLatin1Char(row.shortName))
            return &row;
    return nullptr;
}

// Columns on a terminal: wide (East Asian) characters take two.
qsizetype columns(const QString &text)
{
    qsizetype width = 0;
    // 主机[:端口] has seven characters but counts 4 × 2 + 3 = 11 columns.
    for (const QChar c : text)
        width += c.unicode() >= 0x1100 && !c.isLowSurrogate() ? 2 : 1;
    return width;
}

QString helpText()
{
    QStringList heads;
    for (const OptionRow &row : optionTable) {
        QString head =
            row.shortName != 0 ? QStringLiteral("-%1, ").arg(QLatin1Char(row.shortName)) : QString();
        head += QStringLiteral("--") + QLatin1StringView(row.name);
        if (row.valueName != nullptr)
            head += QStringLiteral(" <") + QString::fromUtf8(row.valueName) + u'>';
        heads.append(head);
    }
    qsizetype width = 0;
    for (const QString &head : heads)
        width = std::max(width, columns(head));
    QString text = QStringLiteral("用法: quorvik [选项]\n"
                                  "让校园网的登录一直保持: 定时检测网络, 断开时向网关重新登录。\n\n"
                                  "选项:\n");
    // heads was filled in table order, so index i fits both lists. The widest head, --probe-host
    // with its value name, has 12 + 2 + 11 + 1 = 26 columns and gets 2 spaces; "-h, --help" has 10
    // and gets 18, which lines the descriptions up.
    for (qsizetype i = 0; i < heads.size(); ++i)
        text += QStringLiteral("  ") + heads[i] + QString(width - columns(heads[i]) + 2, u' ')
            + QString::fromUtf8(optionTable[i].description) + u'\n';
    return text;
}

// The options as given: a switch maps to an empty value; of an option given
// more than once, the last value holds.
struct Given
{
    QHash<Option, QString> values;
    // An option can be set and still have an empty value, as with a switch or "--interface=", so
    // ask this rather than test the value.
    bool isSet(Option option) const { return values.contains(option); }
    QString value(Option option) const { return values.value(option); }
};

std::variant<Given, EarlyExit> readArguments(const QStringList &arguments)
{
    Given given;
    bool optionsEnd = false;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString &argument = arguments[i];
        // The program takes no positional arguments, so a lone "-", an empty argument and whatever
        // follows "--" are refused.
        if (optionsEnd || argument == u"-" || !argument.startsWith(u'-'))
            return refuse(QStringLiteral("多余的参数 '%1'").arg(argument));
        if (argument == u"--") {
            optionsEnd = true;
            continue;
        }
        if (!argument.startsWith(u"--")) {
            // Short options, one letter each, as in "-h".
            for (const QChar letter : QStringView(argument).sliced(1)) {
                const OptionRow *row = findShort(letter);
                if (row == nullptr)
                    return refuse(QStringLiteral("未知的选项 '-%1'").arg(letter));
                // Only switches have a short name in the table, so no value is looked for here; a
                // short option with a value would need that added.
                given.values.insert(row->option, QString());
            }
            continue;
        }
        const qsizetype equals = argument.indexOf(u'=');
        // In --gateway=host:80 the "=" is at index 9, so the name is the 7 characters from index 2
        // and the value starts at 10. Only the first "=" splits; later ones belong to the value.
        const QStringView name = QStringView(argument).sliced(2, (equals < 0 ? argument.size() : equals) - 2);
        const OptionRow *row = findLong(name);
        if (row == nullptr)
            return refuse(QStringLiteral("未知的选项 '--%1'").arg(name));
        if (row->valueName == nullptr) {
            if (equals >= 0)
                return refuse(QStringLiteral("选项 '--%1' 不接受值").arg(name));
            given.values.insert(row->option, QString());
        } else if (equals >= 0) {
            given.values.insert(row->option, argument.sliced(equals + 1));
        } else if (i + 1 < arguments.size()) {
            // The next argument is taken as the value even if it starts with "-", and the
            // increment keeps the loop from reading it again as an option.
            given.values.insert(row->option, arguments[++i]);
        } else {
            return refuse(QStringLiteral("选项 '--%1' 缺少值").arg(name));
        }
    }
    return given;
}

} // namespace

QStringList commandLineArguments(int argc, char **argv)
{
    QStringList arguments;
    for (int i = 0; i < argc; ++i)
        arguments << QString::fromLocal8Bit(argv[i]);
    return arguments;
}

// A malformed argument outranks --help, since readArguments has already refused it: "--help
// --nope" ends with 2. --help in turn outranks --version, and both come before the value checks,
// so a bad --gateway value does not keep the help from showing.
std::variant<RunOptions, EarlyExit> parseCommandLine(const QStringList &arguments, Endpoints defaults)
{
    std::variant<Given, EarlyExit> read = readArguments(arguments);
    if (auto *exit = std::get_if<EarlyExit>(&read))
        return std::move(*exit);
    const Given &given = std::get<Given>(read);
    if (given.isSet(Option::Help))
        return EarlyExit{0, helpText(), true};
    if (given.isSet(Option::Version))
        return EarlyExit{0, QString::fromUtf8(build::version) + u'\n', true};

    RunOptions options{std::move(defaults), given.isSet(Option::Background), QString(), {}};
    options.minimized = given.isSet(Option::Minimized);
    // Filled by the two-argument arg(), which replaces both places in one pass, so a "%1" typed in
    // the value stays as text.
    const QString hostAndPort = QStringLiteral("%1 应为 主机 或 主机:端口, 而不是 '%2'");
    if (given.isSet(Option::Gateway)) {
        const QString value = given.value(Option::Gateway);
        if (!isValidHostAndPort(value))
            return refuse(hostAndPort.arg(QStringLiteral("--gateway"), value));
        // Kept twice: endpoints holds the value in force, commandLine records that the user gave
        // it, and networkSources() passes on both.
        options.endpoints.gatewayHost = value;
        options.commandLine.gateway = value;
    }
    if (given.isSet(Option::ProbeHost)) {
        const QString value = given.value(Option::ProbeHost);
        if (!isValidHostAndPort(value))
            return refuse(hostAndPort.arg(QStringLiteral("--probe-host"), value));
        options.endpoints.probeHost = value;
        options.commandLine.probeHost = value;
    }
    if (given.isSet(Option::Interface)) {
        const QString value = given.value(Option::Interface);
        // An empty name skips the check, as it asks for the system's own routing.
        if (!value.isEmpty() && !isValidInterfaceName(value))
            return refuse(QStringLiteral("--interface 应为网络接口的名称, 而不是 '%1'").arg(value));
        options.endpoints.interfaceName = value;
        options.commandLine.interfaceName = value;
    }
    if (given.isSet(Option::UpdateBase)) {
        const QString value = given.value(Option::UpdateBase);
        const QUrl url(value, QUrl::StrictMode);
        // The slash test looks at the text alone, so a query or fragment that ends in "/" would
        // pass it; the last two tests refuse those.
        if (!url.isValid() || url.scheme() != u"https" || url.host().isEmpty() || !value.endsWith(u'/')
            || url.hasQuery() || url.hasFragment())
            return refuse(
                QStringLiteral("--update-base 应为以 '/' 结尾的 https:// 地址, 而不是 '%1'").arg(value));
        options.endpoints.updateBase = url;
    }
    if (given.isSet(Option::CaFile)) {
        const QString path = given.value(Option::CaFile);
        if (!QFile(path).open(QIODevice::ReadOnly))
            return refuse(QStringLiteral("无法读取证书文件 '%1'").arg(path));
        options.caFile = path;
    }
    return options;
}

// Changes options only when the file was read and holds a certificate. Call it before
// networkSources(), as runBackground does, so that the endpoints passed on include it.
std::optional<EarlyExit> loadCaFile(RunOptions &options)
{
    if (options.caFile.isEmpty())
        return std::nullopt;
    QFile file(options.caFile);
    if (!file.open(QIODevice::ReadOnly))
        return refuse(QStringLiteral("无法读取证书文件 '%1'").arg(options.caFile));
    const QByteArray pem = file.readAll();
    if (net::countPemCertificates(pem) == 0)
        return refuse(QStringLiteral("'%1' 中没有 PEM 证书").arg(options.caFile));
    options.endpoints.extraUpdateCaCertificates = {pem};
    return std::nullopt;
}

int finish(const EarlyExit &exit)
{
    const QByteArray text = exit.text.toLocal8Bit();
    std::FILE *stream = exit.toStandardOutput ? stdout : stderr;
    std::fputs(text.constData(), stream);
    // helpText ends its text with a newline and refuse does not; the shell's prompt starts on a
    // new line after both.
    if (!text.endsWith('\n'))
        std::fputc('\n', stream);
    return exit.exitCode;
}

} // namespace quorvik
