#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

// The text of the preference file, read and written without QSettings.
// QSettings reads almost anything without complaint (a stray line is skipped,
// an unclosed quote swallows the lines after it) and applies its escapes to
// every value, so a hand-written "password=abc;def" would read as "abc". Here
// a value is taken as written unless it is in double quotes, and a value that
// could mean more than one text is not read at all.
namespace quorvik::ini {

// The file's text, or nullopt when its bytes are not valid UTF-8. A leading
// byte-order mark is dropped.
std::optional<QString> decode(const QByteArray &bytes);

// True when every line is blank, a comment (";" or "#"), a "[section]" or a
// "key=value" with a non-empty key, a quoted value closes its quotes, and no
// value ends in a backslash (which INI readers take for a line continuation).
bool isWellFormed(const QString &text);

// How the value of an entry reads.
//
// A value in double quotes follows the INI rules: the escapes \\ \" \' \?
// \a \b \f \n \r \t \v, \x with hex digits and \ with octal digits, nothing
// but blanks or a ";" comment after the closing quote, and a leading "@@"
// standing for "@".
//
// Any other value is the text after "=" exactly as written. When "=" has a
// blank on its left, one blank on its right is spacing ("key = value").
// Such a value is ambiguous, and not read, when it
// - starts or ends with a blank (spacing or part of the value?),
// - holds \\ or \" (earlier versions wrote a backslash and a quote that way),
// - starts with "@@" (earlier versions wrote a leading "@" that way),
// - has a blank before a ";" (a comment, in most INI readers).
struct Entry
{
    int line = 0;                 // 1-based
    std::optional<QString> value; // nullopt when the text is ambiguous
    QString ambiguity;            // why, in a few words that never quote the value
};

// Keys are named as QSettings names them: "Group/name" is the entry "name"
// under "[Group]"; a key without "/" is in the General section (lines before
// any section header, or under "[General]").

// The entry for key; nullopt when there is none. A key given on more than
// one line of its section is ambiguous.
std::optional<Entry> entry(const QString &text, const QString &key);

// The text to write after "key=" so that entry() reads value back, and
// QSettings reads it the same: the value as it is when that is unambiguous to
// both, otherwise in double quotes with escapes.
QString encodeValue(const QString &value);

// The text with key's entry set to value, or removed when value is nullopt.
// A changed entry keeps its place; a new one goes after its section's last
// entry, and a section that is not there yet is added at the end (General:
// at the start). Every other line stays as it was.
QString withEntry(const QString &text, const QString &key, const std::optional<QString> &value);

} // namespace quorvik::ini
