// Content-Type values: whatever parses is well formed, writes back in a
// canonical form that parses to the same value, and picks a charset without
// failing.
#include "FuzzCheck.h"

#include "net/BodyDecoding.h"
#include "base/Error.h"

#include <cstddef>
#include <cstdint>

using namespace quorvik;
using namespace quorvik::net;

namespace {

// Uppercase letters fail here, so the checks on type, subtype and parameter names also require the
// parser to have lowercased them.
bool isLowerToken(const QByteArray &text)
{
    if (text.isEmpty())
        return false;
    for (const char c : text) {
        const bool ok =
            (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || QByteArrayView("!#$%&'*+-.^_`|~").contains(c);
        if (!ok)
            return false;
    }
    return true;
}

QByteArray quoted(const QByteArray &value)
{
    QByteArray out = "\"";
    for (const char c : value) {
        // Only these two characters need a backslash inside quotes: a"b is written as "a\"b".
        if (c == '"' || c == '\\')
            out += '\\';
        out += c;
    }
    return out + '"';
}

// Compares by position, so the round trip must keep the order of parameters as well as their exact
// values.
bool sameParameters(const MediaType &a, const MediaType &b)
{
    if (a.parameters.size() != b.parameters.size())
        return false;
    for (qsizetype i = 0; i < a.parameters.size(); ++i)
        if (a.parameters[i].name != b.parameters[i].name || a.parameters[i].value != b.parameters[i].value)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const QByteArray input(reinterpret_cast<const char *>(data), qsizetype(size));
    const std::optional<MediaType> media = parseMediaType(input);

    bool charsetFailed = false;
    try {
        charsetFor(input);
    } catch (const Error &) {
        charsetFailed = true;
    }
    // Both functions must agree on what is malformed. A well-formed value with an unfamiliar
    // charset must therefore not make charsetFor() throw.
    FUZZ_CHECK(charsetFailed == !media);
    if (!media)
        return 0;

    // Control characters other than a tab never make it through.
    for (const char c : input)
        FUZZ_CHECK(c == '\t' || !(uchar(c) < 0x20 || uchar(c) == 0x7F));

    FUZZ_CHECK(isLowerToken(media->type));
    FUZZ_CHECK(isLowerToken(media->subtype));
    // Parameter values are quoted even if they came in bare, so text/html;charset=utf-8 becomes
    // text/html; charset="utf-8". This also exercises the parser's quoted form.
    QByteArray canonical = media->type + '/' + media->subtype;
    for (const MediaType::Parameter &parameter : media->parameters) {
        FUZZ_CHECK(isLowerToken(parameter.name));
        canonical += "; " + parameter.name + '=' + quoted(parameter.value);
    }
    const std::optional<MediaType> again = parseMediaType(canonical);
    // Checked on its own first, because the next checks dereference the result.
    FUZZ_CHECK(again);
    FUZZ_CHECK(again->type == media->type && again->subtype == media->subtype);
    FUZZ_CHECK(sameParameters(*again, *media));
    return 0;
}
