#include "portal/CheckReason.h"

#include "base/Error.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QStringEncoder>

#include <algorithm>
#include <optional>
#include <utility>

namespace quorvik::portal {

namespace {

constexpr qsizetype maxGatewayText = 120;

QString gatewayMessage(const QString &replyText)
{
    // bv1003({...}) or the object alone.
    QStringView json(replyText);
    const qsizetype open = replyText.indexOf(u'(');
    const qsizetype close = replyText.lastIndexOf(u')');
    if (open >= 0 && close > open)
        json = json.sliced(open + 1, close - open - 1);
    const QJsonDocument document = QJsonDocument::fromJson(json.trimmed().toUtf8());
    if (!document.isObject())
        return QString();
    return document.object().value(QLatin1String("msg")).toString();
}

// Code points, a surrogate pair taken as one.
template<typename Function>
void forEachCodePoint(QStringView text, Function &&function)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        char32_t c = text[i].unicode();
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            c = QChar::surrogateToUcs4(text[i], text[i + 1]);
            ++i;
        }
        function(c);
    }
}

void appendCodePoint(QString &text, char32_t c)
{
    if (QChar::requiresSurrogates(c)) {
        text += QChar(QChar::highSurrogate(c));
        text += QChar(QChar::lowSurrogate(c));
    } else {
        text += QChar(char16_t(c));
    }
}

bool isHidden(char32_t c)
{
    switch (QChar::category(c)) {
    case QChar::Other_Control:
    case QChar::Other_Format:
    case QChar::Separator_Line:
    case QChar::Separator_Paragraph:
        return true;
    default:
        return false;
    }
}

QString withoutHidden(QStringView text)
{
    QString visible;
    visible.reserve(text.size());
    forEachCodePoint(text, [&visible](char32_t c) {
        if (!isHidden(c))
            appendCodePoint(visible, c);
    });
    return visible;
}

// --- Finding the password in the gateway's words ---

// Of the gateway's words at most maxGatewayText characters are ever shown:
// the password in any spelling that reaches into them lies within this many
// characters, or, for a very long password, within this many times its length.
constexpr qsizetype searchedLength = 4096;
constexpr qsizetype longestSpelling = 16; // characters for one of the password's: "%F0%9F%98%80"
// One encoding may hide inside another: "&amp;eacute;", "%2526", "&#37;26".
constexpr int decodingRounds = 3;

// Shown as nothing, or not shown at all, so that a word split by them looks
// whole: the hidden characters and the other default-ignorable ones
// (variation selectors, the combining grapheme joiner, Hangul fillers, ...).
bool isIgnorable(char32_t c)
{
    if (isHidden(c))
        return true;
    return c == 0x00AD || c == 0x034F || c == 0x061C || c == 0x115F || c == 0x1160 || c == 0x17B4
        || c == 0x17B5 || (c >= 0x180B && c <= 0x180F) || (c >= 0x200B && c <= 0x200F)
        || (c >= 0x202A && c <= 0x202E) || (c >= 0x2060 && c <= 0x206F) || c == 0x3164
        || (c >= 0xFE00 && c <= 0xFE0F) || c == 0xFEFF || c == 0xFFA0 || (c >= 0xFFF0 && c <= 0xFFF8)
        || (c >= 0x1BCA0 && c <= 0x1BCA3) || (c >= 0x1D173 && c <= 0x1D17A) || (c >= 0xE0000 && c <= 0xE0FFF);
}

// The form in which two spellings are compared: compatibility folding
// (full-width letters, ligatures, a composed letter and its parts), case
// folding, the ignorable characters dropped, every run of white space one
// space, none at either end.
QString folded(QStringView text)
{
    const QString normal = text.toString()
                               .normalized(QString::NormalizationForm_KC)
                               .toUpper() // the full mapping: "ß" becomes "SS", which folds to "ss"
                               .toCaseFolded()
                               .normalized(QString::NormalizationForm_KC);
    QString result;
    result.reserve(normal.size());
    bool space = false;
    forEachCodePoint(normal, [&result, &space](char32_t c) {
        if (QChar::isSpace(c)) {
            space = true;
        } else if (!isIgnorable(c)) {
            if (space && !result.isEmpty())
                result += u' ';
            space = false;
            appendCodePoint(result, c);
        }
    });
    return result;
}

