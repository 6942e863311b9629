// The login request target: fixed parts in place, each user value holding
// only unreserved bytes and %XX, decoding back to the value's UTF-8, and
// QUrl sending the target exactly as composed.
//
// Input: a first byte giving the username's length in UTF-16 code units, then
// code units (two bytes each, little-endian) for the username and the
// password; lone surrogates included.
#include "FuzzCheck.h"

#include "portal/Portal.h"

#include <QStringDecoder>
#include <QUrl>

#include <cstddef>
#include <cstdint>

using namespace quorvik;

namespace {

const QByteArray prefix = "/brevalt/login?callback=bv1003&DDDDD=";
const QByteArray separator = "&upass=";
const QByteArray suffix = "&0MKKey=480917&R1=0&R3=0&R6=0&para=00&v6ip=&v=3196";

bool isUnreserved(char c)
{
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.'
        || c == '_' || c == '~';
}

int upperHexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Decodes an encoded value, checking its form as it goes.
QByteArray decodeChecked(const QByteArray &encoded)
{
    QByteArray out;
    for (qsizetype i = 0; i < encoded.size(); ++i) {
        if (encoded[i] != '%') {
            FUZZ_CHECK(isUnreserved(encoded[i]));
            out += encoded[i];
            continue;
        }
        FUZZ_CHECK(i + 2 < encoded.size());
        const int high = upperHexValue(encoded[i + 1]);
        const int low = upperHexValue(encoded[i + 2]);
        FUZZ_CHECK(high >= 0 && low >= 0);
        const char byte = char(high * 16 + low);
        FUZZ_CHECK(!isUnreserved(byte)); // unreserved bytes are never escaped
        out += byte;
        i += 2;
    }
    return out;
}

void checkValue(const QByteArray &encoded, const QString &value)
{
    FUZZ_CHECK(encoded == portal::encodeQueryValue(value));
    const QByteArray decoded = decodeChecked(encoded);
    FUZZ_CHECK(decoded == value.toUtf8());
    if (value.isValidUtf16()) {
        // Keeps a leading U+FEFF, which QString::fromUtf8 would drop.
        QStringDecoder utf8(QStringConverter::Utf8, QStringConverter::Flag::ConvertInitialBom);
        const QString back = utf8.decode(decoded);
        FUZZ_CHECK(!utf8.hasError() && back == value);
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    QString units;
    for (size_t i = 1; i + 1 < size; i += 2)
        units.append(QChar(char16_t(data[i] | (data[i + 1] << 8))));
    const qsizetype userLength = qMin<qsizetype>(data[0], units.size());
    const QString username = units.left(userLength);
    const QString password = units.mid(userLength);

    const QByteArray target = portal::loginTarget(username, password);
    FUZZ_CHECK(target.startsWith(prefix) && target.endsWith(suffix));
    const QByteArray values = target.sliced(prefix.size(), target.size() - prefix.size() - suffix.size());
    const qsizetype at = values.indexOf(separator);
    FUZZ_CHECK(at >= 0 && values.indexOf(separator, at + 1) < 0);
    checkValue(values.left(at), username);
    checkValue(values.mid(at + separator.size()), password);

    const QUrl url = QUrl::fromEncoded("http://127.0.0.1:9" + target, QUrl::StrictMode);
    FUZZ_CHECK(url.isValid());
    FUZZ_CHECK(url.toEncoded(QUrl::RemoveScheme | QUrl::RemoveAuthority) == target);
    return 0;
}
