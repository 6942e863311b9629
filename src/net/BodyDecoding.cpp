/*
 * Turns the bytes of an HTTP body into text as its Content-Type asks. decodeBody() gets the
 * charset from charsetFor(), which reads the header through parseMediaType() and its Scanner, and
 * hands it to decode() with the body. A missing header skips the parsing, while a malformed one
 * throws before the body is looked at. Both kinds of failure, header and body, are thrown as
 * ErrorKind::UnreadableReply.
 */
#include "net/BodyDecoding.h"

#include "base/Error.h"

#include <QStringDecoder>

#include <array>

namespace quorvik::net {

namespace {

bool isTokenChar(char c)
{
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
        return true;
    return QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
}

bool isQuotedTextChar(uchar c)
{
    // Leaves out 0x22, the quote, and 0x5C, the backslash, which quotedString() handles before it
    // asks here. Control characters other than tab are refused.
    return c == '\t' || c == ' ' || c == 0x21 || (c >= 0x23 && c <= 0x5B) || (c >= 0x5D && c <= 0x7E)
        || c >= 0x80;
}

bool isEscapableChar(uchar c)
{
    return c == '\t' || c == ' ' || (c >= 0x21 && c <= 0x7E) || c >= 0x80;
}

// A cursor over a header value; every read returns false when nothing fits.
class Scanner
{
public:
    explicit Scanner(QByteArrayView text) : m_text(text) { }

    bool atEnd() const { return m_pos == m_text.size(); }

    void skipWhiteSpace()
    {
        while (!atEnd() && (m_text[m_pos] == ' ' || m_text[m_pos] == '\t'))
            ++m_pos;
    }

    bool take(char c)
    {
        if (atEnd() || m_text[m_pos] != c)
            return false;
        ++m_pos;
        return true;
    }

    bool token(QByteArray &out)
    {
        const qsizetype start = m_pos;
        while (!atEnd() && isTokenChar(m_text[m_pos]))
            ++m_pos;
        // Written even when nothing matched: out is then empty and the position has not moved, so
        // another read can be tried at the same place.
        out = m_text.sliced(start, m_pos - start).toByteArray();
        return m_pos > start;
    }