struct NamedReference
{
    const char *name;
    char32_t codePoint;
};

// HTML 4's named character references, and HTML's later names for the ASCII
// signs.
// clang-format off
constexpr NamedReference namedReferences[] = {
    {"Tab", 0x0009}, {"NewLine", 0x000A}, {"excl", 0x0021}, {"QUOT", 0x0022}, {"quot", 0x0022},
    {"num", 0x0023}, {"dollar", 0x0024}, {"percnt", 0x0025}, {"AMP", 0x0026}, {"amp", 0x0026},
    {"apos", 0x0027}, {"lpar", 0x0028}, {"rpar", 0x0029}, {"ast", 0x002A}, {"midast", 0x002A},
    {"plus", 0x002B}, {"comma", 0x002C}, {"period", 0x002E}, {"sol", 0x002F}, {"colon", 0x003A},
    {"semi", 0x003B}, {"LT", 0x003C}, {"lt", 0x003C}, {"equals", 0x003D}, {"GT", 0x003E}, {"gt", 0x003E},
    {"quest", 0x003F}, {"commat", 0x0040}, {"lbrack", 0x005B}, {"lsqb", 0x005B}, {"bsol", 0x005C},
    {"rbrack", 0x005D}, {"rsqb", 0x005D}, {"Hat", 0x005E}, {"UnderBar", 0x005F}, {"lowbar", 0x005F},
    {"DiacriticalGrave", 0x0060}, {"grave", 0x0060}, {"lbrace", 0x007B}, {"lcub", 0x007B},
    {"VerticalLine", 0x007C}, {"verbar", 0x007C}, {"vert", 0x007C}, {"rbrace", 0x007D}, {"rcub", 0x007D},
    {"nbsp", 0x00A0}, {"iexcl", 0x00A1}, {"cent", 0x00A2}, {"pound", 0x00A3}, {"curren", 0x00A4},
    {"yen", 0x00A5}, {"brvbar", 0x00A6}, {"sect", 0x00A7}, {"uml", 0x00A8}, {"copy", 0x00A9},
    {"ordf", 0x00AA}, {"laquo", 0x00AB}, {"not", 0x00AC}, {"shy", 0x00AD}, {"reg", 0x00AE}, {"macr", 0x00AF},
    {"deg", 0x00B0}, {"plusmn", 0x00B1}, {"sup2", 0x00B2}, {"sup3", 0x00B3}, {"acute", 0x00B4},
    {"micro", 0x00B5}, {"para", 0x00B6}, {"middot", 0x00B7}, {"cedil", 0x00B8}, {"sup1", 0x00B9},
    {"ordm", 0x00BA}, {"raquo", 0x00BB}, {"frac14", 0x00BC}, {"frac12", 0x00BD}, {"frac34", 0x00BE},
    {"iquest", 0x00BF}, {"Agrave", 0x00C0}, {"Aacute", 0x00C1}, {"Acirc", 0x00C2}, {"Atilde", 0x00C3},
    {"Auml", 0x00C4}, {"Aring", 0x00C5}, {"AElig", 0x00C6}, {"Ccedil", 0x00C7}, {"Egrave", 0x00C8},
    {"Eacute", 0x00C9}, {"Ecirc", 0x00CA}, {"Euml", 0x00CB}, {"Igrave", 0x00CC}, {"Iacute", 0x00CD},
    {"Icirc", 0x00CE}, {"Iuml", 0x00CF}, {"ETH", 0x00D0}, {"Ntilde", 0x00D1}, {"Ograve", 0x00D2},
    {"Oacute", 0x00D3}, {"Ocirc", 0x00D4}, {"Otilde", 0x00D5}, {"Ouml", 0x00D6}, {"times", 0x00D7},
    {"Oslash", 0x00D8}, {"Ugrave", 0x00D9}, {"Uacute", 0x00DA}, {"Ucirc", 0x00DB}, {"Uuml", 0x00DC},
    {"Yacute", 0x00DD}, {"THORN", 0x00DE}, {"szlig", 0x00DF}, {"agrave", 0x00E0}, {"aacute", 0x00E1},
    {"acirc", 0x00E2}, {"atilde", 0x00E3}, {"auml", 0x00E4}, {"aring", 0x00E5}, {"aelig", 0x00E6},
    {"ccedil", 0x00E7}, {"egrave", 0x00E8}, {"eacute", 0x00E9}, {"ecirc", 0x00EA}, {"euml", 0x00EB},
    {"igrave", 0x00EC}, {"iacute", 0x00ED}, {"icirc", 0x00EE}, {"iuml", 0x00EF}, {"eth", 0x00F0},
    {"ntilde", 0x00F1}, {"ograve", 0x00F2}, {"oacute", 0x00F3}, {"ocirc", 0x00F4}, {"otilde", 0x00F5},
    {"ouml", 0x00F6}, {"divide", 0x00F7}, {"oslash", 0x00F8}, {"ugrave", 0x00F9}, {"uacute", 0x00FA},
    {"ucirc", 0x00FB}, {"uuml", 0x00FC}, {"yacute", 0x00FD}, {"thorn", 0x00FE}, {"yuml", 0x00FF},
    {"OElig", 0x0152}, {"oelig", 0x0153}, {"Scaron", 0x0160}, {"scaron", 0x0161}, {"Yuml", 0x0178},
    {"fnof", 0x0192}, {"circ", 0x02C6}, {"tilde", 0x02DC}, {"Alpha", 0x0391}, {"Beta", 0x0392},
    {"Gamma", 0x0393}, {"Delta", 0x0394}, {"Epsilon", 0x0395}, {"Zeta", 0x0396}, {"Eta", 0x0397},
    {"Theta", 0x0398}, {"Iota", 0x0399}, {"Kappa", 0x039A}, {"Lambda", 0x039B}, {"Mu", 0x039C},
    {"Nu", 0x039D}, {"Xi", 0x039E}, {"Omicron", 0x039F}, {"Pi", 0x03A0}, {"Rho", 0x03A1}, {"Sigma", 0x03A3},
    {"Tau", 0x03A4}, {"Upsilon", 0x03A5}, {"Phi", 0x03A6}, {"Chi", 0x03A7}, {"Psi", 0x03A8},
    {"Omega", 0x03A9}, {"alpha", 0x03B1}, {"beta", 0x03B2}, {"gamma", 0x03B3}, {"delta", 0x03B4},
    {"epsilon", 0x03B5}, {"zeta", 0x03B6}, {"eta", 0x03B7}, {"theta", 0x03B8}, {"iota", 0x03B9},
    {"kappa", 0x03BA}, {"lambda", 0x03BB}, {"mu", 0x03BC}, {"nu", 0x03BD}, {"xi", 0x03BE},
    {"omicron", 0x03BF}, {"pi", 0x03C0}, {"rho", 0x03C1}, {"sigmaf", 0x03C2}, {"sigma", 0x03C3},
    {"tau", 0x03C4}, {"upsilon", 0x03C5}, {"phi", 0x03C6}, {"chi", 0x03C7}, {"psi", 0x03C8},
    {"omega", 0x03C9}, {"thetasym", 0x03D1}, {"upsih", 0x03D2}, {"piv", 0x03D6}, {"ensp", 0x2002},
    {"emsp", 0x2003}, {"thinsp", 0x2009}, {"zwnj", 0x200C}, {"zwj", 0x200D}, {"lrm", 0x200E},
    {"rlm", 0x200F}, {"ndash", 0x2013}, {"mdash", 0x2014}, {"lsquo", 0x2018}, {"rsquo", 0x2019},
    {"sbquo", 0x201A}, {"ldquo", 0x201C}, {"rdquo", 0x201D}, {"bdquo", 0x201E}, {"dagger", 0x2020},
    {"Dagger", 0x2021}, {"bull", 0x2022}, {"hellip", 0x2026}, {"permil", 0x2030}, {"prime", 0x2032},
    {"Prime", 0x2033}, {"lsaquo", 0x2039}, {"rsaquo", 0x203A}, {"oline", 0x203E}, {"frasl", 0x2044},
    {"euro", 0x20AC}, {"image", 0x2111}, {"weierp", 0x2118}, {"real", 0x211C}, {"trade", 0x2122},
    {"alefsym", 0x2135}, {"larr", 0x2190}, {"uarr", 0x2191}, {"rarr", 0x2192}, {"darr", 0x2193},
    {"harr", 0x2194}, {"crarr", 0x21B5}, {"lArr", 0x21D0}, {"uArr", 0x21D1}, {"rArr", 0x21D2},
    {"dArr", 0x21D3}, {"hArr", 0x21D4}, {"forall", 0x2200}, {"part", 0x2202}, {"exist", 0x2203},
    {"empty", 0x2205}, {"nabla", 0x2207}, {"isin", 0x2208}, {"notin", 0x2209}, {"ni", 0x220B},
    {"prod", 0x220F}, {"sum", 0x2211}, {"minus", 0x2212}, {"lowast", 0x2217}, {"radic", 0x221A},
    {"prop", 0x221D}, {"infin", 0x221E}, {"ang", 0x2220}, {"and", 0x2227}, {"or", 0x2228}, {"cap", 0x2229},
    {"cup", 0x222A}, {"int", 0x222B}, {"there4", 0x2234}, {"sim", 0x223C}, {"cong", 0x2245},
    {"asymp", 0x2248}, {"ne", 0x2260}, {"equiv", 0x2261}, {"le", 0x2264}, {"ge", 0x2265}, {"sub", 0x2282},
    {"sup", 0x2283}, {"nsub", 0x2284}, {"sube", 0x2286}, {"supe", 0x2287}, {"oplus", 0x2295},
    {"otimes", 0x2297}, {"perp", 0x22A5}, {"sdot", 0x22C5}, {"lceil", 0x2308}, {"rceil", 0x2309},
    {"lfloor", 0x230A}, {"rfloor", 0x230B}, {"lang", 0x2329}, {"rang", 0x232A}, {"loz", 0x25CA},
    {"spades", 0x2660}, {"clubs", 0x2663}, {"hearts", 0x2665}, {"diams", 0x2666},
};
// clang-format on

