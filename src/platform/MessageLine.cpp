#include "MessageLine.h"

#include "base/Error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

#include <charconv>
#include <iterator>

namespace quorvik::messageLine {

namespace {

const char hex[] = "0123456789abcdef";

bool needsEscape(unsigned char byte)
{
    return byte < 0x20 || byte == '"' || byte == '\\';
}

// One byte that needsEscape(), escaped as JSON writes it; gives the end.
char *writeEscaped(char *write, unsigned char byte)
{
    const auto put = [&write](const char *text) {
        while (*text)
            *write++ = *text++;
    };
    switch (byte) {
    case '"':
        put("\\\"");
        break;
    case '\\':
        put("\\\\");
        break;
    case '\b':
        put("\\b");
        break;
    case '\f':
        put("\\f");
        break;
    case '\n':
        put("\\n");
        break;
    case '\r':
        put("\\r");
        break;
    case '\t':
        put("\\t");
        break;
    default:
        put("\\u00");
        *write++ = hex[byte >> 4];
        *write++ = hex[byte & 0xf];
    }
    return write;
}

// Appends `text` as a JSON string literal, quotes included, in UTF-8, as Qt's
// JSON writer writes it (an unpaired surrogate as a \u escape), straight from
// UTF-16: every message carries several short texts.
void appendString(QByteArray &out, const QString &text)
{
    const qsizetype start = out.size();
    // At most six bytes for each code unit (an escape).
    out.resize(start + 6 * text.size() + 2);
    char *write = out.data() + start;
    *write++ = '"';
    const auto *next = reinterpret_cast<const char16_t *>(text.constData());
    const char16_t *const end = next + text.size();
    while (next != end) {
        const char16_t unit = *next++;
        if (unit < 0x80) {
            const auto byte = static_cast<unsigned char>(unit);
            if (needsEscape(byte))
                write = writeEscaped(write, byte);
            else
                *write++ = char(byte);
        } else if (unit < 0x800) {
            *write++ = char(0xc0 | (unit >> 6));
            *write++ = char(0x80 | (unit & 0x3f));
        } else if (!QChar::isSurrogate(unit)) {
            *write++ = char(0xe0 | (unit >> 12));
            *write++ = char(0x80 | ((unit >> 6) & 0x3f));
            *write++ = char(0x80 | (unit & 0x3f));
        } else if (QChar::isHighSurrogate(unit) && next != end && QChar::isLowSurrogate(*next)) {
            const char32_t point = QChar::surrogateToUcs4(unit, *next++);
            *write++ = char(0xf0 | (point >> 18));
            *write++ = char(0x80 | ((point >> 12) & 0x3f));
            *write++ = char(0x80 | ((point >> 6) & 0x3f));
            *write++ = char(0x80 | (point & 0x3f));
        } else {
            *write++ = '\\';
            *write++ = 'u';
            for (int shift = 12; shift >= 0; shift -= 4)
                *write++ = hex[(unit >> shift) & 0xf];
        }
    }
    *write++ = '"';
    out.truncate(write - out.constData());
}

void appendValue(QByteArray &out, const QJsonValue &value)
{
    if (value.isString()) {
        appendString(out, value.toString());
        return;
    }
    if (value.isUndefined()) {
        out += "null";
        return;
    }
    // Whole numbers (the counters) as QJsonDocument writes them, without it.
    if (value.isDouble() && value.toVariant().typeId() == QMetaType::LongLong) {
        char digits[24];
        const auto written = std::to_chars(std::begin(digits), std::end(digits), value.toInteger());
        out.append(digits, written.ptr - digits);
        return;
    }
    // QJsonDocument writes only arrays and objects: write the value as the one
    // element of an array and take the brackets off.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    out += QByteArrayView(array).sliced(1, array.size() - 2);
}

} // namespace

QByteArray encodeString(const QString &text)
{
    QByteArray out;
    appendString(out, text); // sizes the buffer itself
    return out;
}

QByteArray encode(const QString &method, const MessageArgs &args)
{
    QByteArray line;
    line.reserve(256);
    line += "{\"method\":";
    appendString(line, method);
    line += ",\"args\":{";
    bool first = true;
    for (const auto &[key, value] : args) {
        if (!first)
            line += ',';
        first = false;
        appendString(line, key);
        line += ':';
        appendValue(line, value);
    }
    line += "}}\n";
    return line;
}

IncomingMessage decode(QByteArrayView line)
{
    QJsonParseError parseError;
    const QJsonDocument document = QJsonDocument::fromJson(line.toByteArray(), &parseError);
    if (parseError.error != QJsonParseError::NoError)
        throw Error(QStringLiteral("消息行不是有效的 JSON"));
    if (!document.isObject())
        throw Error(QStringLiteral("消息行不是 JSON 对象"));
    const QJsonObject object = document.object();
    const QJsonValue method = object.value(QLatin1String("method"));
    if (!method.isString())
        throw Error(QStringLiteral("消息行没有方法名"));
    return {method.toString(), object.value(QLatin1String("args"))};
}

} // namespace quorvik::messageLine
