/*
 * Finds and changes single entries in INI text, line by line, leaving the other lines' content
 * alone. A key is turned into a section header and a name; entry and withEntry then walk the lines
 * and track whether they are inside that section. Reading gives either a value or the reason why
 * the line could be read in more than one way. encodeValue writes what the readers here take back
 * as the same value, and shares its table of escapes with them. The text should have passed decode
 * and isWellFormed before it is edited.
 */
#include "account/IniText.h"

#include <QStringDecoder>
#include <QStringList>

#include <algorithm>

namespace quorvik::ini {

namespace {

const QString generalHeader = QStringLiteral("[General]");

// Split at "\r\n", "\r" and "\n". No function-local static here: writes
// also run while the process ends, after those are gone.
QStringList linesOf(const QString &text)
{
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text.at(i) != u'\n' && text.at(i) != u'\r')
            continue;
        lines << text.sliced(start, i - start);
        if (text.at(i) == u'\r' && i + 1 < text.size() && text.at(i + 1) == u'\n')
            ++i;
        start = i + 1;
    }
    // What follows the last line break is a line too, even when empty: "a\n" gives "a" and "", and
    // an empty text gives one empty line. withEntry relies on this when it drops the last one.
    lines << text.sliced(start);
    return lines;
}

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

bool isComment(const QString &trimmed)
{
    return trimmed.startsWith(u';') || trimmed.startsWith(u'#');
}

bool isSectionHeader(const QString &trimmed)
{
    // Looks at both ends only, so "[a=b]" is a header and "[a]=b" is an entry.
    return trimmed.startsWith(u'[') && trimmed.endsWith(u']');
}

// A "key=value" line: its key without the blanks around it, and where "=" is.
struct EntryLine
{
    QString key;
    qsizetype equals = 0;
};

std::optional<EntryLine> entryLine(const QString &line)
{
    const QString trimmed = line.trimmed();
    if (trimmed.isEmpty() || isComment(trimmed) || isSectionHeader(trimmed))
        return std::nullopt;
    // The position is in the untrimmed line, because valueText slices that one. The first "="
    // divides: "a=b=c" is key "a" with value "b=c".
    const qsizetype equals = line.indexOf(u'=');
    if (equals < 0)
        return std::nullopt;
    QString key = line.first(equals).trimmed();
    if (key.isEmpty())
        return std::nullopt;
    return EntryLine{std::move(key), equals};
}

// The value's text: what follows "=", less the one blank of "key = value".
QStringView valueText(const QString &line, qsizetype equals)
{
    QStringView rest = QStringView(line).sliced(equals + 1);
    // A blank is dropped only when there is one before "=" as well: "k = v" gives "v", but "k= v"
    // keeps " v", which readUnquoted then reports as ambiguous.
    if (equals > 0 && isBlank(line.at(equals - 1)) && !rest.isEmpty() && isBlank(rest.front()))
        rest = rest.sliced(1);
    return rest;
}

QStringView withoutLeadingBlanks(QStringView text)
{
    while (!text.isEmpty() && isBlank(text.front()))
        text = text.sliced(1);
    return text;
}

bool isQuoted(QStringView value)
{
    return withoutLeadingBlanks(value).startsWith(u'"');
}

// A backslash takes the character after it along; one as the very last
// character would join the next line to this one. Quotes count only in a
// quoted value: elsewhere they are text like any other.
bool isWellFormedValue(QStringView value, bool quoted)
{
    bool open = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) == u'\\') {
            if (i + 1 == value.size())
                return false;
            // Skips the escaped character, so in "a\" the last quote does not close the value and
            // the line is refused.
            ++i;
        } else if (quoted && value.at(i) == u'"') {
            open = !open;
        }
    }
    return !open;
}

// The INI escapes that stand for one character: \a for U+0007, and so on.
// Quotes and question marks need none when written.
struct NamedEscape
{
    char16_t letter;
    char16_t character;
    // False for escapes that are understood when read but never produced by encodeValue.
    bool written;
};
constexpr NamedEscape namedEscapes[] = {
    {u'a', u'\a', true},  {u'b', u'\b', true},   {u'f', u'\f', true}, {u'n', u'\n', true},
    {u'r', u'\r', true},  {u't', u'\t', true},   {u'v', u'\v', true}, {u'"', u'"', true},
    {u'\\', u'\\', true}, {u'\'', u'\'', false}, {u'?', u'?', false},
};

Entry ambiguous(const char *why)
{
    // The line number stays 0 here; entry() fills it in, as the readers see only the value.
    return Entry{0, std::nullopt, QString::fromUtf8(why)};
}

Entry readable(QString value)
{
    return Entry{0, std::move(value), QString()};
}

std::optional<int> digitValue(QChar c, int base)
{
    const char16_t u = c.unicode();
    int digit = -1;
    if (u >= u'0' && u <= u'9')
        digit = u - u'0';
    else if (u >= u'a' && u <= u'f')
        digit = u - u'a' + 10;
    else if (u >= u'A' && u <= u'F')
        digit = u - u'A' + 10;
    // An 8 or 9 is no digit in base 8, and so ends a run of octal digits.
    if (digit < 0 || digit >= base)
        return std::nullopt;
    return digit;
}

