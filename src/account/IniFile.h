#pragma once

#include <QString>

#include <optional>

// The preference file on disk, read whole without waiting and with a bound.
// Whatever sits at its path, a named pipe, a device or a file that never
// ends, the read neither hangs nor grows without end: anything but a regular
// file of at most maxFileBytes is refused, and a refused file is never
// replaced by a save either.
namespace quorvik::ini {

// Far beyond what the program writes (a few hundred bytes, a few KiB with
// many known networks); a larger file is not ours.
inline constexpr qsizetype maxFileBytes = 1024 * 1024;

// What the file is read for: a refusal says which of the two did not happen.
enum class Purpose { Load, Save };

struct FileText
{
    // The file's text; nullopt when there is no file, or it was refused.
    std::optional<QString> text;
    // Why it was refused, naming the file; empty when it was read or is missing.
    QString failure;
};

// The decoded, well-formed text of the file at path (see IniText.h).
FileText readFile(const QString &path, Purpose purpose);

// The failures of a save, each naming the file.
QString cannotBeWritten(const QString &path);
// The text it would hold is longer than maxFileBytes.
QString wouldBeTooLarge(const QString &path);
// The failure when something other than a regular file is at lockPath: the
// lock would open it to read who holds it, and wait there for ever.
std::optional<QString> oddLockFile(const QString &lockPath);
// Another process held lockPath for longer than `seconds`.
QString lockedByAnother(const QString &path, const QString &lockPath, int seconds);

} // namespace quorvik::ini
