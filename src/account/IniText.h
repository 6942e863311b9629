#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// Checks on the raw text of an INI file. QSettings reads almost anything
// without complaint (a stray line is skipped, an unclosed quote swallows the
// lines after it), so the preference store checks the text itself first.
namespace quorvik::ini {

// The file's text, or nullopt when its bytes are not valid UTF-8. A leading
// byte-order mark is dropped.
std::optional<QString> decode(const QByteArray &bytes);

// True when every line is blank, a comment (";" or "#"), a "[section]" or a
// "key=value" with a non-empty key, balanced double quotes and no trailing
// line-continuation backslash.
bool isWellFormed(const QString &text);

// The text after "=" of the last line for key in the General section (lines
// before any section header, or under "[General]"), without surrounding
// blanks and without any unescaping; nullopt when there is no such line.
std::optional<QString> rawGeneralValue(const QString &text, const QString &key);

} // namespace quorvik::ini
