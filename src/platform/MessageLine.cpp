#include "MessageLine.h"

#include "base/Error.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonParseError>

namespace quorvik::messageLine {

namespace {
QByteArray encodeValue(const QJsonValue &value)
{
    if (value.isString())
        return encodeString(value.toString());
    if (value.isUndefined())
        return QByteArrayLiteral("null");
    // QJsonDocument writes only arrays and objects: write the value as the one
    // element of an array and take the brackets off.
    const QByteArray array = QJsonDocument(QJsonArray{value}).toJson(QJsonDocument::Compact);
    return array.mid(1, array.size() - 2);
}
} // namespace

QByteArray encodeString(const QString &text)
{
    static const char hex[] = "0123456789abcdef";
    const QByteArray utf8 = text.toUtf8();
    QByteArray out;
    out.reserve(utf8.size() + 2);
    out += '"';
    for (const char c : utf8) {
        const auto byte = static_cast<unsigned char>(c);
        switch (c) {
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
            if (byte < 0x20) {
                out += "\\u00";
                out += hex[byte >> 4];
                out += hex[byte & 0xf];
            } else {
                out += c;
            }
        }
    }
    out += '"';
    return out;
}

QByteArray encode(const QString &method, const MessageArgs &args)
{
    QByteArray line = "{\"method\":" + encodeString(method) + ",\"args\":{";
    bool first = true;
    for (const auto &[key, value] : args) {
        if (!first)
            line += ',';
        first = false;
        line += encodeString(key) + ':' + encodeValue(value);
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
