#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QList>
#include <QString>
#include <QStringView>

#include <optional>

namespace quorvik::net {

struct MediaType
{
    QByteArray type;    // lower case
    QByteArray subtype; // lower case
    struct Parameter
    {
        QByteArray name;  // lower case
        QByteArray value; // unquoted
    };
    QList<Parameter> parameters;

    std::optional<QByteArray> parameter(QByteArrayView name) const;
};

// Parses a Content-Type value as an HTTP media type (RFC 7231, section 3.1.1.1).
std::optional<MediaType> parseMediaType(QByteArrayView value);

enum class Charset { Utf8, Latin1, UsAscii };

// The charset a body is decoded with, by the Content-Type table:
// a recognised charset parameter decides; application/json without one is
// UTF-8; anything else, and no header at all, is Latin-1.
// Throws Error when the header does not parse.
Charset charsetFor(const std::optional<QByteArray> &contentType);

// Decodes strictly (UTF-8, US-ASCII) or as Latin-1. Throws Error on bad bytes.
QString decode(const QByteArray &body, Charset charset);

QString decodeBody(const std::optional<QByteArray> &contentType, const QByteArray &body);

} // namespace quorvik::net