// The text after the opening quote, read by the INI rules.
Entry readQuoted(QStringView text)
{
    QString value;
    qsizetype i = 0;
    for (;;) {
        if (i >= text.size())
            return ambiguous("引号没有闭合");
        const QChar c = text.at(i++);
        if (c == u'"')
            break;
        if (c != u'\\') {
            value += c;
            continue;
        }
        if (i >= text.size())
            return ambiguous("引号没有闭合");
        const char16_t escape = text.at(i++).unicode();
        if (const auto named = std::ranges::find(namedEscapes, escape, &NamedEscape::letter);
            named != std::end(namedEscapes)) {
            value += QChar(named->character);
            continue;
        }
        // \x and hex digits, or octal digits: as many as follow.
        const int base = escape == u'x' ? 16 : 8;
        // An octal escape has no letter in front, so the character just taken is its first digit
        // and is read again: \101 gives 1, 8, then 65, "A". An unknown letter such as \q also
        // steps back, finds no digit and is refused below.
        if (base == 8)
            --i;
        char32_t code = 0;
        qsizetype digits = 0;
        while (i < text.size()) {
            const std::optional<int> digit = digitValue(text.at(i), base);
            if (!digit)
                break;
            code = code * base + char32_t(*digit);
            // Tested after every digit, so the code is at most 0xFFFF before the next
            // multiplication and cannot overflow, however many digits follow.
            if (code > 0xFFFF)
                return ambiguous("含有超出 INI 文件定义的转义");
            ++digits;
            ++i;
        }
        if (digits == 0)
            return ambiguous("含有 INI 文件未定义的转义");
        value += QChar(char16_t(code));
    }
    // Only blanks and a ";" comment may follow the closing quote. A list such as "a", "b" is
    // therefore reported, not cut down to its first item.
    const QStringView after = withoutLeadingBlanks(text.sliced(i));
    if (!after.isEmpty() && !after.startsWith(u';'))
        return ambiguous("闭合引号后还有文字");
    // A doubled "@" stands for one: "@@home" is read as "@home". This test comes first, so
    // "@@f(x)" is the plain text "@f(x)" and not taken for an encoded value.
    if (value.startsWith(QLatin1String("@@")))
        value.remove(0, 1);
    else if (value.startsWith(u'@') && value.endsWith(u')'))
        return ambiguous("形如编码后的值 @Type(...)");
    return readable(std::move(value));
}

Entry readUnquoted(QStringView text)
{
    if (!text.isEmpty() && (isBlank(text.front()) || isBlank(text.back())))
        return ambiguous("以空白开头或结尾");
    // A single backslash before another character is plain text, so C:\temp is read as it stands;
    // only these two pairs could also be meant as escapes.
    if (text.contains(u"\\\\") || text.contains(u"\\\""))
        return ambiguous("含有可能是转义的 \\\\ 或 \\\"");
    if (text.startsWith(u"@@"))
        return ambiguous("以可能代表 @ 的 @@ 开头");
    if (text.contains(u" ;") || text.contains(u"\t;"))
        return ambiguous("; 前有空白, 可能是注释的开始");
    return readable(text.toString());
}

bool isHexDigit(QChar c)
{
    return digitValue(c, 16).has_value();
}

QString hexEscape(char16_t c)
{
    // Written without leading zeros, so its length varies and a hex digit right after it would be
    // read as part of it; see encodeValue.
    return QStringLiteral("\\x") + QString::number(int(c), 16);
}

// Left unquoted, this reads as itself both here and in QSettings.
bool isPlain(const QString &value)
{
    if (value.isEmpty())
        return true;
    if (isBlank(value.front()) || isBlank(value.back()) || value.front() == u'@')
        return false;
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        // A comma would read as itself here, but QSettings splits an unquoted value into a list at
        // it.
        if (u == u'\\' || u == u'"' || u == u';' || u == u',' || u < 0x20 || u == 0x7F)
            return false;
    }
    return true;
}

// Where a key lives: "Group/name" is name under [Group], as QSettings names
// it; a key without "/" is in General.
struct KeyPath
{
    QString header;
    QString name;
    bool general;
};

KeyPath keyPath(const QString &key)
{
    // Only the first slash divides: "A/B/c" is the name "B/c" under [A].
    const qsizetype slash = key.indexOf(u'/');
    if (slash < 0)
        return KeyPath{generalHeader, key, true};
    return KeyPath{u'[' + key.first(slash) + u']', key.sliced(slash + 1), false};
}

} // namespace

std::optional<QString> decode(const QByteArray &bytes)
{
    // Stateless makes a character cut off at the end of the bytes an error; otherwise the decoder
    // would hold it back, waiting for more input.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isWellFormed(const QString &text)
{
    for (const QString &line : linesOf(text)) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || isComment(trimmed) || isSectionHeader(trimmed))
            continue;
        const std::optional<EntryLine> entry = entryLine(line);
        if (!entry)
            return false;
        // Trimmed first, so a backslash with nothing but blanks after it also counts as the last
        // character. Ambiguous values and repeated keys pass this check; entry() reports those.
        const QStringView value = QStringView(line).sliced(entry->equals + 1).trimmed();
        if (!isWellFormedValue(value, isQuoted(value)))
            return false;
    }
    return true;
}

