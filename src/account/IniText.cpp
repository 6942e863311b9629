#include "account/IniText.h"

#include <QRegularExpression>
#include <QStringDecoder>
#include <QStringList>

namespace quorvik::ini {

namespace {

QStringList linesOf(const QString &text)
{
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\r|\n"));
    return text.split(lineBreak);
}

bool isComment(const QString &trimmed)
{
    return trimmed.startsWith(u';') || trimmed.startsWith(u'#');
}

bool isSectionHeader(const QString &trimmed)
{
    return trimmed.startsWith(u'[') && trimmed.endsWith(u']');
}

// Quotes balance when every unescaped '"' has its partner; a backslash as the
// last character would join the next line to this one.
bool isWellFormedValue(const QString &value)
{
    bool quoted = false;
    for (qsizetype i = 0; i < value.size(); ++i) {
        if (value.at(i) == u'\\') {
            if (i + 1 == value.size())
                return false;
            ++i;
        } else if (value.at(i) == u'"') {
            quoted = !quoted;
        }
    }
    return !quoted;
}

} // namespace

std::optional<QString> decode(const QByteArray &bytes)
{
    QStringDecoder decoder(QStringConverter::Utf8, QStringConverter::Flag::Stateless);
    QString text = decoder.decode(bytes);
    if (decoder.hasError())
        return std::nullopt;
    return text;
}

bool isWellFormed(const QString &text)
{
    for (const QString &line : linesOf(text)) {
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || isComment(trimmed) || isSectionHeader(trimmed))
            continue;
        const qsizetype equals = trimmed.indexOf(u'=');
        if (equals <= 0 || trimmed.first(equals).trimmed().isEmpty())
            return false;
        if (!isWellFormedValue(trimmed.mid(equals + 1)))
            return false;
    }
    return true;
}

std::optional<QString> rawGeneralValue(const QString &text, const QString &key)
{
    std::optional<QString> found;
    bool inGeneral = true;
    for (const QString &line : linesOf(text)) {
        const QString trimmed = line.trimmed();
        if (isSectionHeader(trimmed)) {
            inGeneral = trimmed == QLatin1String("[General]");
            continue;
        }
        if (!inGeneral || isComment(trimmed))
            continue;
        const qsizetype equals = trimmed.indexOf(u'=');
        if (equals > 0 && trimmed.first(equals).trimmed() == key)
            found = trimmed.mid(equals + 1).trimmed();
    }
    return found;
}

} // namespace quorvik::ini