std::optional<char32_t> namedReference(QStringView name)
{
    // Exactly as named first; then in any letter case, as a gateway that
    // writes in capitals would give them ("&AMP;", "&EACUTE;").
    for (Qt::CaseSensitivity sensitivity : {Qt::CaseSensitive, Qt::CaseInsensitive})
        for (const NamedReference &reference : namedReferences)
            if (QLatin1StringView(reference.name).compare(name, sensitivity) == 0)
                return reference.codePoint;
    return std::nullopt;
}

// The value of a digit below `base` (up to 16; letters in either case), -1
// for any other character.
int digitValue(QChar c, int base)
{
    return int(QStringView(u"0123456789abcdef").first(base).indexOf(c.toLower()));
}

// "&#233;", "&#xE9;" (the ";" may be missing) or "&eacute;" at `at`: the
// character and how long the reference is.
std::optional<std::pair<char32_t, qsizetype>> referenceAt(QStringView text, qsizetype at)
{
    qsizetype i = at + 1;
    if (i < text.size() && text[i] == u'#') {
        ++i;
        int base = 10;
        if (i < text.size() && (text[i] == u'x' || text[i] == u'X')) {
            base = 16;
            ++i;
        }
        const qsizetype digits = i;
        char32_t value = 0;
        for (int digit; i < text.size() && (digit = digitValue(text[i], base)) >= 0; ++i)
            value = std::min<char32_t>(value * char32_t(base) + char32_t(digit), 0x110000);
        if (i == digits || value == 0 || value > 0x10FFFF || QChar::isSurrogate(value))
            return std::nullopt;
        if (i < text.size() && text[i] == u';')
            ++i;
        return std::pair{value, i - at};
    }
    const qsizetype name = i;
    while (i < text.size() && i - name < 32 && text[i].unicode() < 128 && text[i].isLetterOrNumber())
        ++i;
    if (i == name || i >= text.size() || text[i] != u';')
        return std::nullopt;
    const std::optional<char32_t> value = namedReference(text.sliced(name, i - name));
    if (!value)
        return std::nullopt;
    return std::pair{*value, i + 1 - at};
}

