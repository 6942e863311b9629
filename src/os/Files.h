#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace quorvik::os {

// What a file is, as far as reading it whole goes.
enum class FileKind {
    Regular,
    Folder,
    Fifo,
    CharacterDevice,
    BlockDevice,
    Socket,
    Other,
};

// A file read whole, with a bound, by a call that never waits for a writer:
// it is opened non-blocking (a named pipe without a writer, a terminal or a
// device then neither holds up the open nor the reads) and looked at before a
// byte is read, and only a regular file is read at all.
struct FileContents
{
    enum class Outcome {
        Read,       // `bytes` holds the whole file
        Missing,    // no file at the path (nor at the end of a symbolic link)
        NotRegular, // a folder, a named pipe, a device or a socket: `kind` says which
        TooLarge,   // more than the bound
        Failed,     // it could not be opened or read: `error` is the errno
    };
    Outcome outcome = Outcome::Failed;
    FileKind kind = FileKind::Other;
    int error = 0;
    std::string bytes;
};

// Reads the file at `path` (in the local 8-bit encoding, symbolic links
// followed) when it holds at most `maxBytes` bytes.
FileContents readRegularFile(const std::string &path, std::size_t maxBytes);

// What is at `path` (symbolic links followed); nothing when nothing is
// there, or it cannot be looked at.
std::optional<FileKind> fileKindAt(const std::string &path);

// The names of the entries of `folder` that start with `prefix` (a non-empty
// one: "." and ".." are never among them unless it starts with a dot), in the
// order the folder gives them, of whatever kind; none when the folder cannot
// be read. For a folder looked at often, where a name matters only rarely.
std::vector<std::string> namesStartingWith(const std::string &folder, std::string_view prefix);

// Puts `bytes` at `path` whole, or leaves what was there: they are written to
// a new file beside it (only the owner may read or write it, from its
// creation on) that is then renamed over `path`; a link at `path` is
// replaced, never followed. Not synced to the disk: for runtime files, which
// a crash takes away or leaves stale either way, and which are written often
// (a sync each time would wake the disk for nothing). False, with errno set,
// when it could not; nothing of the attempt is left behind.
bool replaceFile(const std::string &path, std::string_view bytes);

} // namespace quorvik::os
