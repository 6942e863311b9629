#pragma once

#include "platform/ServiceHandle.h"

#include <QByteArray>
#include <QByteArrayView>

// Messages between a background service and its controller travel as one JSON
// object per line: {"method":"<name>","args":{...}}.
namespace quorvik::messageLine {

struct IncomingMessage
{
    QString method;
    QJsonValue args; // undefined when the line has no "args"
};

// The line for an outgoing message, arguments in their given order, ending in
// a newline.
QByteArray encode(const QString &method, const MessageArgs &args);

// A JSON string literal, quotes included, in UTF-8.
QByteArray encodeString(const QString &text);

// Reads one incoming line (without its newline). Throws Error unless the line
// is a JSON object with a string "method".
IncomingMessage decode(QByteArrayView line);

} // namespace quorvik::messageLine
