#pragma once

#include <QFile>
#include <QFileInfo>
#include <QString>

#include <sys/stat.h>

namespace quorvik::test {

// What sits at a path, as lstat sees it (a link, not its target): to show
// that something was left as it was.
inline QString kindAt(const QString &path)
{
    struct stat facts = {};
    if (::lstat(QFile::encodeName(path).constData(), &facts) != 0)
        return QStringLiteral("nothing");
    if (S_ISFIFO(facts.st_mode))
        return QStringLiteral("fifo");
    if (S_ISLNK(facts.st_mode))
        return QStringLiteral("link to ") + QFileInfo(path).symLinkTarget();
    if (S_ISSOCK(facts.st_mode))
        return QStringLiteral("socket");
    return QStringLiteral("file of %1 bytes").arg(facts.st_size);
}

} // namespace quorvik::test
