#include "MessageLine.h"

#include "base/Error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace quorvik::messageLine {

namespace {

const char hex[] = "0123456789abcdef";

bool needsEscape(unsigned char byte)
{
    return byte < 0x20 || byte == '"' || byte == '\\';
}

// One byte that needsEscape(), escaped as JSON writes it.
void appendEscaped(QByteArray &out, unsigned char byte)
{
    switch (byte) {
    case '"':
        out += "\\\"";
        break;
    case '\\':
        out += "\\\\";
        break;
    case '\b':
        out += "\\b";
        break;
    case '\f':
        out += "\\f";
        break;
    case '\n':
        out += "\\n";
        break;
    case '\r':
        out += "\\r";
        break;
    case '\t':
        out += "\\t";
        break;
    default:
        out += "\\u00";
        out += hex[byte >> 4];
        out += hex[byte & 0xf];
    }
}

// Appends `text` as a JSON string literal, quotes included, in UTF-8. Runs of
// bytes that need no escape are copied whole.
void appendString(QByteArray &out, const QString &text)
{
    const QByteArray utf8 = text.toUtf8();
    out += '"';
    const char *run = utf8.constBegin();
    for (const char *next = run; next != utf8.constEnd(); ++next) {
        const auto byte = static_cast<unsigned char>(*next);
        if (!needsEscape(byte))
            continue;
        out.append(run, next - run);
        appendEscaped(out, byte);
        run = next + 1;
    }
    out.append(run, utf8.constEnd() - run);
    out += '"';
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
        out += QByteArray::number(value.toInteger());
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
    out.reserve(text.size() + 2);
    appendString(out, text);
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
        throw Error(QStringLiteral("a message line is not valid JSON"));
    if (!document.isObject())
        throw Error(QStringLiteral("a message line is not a JSON object"));
    const QJsonObject object = document.object();
    const QJsonValue method = object.value(QLatin1String("method"));
    if (!method.isString())
        throw Error(QStringLiteral("a message line has no method name"));
    return {method.toString(), object.value(QLatin1String("args"))};
}

} // namespace quorvik::messageLine