QString referencesDecoded(QStringView text)
{
    QString decoded;
    decoded.reserve(text.size());
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == u'&') {
            if (const auto reference = referenceAt(text, i)) {
                appendCodePoint(decoded, reference->first);
                i += reference->second;
                continue;
            }
        }
        decoded += text[i++];
    }
    return decoded;
}

// Percent escapes in either letter case as bytes, and with `form` "+" as a
// space. The bytes, the other characters' UTF-8 among them, read as UTF-8
// (a bad sequence as U+FFFD); or each escape read as the Latin-1 character
// of its byte.
QString percentDecoded(QStringView text, bool form, bool asUtf8)
{
    QByteArray bytes;
    QString latin1;
    qsizetype plain = 0; // where the characters not yet taken start
    auto takePlain = [&](qsizetype end) {
        if (asUtf8)
            bytes += text.sliced(plain, end - plain).toUtf8();
        else
            latin1 += text.sliced(plain, end - plain);
    };
    auto addByte = [&](char byte) {
        if (asUtf8)
            bytes += byte;
        else
            latin1 += QChar(char16_t(uchar(byte)));
    };
    for (qsizetype i = 0; i < text.size();) {
        if (text[i] == u'%' && i + 2 < text.size() && digitValue(text[i + 1], 16) >= 0
            && digitValue(text[i + 2], 16) >= 0) {
            takePlain(i);
            addByte(char(digitValue(text[i + 1], 16) * 16 + digitValue(text[i + 2], 16)));
            plain = i += 3;
        } else if (form && text[i] == u'+') {
            takePlain(i);
            addByte(' ');
            plain = i += 1;
        } else {
            ++i;
        }
    }
    takePlain(text.size());
    return asUtf8 ? QString::fromUtf8(bytes) : latin1;
}