    bool quotedString(QByteArray &out)
    {
        if (!take('"'))
            return false;
        out.clear();
        while (!atEnd()) {
            // Steps past the character before judging it, so a failed read leaves the position
            // inside the string and the caller has to give up.
            const uchar c = uchar(m_text[m_pos++]);
            if (c == '"')
                return true;
            if (c == '\\') {
                // The backslash is dropped and the character after it kept as it is, so "a\"b"
                // yields a"b and the escaped quote does not end the string.
                if (atEnd() || !isEscapableChar(uchar(m_text[m_pos])))
                    return false;
                out.append(m_text[m_pos++]);
            } else if (isQuotedTextChar(c)) {
                out.append(char(c));
            } else {
                return false;
            }
        }
        return false; // no closing quote
    }

private:
    QByteArrayView m_text;
    qsizetype m_pos = 0;
};

struct CharsetName
{
    const char *name;
    Charset charset;
};

// IANA names and registered aliases, plus "ascii". Matched without regard to
// case; nothing looser, so "utf8" is not UTF-8.
constexpr std::array charsetNames{
    CharsetName{"UTF-8", Charset::Utf8},
    CharsetName{"csUTF8", Charset::Utf8},
    CharsetName{"ISO-8859-1", Charset::Latin1},
    CharsetName{"ISO_8859-1:1987", Charset::Latin1},
    CharsetName{"iso-ir-100", Charset::Latin1},
    CharsetName{"ISO_8859-1", Charset::Latin1},
    CharsetName{"latin1", Charset::Latin1},
    CharsetName{"l1", Charset::Latin1},
    CharsetName{"IBM819", Charset::Latin1},
    CharsetName{"CP819", Charset::Latin1},
    CharsetName{"csISOLatin1", Charset::Latin1},
    CharsetName{"US-ASCII", Charset::UsAscii},
    CharsetName{"iso-ir-6", Charset::UsAscii},
    CharsetName{"ANSI_X3.4-1968", Charset::UsAscii},
    CharsetName{"ANSI_X3.4-1986", Charset::UsAscii},
    CharsetName{"ISO_646.irv:1991", Charset::UsAscii},
    CharsetName{"ISO646-US", Charset::UsAscii},
    CharsetName{"us", Charset::UsAscii},
    CharsetName{"IBM367", Charset::UsAscii},
    CharsetName{"cp367", Charset::UsAscii},
    CharsetName{"csASCII", Charset::UsAscii},
    CharsetName{"ascii", Charset::UsAscii},
};

Charset charsetNamed(QByteArrayView name)
{
    for (const CharsetName &entry : charsetNames)
        if (name.compare(QByteArrayView(entry.name), Qt::CaseInsensitive) == 0)
            return entry.charset;
    // A name not in the table is no error: gb2312, say, is decoded as Latin-1.
    return Charset::Latin1;
}

} // namespace

std::optional<QByteArray> MediaType::parameter(QByteArrayView name) const
{
    // The first match wins when a parameter is given twice.
    for (const Parameter &p : parameters)
        if (p.name.compare(name, Qt::CaseInsensitive) == 0)
            return p.value;
    return std::nullopt;
}

std::optional<MediaType> parseMediaType(QByteArrayView value)
{
    Scanner in(value);
    MediaType media;
    in.skipWhiteSpace();
    if (!in.token(media.type) || !in.take('/') || !in.token(media.subtype))
        return std::nullopt;
    media.type = media.type.toLower();
    media.subtype = media.subtype.toLower();
    in.skipWhiteSpace();
    // White space has been skipped whenever this is tested, so what is left must begin with a
    // semicolon. One at the very end fails the parse, as a name has to follow it, and so does
    // white space around the equals sign.
    while (!in.atEnd()) {
        MediaType::Parameter parameter;
        if (!in.take(';'))
            return std::nullopt;
        in.skipWhiteSpace();
        if (!in.token(parameter.name) || !in.take('='))
            return std::nullopt;
        // A quote is no token character, so token() consumes nothing there and quotedString()
        // starts on it. An empty value passes only in quotes.
        if (!in.token(parameter.value) && !in.quotedString(parameter.value))
            return std::nullopt;
        parameter.name = parameter.name.toLower();
        media.parameters.append(parameter);
        in.skipWhiteSpace();
    }
    return media;
}

Charset charsetFor(const std::optional<QByteArray> &contentType)
{
    if (!contentType)
        return Charset::Latin1;
    const std::optional<MediaType> media = parseMediaType(*contentType);
    if (!media)
        throw Error(ErrorKind::UnreadableReply, QStringLiteral("Content-Type 格式错误"));
    // Comes before the JSON default, so application/json with an unrecognised charset is Latin-1,
    // not UTF-8.
    if (const std::optional<QByteArray> charset = media->parameter("charset"))
        return charsetNamed(*charset);
    if (media->type == "application" && media->subtype == "json")
        return Charset::Utf8;
    return Charset::Latin1;
}

QString decode(const QByteArray &body, Charset charset)
{
    switch (charset) {
    case Charset::Utf8: {
        // Stateless: a sequence cut off at the end counts as an error too.
        QStringDecoder decoder(QStringConverter::Utf8,
                               QStringConverter::Flag::Stateless | QStringConverter::Flag::ConvertInitialBom);
        // decode() returns a lazy object and the conversion runs when it becomes a QString. With
        // auto here, hasError() would be asked before any byte was read. ConvertInitialBom keeps a
        // leading byte order mark in the text as U+FEFF.
        QString text = decoder.decode(body);
        if (decoder.hasError())
            throw Error(ErrorKind::UnreadableReply, QStringLiteral("响应正文不是有效的 UTF-8"));
        return text;
    }
    case Charset::UsAscii:
        // The cast matters where char is signed: a byte such as 0xE9 would be negative there and
        // pass the comparison.
        for (const char byte : body)
            if (uchar(byte) > 127)
                throw Error(ErrorKind::UnreadableReply, QStringLiteral("响应正文不是有效的 US-ASCII"));
        return QString::fromLatin1(body);
    case Charset::Latin1:
        break;
    }
    // Cannot fail, since each byte becomes the character of the same number: 0xE9 gives U+00E9.
    return QString::fromLatin1(body);
}

QString decodeBody(const std::optional<QByteArray> &contentType, const QByteArray &body)
{
    return decode(body, charsetFor(contentType));
}

} // namespace quorvik::net
