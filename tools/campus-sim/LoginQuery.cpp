/*
 * Checks login queries against one fixed table of parameters and hides the password in targets
 * meant for the log. The parser demands the table's exact names, order and number, while the
 * masking uses just the names, so it also works on queries that the parser refuses.
 */
#include "LoginQuery.h"

#include <QList>
#include <QStringDecoder>

#include <algorithm>
#include <iterator>

namespace quorvik::sim {

namespace {

struct Parameter
{
    const char *name;
    const char *fixedValue; // nullptr: one of the account values
};

// The order of the rows is part of the check, and parseLoginQuery() relies on the user being at
// index 1. A row added or moved here changes both.
constexpr Parameter LoginParameters[] = {
    {"callback", "bv1003"},
    {"DDDDD", nullptr},
    {"upass", nullptr},
    {"0MKKey", "480917"},
    {"R1", "0"},
    {"R3", "0"},
    {"R6", "0"},
    {"para", "00"},
    {"v6ip", ""},
    {"v", "3196"},
};

int hexValue(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Turns "a+b%2B" into "a b+". A cut-off escape such as "%4", a digit that is not hexadecimal, or
// bytes that are not UTF-8 give no result at all.
std::optional<QString> formDecode(QByteArrayView value)
{
    QByteArray bytes;
    for (qsizetype i = 0; i < value.size(); ++i) {
        const char c = value[i];
        if (c == '+') {
            bytes += ' ';
        } else if (c == '%') {
            if (i + 2 >= value.size())
                return std::nullopt;
            const int high = hexValue(value[i + 1]);
            const int low = hexValue(value[i + 2]);
            if (high < 0 || low < 0)
                return std::nullopt;
            bytes += char(high * 16 + low);
            i += 2;
        } else {
            bytes += c;
        }
    }
    // Stateless makes a sequence cut off at the end count as an error, where a stateful decoder
    // would wait for more bytes.
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

} // namespace

std::optional<LoginAccount> parseLoginQuery(const QByteArray &query)
{
    // Splitting comes before decoding, so "%26" inside a value stays part of it, while a raw "&"
    // makes an extra pair and the whole query is refused.
    const QList<QByteArray> pairs = query.split('&');
    if (pairs.size() != qsizetype(std::size(LoginParameters)))
        return std::nullopt;
    LoginAccount account;
    for (qsizetype i = 0; i < pairs.size(); ++i) {
        const Parameter &expected = LoginParameters[i];
        const QByteArray prefix = QByteArray(expected.name) + '=';
        if (!pairs[i].startsWith(prefix))
            return std::nullopt;
        const QByteArrayView value = QByteArrayView(pairs[i]).sliced(prefix.size());
        if (expected.fixedValue) {
            // Fixed values are compared as sent, without decoding: "R1=%30" is refused although it
            // decodes to "0".
            if (value != QByteArrayView(expected.fixedValue))
                return std::nullopt;
            continue;
        }
        const std::optional<QString> decoded = formDecode(value);
        if (!decoded)
            return std::nullopt;
        (i == 1 ? account.user : account.password) = *decoded;
    }
    return account;
}

// For "/x?upass=a&b&R1=0" the pairs are "upass=a", "b" and "R1=0". The first becomes "upass=***",
// the second is skipped as the rest of the password, and the third ends it, giving
// "/x?upass=***&R1=0".
QByteArray maskPassword(const QByteArray &target)
{
    const qsizetype question = target.indexOf('?');
    if (question < 0)
        return target;
    QByteArray masked = target.first(question + 1);
    const QList<QByteArray> pairs = target.sliced(question + 1).split('&');
    bool insidePassword = false;
    bool first = true;
    for (const QByteArray &pair : pairs) {
        // A raw "&" in a password splits it; what follows up to the next
        // parameter of the login is still the password.
        const bool startsKnownParameter =
            std::any_of(std::begin(LoginParameters), std::end(LoginParameters),
                        [&pair](const Parameter &p) { return pair.startsWith(QByteArray(p.name) + '='); });
        if (insidePassword && startsKnownParameter)
            insidePassword = false;
        if (insidePassword)
            continue;
        // The separator is written only before a pair that is kept, so a skipped piece leaves no
        // stray "&" to hint at its presence.
        if (!first)
            masked += '&';
        first = false;
        if (pair.startsWith("upass=")) {
            // 6 is the length of "upass=". An empty password is left as it is, so the log shows
            // that none was sent.
            masked += pair.size() > 6 ? QByteArray("upass=***") : pair;
            insidePassword = true;
        } else {
            masked += pair;
        }
    }
    return masked;
}

} // namespace quorvik::sim
