#include "platform/CheckerLock.h"

#include <QDir>
#include <QFile>

#include <cerrno>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvik {

CheckerLock::CheckerLock(QString folder, SeenBy seenBy)
    : m_path(folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("checker.lock")))
    , m_seenBy(seenBy)
{
}

CheckerLock::~CheckerLock()
{
    release();
}

bool CheckerLock::tryTake()
{
    if (held())
        return true;
    const mode_t mode = m_seenBy == SeenBy::Everyone ? 0644 : 0600;
    const int descriptor = ::open(QFile::encodeName(m_path).constData(),
                                  O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, mode);
    if (descriptor < 0)
        return false;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return false;
    }
    // Whatever the process's umask left of the mode: the others' copies must
    // be able to open the file to see the lock.
    if (m_seenBy == SeenBy::Everyone)
        (void)::fchmod(descriptor, mode);
    m_descriptor = descriptor;
    return true;
}

void CheckerLock::release()
{
    if (m_descriptor < 0)
        return;
    // Closing the only descriptor of this open file drops its lock.
    ::close(m_descriptor);
    m_descriptor = -1;
}

bool CheckerLock::heldElsewhere(const QString &path)
{
    // A shared lock is refused while the holder's exclusive one stands, and
    // taken (then dropped at once) otherwise; reading is all it needs.
    const int descriptor = ::open(QFile::encodeName(path).constData(),
                                  O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY | O_NONBLOCK);
    if (descriptor < 0)
        return false;
    const bool held = ::flock(descriptor, LOCK_SH | LOCK_NB) != 0 && errno == EWOULDBLOCK;
    ::close(descriptor);
    return held;
}

} // namespace quorvik
