#include "platform/RuntimeFolder.h"

#include "base/Console.h"
#include "base/SystemErrors.h"

#include <QDir>
#include <QFile>

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace quorvik::runtimeFolder {

std::optional<QString> refusal(const QString &path)
{
    const QByteArray native = QFile::encodeName(path);
    struct stat facts = {};
    if (::lstat(native.constData(), &facts) != 0)
        return QStringLiteral("%1: %2").arg(path, systemErrorText(errno));
    if (S_ISLNK(facts.st_mode))
        return QStringLiteral("%1 是符号链接").arg(path);
    if (!S_ISDIR(facts.st_mode))
        return QStringLiteral("%1 不是文件夹").arg(path);
    if (facts.st_uid != ::geteuid())
        return QStringLiteral("%1 属于另一个用户").arg(path);
    if ((facts.st_mode & 07777) != 0700)
        return QStringLiteral("%1 的权限是 %2, 不是 0700")
            .arg(path, QString::number(facts.st_mode & 07777, 8).rightJustified(4, u'0'));
    return std::nullopt;
}

Found under(const QString &base)
{
    if (base.isEmpty())
        return {QString(), QStringLiteral("XDG_RUNTIME_DIR 未设置")};
    // The base must be ours alone too: in a folder that others may write,
    // such as /tmp, ours would be made among theirs.
    if (const std::optional<QString> why = refusal(base))
        return {QString(), QStringLiteral("XDG_RUNTIME_DIR: ") + *why};
    const QString path = QDir(base).filePath(QStringLiteral("quorvik"));
    // Made here with no rights for anyone else; one that is there already is
    // only checked, never changed: it may not be ours.
    if (::mkdir(QFile::encodeName(path).constData(), 0700) != 0 && errno != EEXIST)
        return {QString(), QStringLiteral("%1: %2").arg(path, systemErrorText(errno))};
    if (const std::optional<QString> why = refusal(path))
        return {QString(), *why};
    return {path, QString()};
}

QString forThisUser()
{
    static const QString folder = [] {
        const Found found = under(qEnvironmentVariable("XDG_RUNTIME_DIR"));
        if (found.path.isEmpty())
            console::writeLine(QStringLiteral("quorvik: 没有私有的运行时文件夹 (%1); "
                                              "无法阻止第二个窗口和第二个检查的副本")
                                   .arg(found.problem));
        return found.path;
    }();
    return folder;
}

} // namespace quorvik::runtimeFolder
