// Body decoding against an independent oracle: strict UTF-8 accepts exactly
// the well-formed byte sequences and never yields a lone surrogate, US-ASCII
// exactly the 7-bit ones, Latin-1 maps every byte to itself.
//
// Input: a first byte whose low bit says whether a Content-Type follows; the
// Content-Type runs to the first newline, the body is the rest.
#include "FuzzCheck.h"

#include "net/BodyDecoding.h"
#include "base/Error.h"
#include "base/WhiteSpace.h"

#include <cstddef>
#include <cstdint>

using namespace quorvik;
using namespace quorvik::net;

namespace {

// Well-formed UTF-8 (Unicode 15, table 3-7): no overlong forms, no
// surrogates, nothing above U+10FFFF, no truncated sequence.
bool isWellFormedUtf8(const QByteArray &bytes)
{
    const auto *p = reinterpret_cast<const unsigned char *>(bytes.constData());
    const qsizetype n = bytes.size();
    for (qsizetype i = 0; i < n;) {
        const unsigned char b = p[i];
        int length = 0;
        unsigned char low = 0x80, high = 0xBF;
        if (b < 0x80) {
            ++i;
            continue;
        } else if (b >= 0xC2 && b <= 0xDF) {
            length = 2;
        } else if (b >= 0xE0 && b <= 0xEF) {
            length = 3;
            if (b == 0xE0)
                low = 0xA0;
            if (b == 0xED)
                high = 0x9F;
        } else if (b >= 0xF0 && b <= 0xF4) {
            length = 4;
            if (b == 0xF0)
                low = 0x90;
            if (b == 0xF4)
                high = 0x8F;
        } else {
            return false;
        }
        if (i + length > n)
            return false;
        if (p[i + 1] < low || p[i + 1] > high)
            return false;
        for (int k = 2; k < length; ++k)
            if (p[i + k] < 0x80 || p[i + k] > 0xBF)
                return false;
        i += length;
    }
    return true;
}

bool isAscii(const QByteArray &bytes)
{
    for (const char c : bytes)
        if (uchar(c) > 0x7F)
            return false;
    return true;
}

void checkTrimmed(const QString &text)
{
    const QString trimmed = trimWhiteSpace(text);
    FUZZ_CHECK(text.contains(trimmed));
    FUZZ_CHECK(trimWhiteSpace(trimmed) == trimmed);
    if (!trimmed.isEmpty()) {
        FUZZ_CHECK(!isWhiteSpace(trimmed.front().unicode()));
        FUZZ_CHECK(!isWhiteSpace(trimmed.back().unicode()));
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    const QByteArray input(reinterpret_cast<const char *>(data + 1), qsizetype(size - 1));
    std::optional<QByteArray> contentType;
    QByteArray body = input;
    if (data[0] & 1) {
        const qsizetype newline = input.indexOf('\n');
        contentType = newline < 0 ? input : input.left(newline);
        body = newline < 0 ? QByteArray() : input.mid(newline + 1);
    }

    Charset charset;
    try {
        charset = charsetFor(contentType);
    } catch (const Error &) {
        FUZZ_CHECK(contentType && !parseMediaType(*contentType));
        return 0;
    }

    std::optional<QString> text;
    try {
        text = decodeBody(contentType, body);
    } catch (const Error &) {
    }
    switch (charset) {
    case Charset::Utf8:
        FUZZ_CHECK(text.has_value() == isWellFormedUtf8(body));
        if (text) {
            FUZZ_CHECK(text->isValidUtf16());
            FUZZ_CHECK(text->toUtf8() == body);
        }
        break;
    case Charset::UsAscii:
        FUZZ_CHECK(text.has_value() == isAscii(body));
        if (text)
            FUZZ_CHECK(text->toLatin1() == body);
        break;
    case Charset::Latin1:
        FUZZ_CHECK(text && text->size() == body.size());
        for (qsizetype i = 0; i < body.size(); ++i)
            FUZZ_CHECK(text->at(i).unicode() == uchar(body[i]));
        break;
    }
    if (text)
        checkTrimmed(*text);
    return 0;
}