// The gateway's words as written and as shown, and what each of their
// encodings, one inside another, decodes to.
QStringList readingsOf(const QString &text, qsizetype searched)
{
    QStringList readings;
    auto add = [&readings](const QString &reading) {
        if (!readings.contains(reading))
            readings.append(reading);
    };
    add(text.first(std::min(text.size(), searched)));
    const QString visible = withoutHidden(text);
    add(visible.first(std::min(visible.size(), searched)));
    qsizetype from = 0;
    for (int round = 0; round < decodingRounds; ++round) {
        const qsizetype to = readings.size();
        for (qsizetype i = from; i < to; ++i) {
            const QString reading = readings.at(i);
            if (reading.contains(u'&'))
                add(referencesDecoded(reading));
            if (reading.contains(u'%') || reading.contains(u'+'))
                for (bool form : {false, true})
                    for (bool asUtf8 : {false, true})
                        add(percentDecoded(reading, form, asUtf8));
        }
        from = to;
    }
    return readings;
}

// The password as typed and as its bytes would read where a reply is decoded
// as Latin-1: UTF-8, and GBK or GB18030 where it has those.
QStringList spellingsOf(const QString &password)
{
    QStringList spellings{password, QString::fromLatin1(password.toUtf8())};
    for (const char *charset : {"GBK", "GB18030"}) {
        QStringEncoder encoder(charset, QStringConverter::Flag::Stateless);
        if (!encoder.isValid())
            continue;
        const QByteArray bytes = encoder.encode(password);
        if (!encoder.hasError())
            spellings.append(QString::fromLatin1(bytes));
    }
    QStringList foldedSpellings;
    for (const QString &spelling : spellings) {
        QString form = folded(spelling);
        if (!form.isEmpty() && !foldedSpellings.contains(form))
            foldedSpellings.append(std::move(form));
    }
    return foldedSpellings;
}

} // namespace

