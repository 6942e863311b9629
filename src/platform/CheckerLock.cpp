#include "platform/CheckerLock.h"

#include <QDir>
#include <QFile>

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

namespace quorvik {

CheckerLock::CheckerLock(QString folder)
    : m_path(folder.isEmpty() ? QString() : QDir(folder).filePath(QStringLiteral("checker.lock")))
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
    const int descriptor = ::open(QFile::encodeName(m_path).constData(),
                                  O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
    if (descriptor < 0)
        return false;
    if (::flock(descriptor, LOCK_EX | LOCK_NB) != 0) {
        ::close(descriptor);
        return false;
    }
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

} // namespace quorvik