std::optional<Entry> entry(const QString &text, const QString &key)
{
    const KeyPath path = keyPath(key);
    std::optional<Entry> found;
    // Lines before the first header belong to General, so a key without a group is sought there as
    // well as under [General].
    bool inSection = path.general;
    const QStringList lines = linesOf(text);
    for (qsizetype i = 0; i < lines.size(); ++i) {
        const QString &line = lines.at(i);
        const QString trimmed = line.trimmed();
        if (isSectionHeader(trimmed)) {
            inSection = trimmed == path.header;
            continue;
        }
        const std::optional<EntryLine> entry = inSection ? entryLine(line) : std::nullopt;
        if (!entry || entry->key != path.name)
            continue;
        // A second line makes the key ambiguous even if both values are equal. The line number
        // remains that of the first.
        if (found) {
            found->value.reset();
            found->ambiguity = QStringLiteral("它出现在多行中");
            continue;
        }
        const QStringView value = valueText(line, entry->equals);
        found = isQuoted(value) ? readQuoted(withoutLeadingBlanks(value).sliced(1)) : readUnquoted(value);
        found->line = int(i + 1);
    }
    return found;
}

QString encodeValue(const QString &value)
{
    if (isPlain(value))
        return value;
    QString text = QStringLiteral("\"");
    // Doubled because readQuoted takes one "@" away again.
    if (value.startsWith(u'@'))
        text += u'@';
    bool afterHexEscape = false;
    for (const QChar c : value) {
        const char16_t u = c.unicode();
        // A hex escape takes every hex digit after it: one that follows is
        // escaped too.
        if (afterHexEscape && isHexDigit(c)) {
            // U+0001 followed by "f" becomes \x1\x66, as \x1f would be read as U+001F. The flag
            // stays set, since this is a hex escape too.
            text += hexEscape(u);
            continue;
        }
        afterHexEscape = false;
        const auto named = std::ranges::find(namedEscapes, u, &NamedEscape::character);
        if (named != std::end(namedEscapes) && named->written) {
            text += u'\\';
            text += QChar(named->letter);
        } else if (u < 0x20 || u == 0x7F) {
            text += hexEscape(u);
            afterHexEscape = true;
        } else {
            text += c;
        }
    }
    return text + u'"';
}

QString withEntry(const QString &text, const QString &key, const std::optional<QString> &value)
{
    const KeyPath path = keyPath(key);
    // One "\r\n" anywhere decides for the whole text, so mixed line ends come out uniform.
    const QString lineEnd =
        text.contains(QLatin1String("\r\n")) ? QStringLiteral("\r\n") : QStringLiteral("\n");
    QStringList lines = linesOf(text);
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast(); // the end of the last line
    const QString entry = value ? path.name + u'=' + encodeValue(*value) : QString();

    bool inSection = path.general;
    bool anyHeader = false;
    bool written = false;
    qsizetype insertAt = -1; // after the section's last entry, or its header
    for (qsizetype i = 0; i < lines.size();) {
        const QString trimmed = lines.at(i).trimmed();
        if (isSectionHeader(trimmed)) {
            anyHeader = true;
            inSection = trimmed == path.header;
            // Only the first matching header sets the place; after that, entries of the section
            // move it on. Comments and blank lines do not, so a new entry goes in before those
            // that trail the section.
            if (inSection && insertAt < 0)
                insertAt = i + 1;
        } else if (const std::optional<EntryLine> line = inSection ? entryLine(lines.at(i)) : std::nullopt) {
            if (line->key == path.name) {
                // The first match takes the new value and later ones are removed: setting k to 3
                // in "k=1", "k=2" leaves just "k=3". Without a value, all matches go.
                if (!value || written) {
                    lines.removeAt(i);
                    // The next line has moved to index i, so i must not advance.
                    continue;
                }
                lines[i] = entry;
                written = true;
            }
            insertAt = i + 1;
        }
        ++i;
    }
    if (value && !written) {
        // Also true when there are no lines at all, so lines.last() below has a line to look at.
        const bool blank =
            std::ranges::all_of(lines, [](const QString &line) { return line.trimmed().isEmpty(); });
        // Without a place in its section, a grouped key gets a new section at the end. A General
        // key may stand bare at the end only if the text has no header; otherwise it would fall
        // into the last group, so [General] goes in front.
        if (insertAt >= 0)
            lines.insert(insertAt, entry);
        else if (blank)
            lines = QStringList{path.header, entry};
        else if (!path.general)
            lines += lines.last().trimmed().isEmpty() ? QStringList{path.header, entry}
                                                      : QStringList{QString(), path.header, entry};
        else if (!anyHeader)
            lines.append(entry);
        else
            lines = QStringList{generalHeader, entry, QString()} + lines;
    }
    // Removing the only line gives an empty text, not a lone line break.
    return lines.isEmpty() ? QString() : lines.join(lineEnd) + lineEnd;
}

} // namespace quorvik::ini