namespace {

// Which side an exchange talks to, as the user knows it.
QString sideName(Stage stage)
{
    return stage == Stage::Probe ? QStringLiteral("检测地址") : QStringLiteral("网关");
}

// The words for an error of an exchange, and whether they go after its side.
struct Words
{
    QString text;
    bool afterSide = true;
};

Words wordsFor(const Error &error, Stage stage)
{
    switch (error.kind()) {
    // Our own end: the same for both exchanges, and it names the interface.
    case ErrorKind::InterfaceMissing:
        return {QStringLiteral("网络接口不存在"), false};
    case ErrorKind::InterfaceDown:
        return {QStringLiteral("网络接口未启用"), false};
    case ErrorKind::HostNotFound:
        return {QStringLiteral("无法解析主机名")};
    case ErrorKind::ConnectionRefused:
        return {QStringLiteral("连接被拒绝")};
    case ErrorKind::NetworkUnreachable:
        return {QStringLiteral("网络不可达")};
    case ErrorKind::TimedOut:
        return {QStringLiteral("连接超时")};
    case ErrorKind::BadRedirect:
        // The probe sent away: that is what the gateway's capture does.
        if (stage == Stage::Probe)
            return {portalPageReason(), false};
        return {QStringLiteral("响应无法读取")};
    case ErrorKind::UnreadableReply:
        return {QStringLiteral("响应无法读取")};
    case ErrorKind::Other:
        break;
    }
    return {error.description()};
}

} // namespace

QString reasonFor(const Error &error, Stage stage)
{
    const Words words = wordsFor(error, stage);
    return words.afterSide ? sideName(stage) + QStringLiteral(": ") + words.text : words.text;
}

QString portalPageReason()
{
    return QStringLiteral("检测到认证页面");
}

QString refusalReason(const QString &replyText, const QString &password)
{
    const QString refused = QStringLiteral("网关拒绝登录");
    const QString message = gatewayMessage(replyText);
    if (holdsPassword(message, password))
        return refused + QStringLiteral(" (回复中含有密码，已隐去)");
    const QString shown = cleanGatewayText(message).trimmed();
    return shown.isEmpty() ? refused : refused + QStringLiteral(": ") + shown;
}

bool holdsPassword(const QString &text, const QString &password)
{
    if (password.isEmpty() || text.isEmpty())
        return false;
    const QStringList readings =
        readingsOf(text, std::max(searchedLength, maxGatewayText + longestSpelling * password.size()));
    for (const QString &reading : readings)
        if (reading.contains(password))
            return true;
    const QStringList spellings = spellingsOf(password);
    for (const QString &reading : readings) {
        const QString form = folded(reading);
        for (const QString &spelling : spellings)
            if (form.contains(spelling))
                return true;
    }
    return false;
}

QString cleanGatewayText(QString text)
{
    text = withoutHidden(text);
    if (text.size() > maxGatewayText) {
        qsizetype cut = maxGatewayText;
        if (text.at(cut - 1).isHighSurrogate())
            --cut;
        text.truncate(cut);
    }
    return text;
}

void CheckNotes::noteProbeError(const Error &error)
{
    m_probe = reasonFor(error, Stage::Probe);
    if (error.kind() != ErrorKind::BadRedirect)
        m_unreachableProbe = wordsFor(error, Stage::Probe).text;
}

QString CheckNotes::reason() const
{
    if (m_probe.isEmpty() || m_probe == m_login)
        return m_login;
    if (m_login.isEmpty())
        return m_probe;
    return m_probe + QStringLiteral("; ") + m_login;
}

} // namespace quorvik::portal
