/*
 * Reads, lists and replaces files by path. readRegularFile opens first and judges what it opened
 * with fstat; only when opening fails does it ask fileKindAt, which goes by the path. Its early
 * results are built by failed and notRegular. replaceFile writes a temporary file and renames it
 * over the target, and leaves the cause of a failure in errno.
 */
#include "os/Files.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <dirent.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvik::os {

namespace {

FileKind kindOf(mode_t mode)
{
    if (S_ISREG(mode))
        return FileKind::Regular;
    if (S_ISDIR(mode))
        return FileKind::Folder;
    if (S_ISFIFO(mode))
        return FileKind::Fifo;
    if (S_ISCHR(mode))
        return FileKind::CharacterDevice;
    if (S_ISBLK(mode))
        return FileKind::BlockDevice;
    if (S_ISSOCK(mode))
        return FileKind::Socket;
    return FileKind::Other;
}

FileContents failed(int error)
{
    FileContents contents;
    contents.outcome = FileContents::Outcome::Failed;
    contents.error = error;
    return contents;
}

FileContents notRegular(FileKind kind)
{
    FileContents contents;
    contents.outcome = FileContents::Outcome::NotRegular;
    contents.kind = kind;
    return contents;
}

// Closes the descriptor on every way out.
struct Descriptor
{
    int fd;
    ~Descriptor() { ::close(fd); }
};

} // namespace

// The bytes come whole or not at all: a failed read or a file above maxBytes gives its outcome
// without the part read so far. A file of exactly maxBytes is still read.
FileContents readRegularFile(const std::string &path, std::size_t maxBytes)
{
    // O_NONBLOCK: a named pipe opens at once, with or without a writer, and
    // a device that waits for a carrier does not wait; O_NOCTTY: a terminal
    // does not become this process's own.
    int fd = -1;
    do
        fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        // Kept at once, because the stat() in fileKindAt can overwrite errno.
        const int error = errno;
        // ENOTDIR means that a parent in the path is not a folder, so nothing can be there:
        // missing, as with ENOENT.
        if (error == ENOENT || error == ENOTDIR) {
            FileContents contents;
            contents.outcome = FileContents::Outcome::Missing;
            return contents;
        }
        // A socket cannot be opened at all (ENXIO); say what it is.
        if (const std::optional<FileKind> kind = fileKindAt(path); kind && *kind != FileKind::Regular)
            return notRegular(*kind);
        // Reached for a regular file that did not open, with EACCES for one, and for a path that
        // stat() fails on too.
        return failed(error);
    }
    const Descriptor descriptor{fd};

    struct stat status = {};
    // Asks the open descriptor and not the path, so that the file judged is the one read even if
    // the path is replaced meanwhile.
    if (::fstat(fd, &status) != 0)
        return failed(errno);
    if (!S_ISREG(status.st_mode))
        return notRegular(kindOf(status.st_mode));
    FileContents contents;
    contents.kind = FileKind::Regular;
    // A negative size is caught before the cast, which would make it a huge number.
    if (status.st_size < 0 || std::size_t(status.st_size) > maxBytes) {
        contents.outcome = FileContents::Outcome::TooLarge;
        return contents;
    }
    // Only a reservation: many files under /proc give a size of 0, and the loop still reads them
    // to their end.
    contents.bytes.reserve(std::size_t(status.st_size));
    // The size may change while it is read: a byte past the bound tells a
    // file that grew beyond it.
    char chunk[16 * 1024];
    for (;;) {
        const ssize_t count = ::read(fd, chunk, sizeof chunk);
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0)
            return failed(errno);
        if (count == 0)
            break;
        // With maxBytes 20000, a first chunk of 16384 fits; another 4000 would make 20384, so the
        // file has outgrown the bound.
        if (contents.bytes.size() + std::size_t(count) > maxBytes) {
            contents.bytes.clear();
            contents.outcome = FileContents::Outcome::TooLarge;
            return contents;
        }
        contents.bytes.append(chunk, std::size_t(count));
    }
    contents.outcome = FileContents::Outcome::Read;
    return contents;
}

// stat() follows symbolic links: the kind is that of the target, and a dangling link gives
// nothing.
std::optional<FileKind> fileKindAt(const std::string &path)
{
    struct stat status = {};
    if (::stat(path.c_str(), &status) != 0)
        return std::nullopt;
    return kindOf(status.st_mode);
}

// The names come without the folder and in the order readdir() gives them, which is not sorted. A
// folder that cannot be opened gives an empty list, as one without a match does.
std::vector<std::string> namesStartingWith(const std::string &folder, std::string_view prefix)
{
    std::vector<std::string> names;
    DIR *dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return names;
    while (const dirent *entry = ::readdir(dir))
        if (std::strncmp(entry->d_name, prefix.data(), prefix.size()) == 0)
            names.emplace_back(entry->d_name);
    ::closedir(dir);
    return names;
}

// rename() swaps the file in one step, so a reader of the path finds the old bytes or the new
// ones, not a mixture. The temporary file lies beside the target because rename() does not cross
// file systems. A symbolic link at the path is itself replaced, and the new file keeps the mode
// 0600.
bool replaceFile(const std::string &path, std::string_view bytes)
{
    std::string temporary = path + ".XXXXXX";
    // mkostemp creates the file 0600, with O_EXCL.
    const int fd = ::mkostemp(temporary.data(), O_CLOEXEC);
    if (fd < 0)
        return false;
    std::size_t written = 0;
    bool ok = true;
    // write() may take fewer bytes than asked, so the loop goes on from where it stopped. Empty
    // input skips it and gives an empty file.
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0) {
            ok = false;
            break;
        }
        written += std::size_t(n);
    }
    // Saved before close() and unlink(), either of which may change errno.
    const int writeError = ok ? 0 : errno;
    // close() can be the first to report a delayed write error, so its failure also keeps the old
    // file in place.
    if (::close(fd) != 0 && ok)
        ok = false;
    if (ok && ::rename(temporary.c_str(), path.c_str()) == 0)
        return true;
    // When the writes went well, errno is still that of the close() or rename() that failed.
    const int error = writeError != 0 ? writeError : errno;
    ::unlink(temporary.c_str());
    errno = error;
    return false;
}

} // namespace quorvik::os
