/*
 * Reads a preference file into text that the INI rules accept, and words the refusals of loads and
 * saves. A file has to pass three gates in turn: its kind and size, its decoding, and the form of
 * its lines. A missing file yields neither text nor failure, so callers must test the failure, not
 * the text, to tell it from a refused one.
 */
#include "account/IniFile.h"

#include "account/IniText.h"
#include "os/Files.h"

#include <QByteArray>
#include <QFile>

namespace quorvik::ini {

namespace {

static_assert(maxFileBytes == 1024 * 1024, "the refusals say 1 MiB");

QString kindName(os::FileKind kind)
{
    switch (kind) {
    case os::FileKind::Fifo:
        return QStringLiteral("命名管道");
    case os::FileKind::CharacterDevice:
        return QStringLiteral("字符设备");
    case os::FileKind::BlockDevice:
        return QStringLiteral("块设备");
    case os::FileKind::Socket:
        return QStringLiteral("套接字");
    case os::FileKind::Folder:
        return QStringLiteral("文件夹");
    // Listed instead of a default label, so that a compiler which checks enum switches can point
    // out a kind added later.
    case os::FileKind::Regular:
    case os::FileKind::Other:
        break;
    }
    return QStringLiteral("特殊文件");
}

// "配置文件未读取: " or "配置文件未写入: ", as the settings' own lines say
// what they skipped.
QString refusal(Purpose purpose, const QString &why)
{
    return (purpose == Purpose::Load ? QStringLiteral("配置文件未读取: ")
                                     : QStringLiteral("配置文件未写入: "))
        + why;
}

QString failure(const char *what, const QString &path)
{
    return QString::fromUtf8(what) + QStringLiteral("配置文件 ") + path;
}

} // namespace

FileText readFile(const QString &path, Purpose purpose)
{
    const os::FileContents file = os::readRegularFile(QFile::encodeName(path).toStdString(), maxFileBytes);
    using Outcome = os::FileContents::Outcome;
    switch (file.outcome) {
    case Outcome::Missing:
        return {};
    case Outcome::Read:
        break;
    case Outcome::NotRegular:
        // A folder where the file should be is a file that cannot be read.
        if (file.kind != os::FileKind::Folder)
            return {std::nullopt,
                    refusal(purpose, QStringLiteral("%1 是%2, 不是普通文件").arg(path, kindName(file.kind)))};
        [[fallthrough]];
    case Outcome::Failed:
        // The wording follows the purpose: a save that cannot read the old file reports that it
        // could not write, since that is what the user asked for.
        return {std::nullopt, purpose == Purpose::Load ? failure("无法读取", path) : cannotBeWritten(path)};
    case Outcome::TooLarge:
        return {std::nullopt, refusal(purpose, QStringLiteral("%1 大于 1 MiB").arg(path))};
    }
    std::optional<QString> decoded = decode(QByteArray::fromStdString(file.bytes));
    // The left side is tested first, so the text is only looked at when there is one. Loads and
    // saves share this message.
    if (!decoded || !isWellFormed(*decoded))
        return {std::nullopt, failure("无法解析", path)};
    return {std::move(decoded), QString()};
}

QString cannotBeWritten(const QString &path)
{
    return failure("无法写入", path);
}

QString wouldBeTooLarge(const QString &path)
{
    return refusal(Purpose::Save, QStringLiteral("%1 写入后将大于 1 MiB").arg(path));
}

std::optional<QString> oddLockFile(const QString &lockPath)
{
    const std::optional<os::FileKind> kind = os::fileKindAt(QFile::encodeName(lockPath).toStdString());
    // Having no kind to report, or a regular file, is no objection: the caller goes on to take the
    // lock.
    if (!kind || *kind == os::FileKind::Regular)
        return std::nullopt;
    return refusal(Purpose::Save, QStringLiteral("%1 是%2, 不是普通文件").arg(lockPath, kindName(*kind)));
}

QString lockedByAnother(const QString &path, const QString &lockPath, int seconds)
{
    return refusal(
        Purpose::Save,
        QStringLiteral("%1 被另一个进程锁定 (%2), %3 秒内未解锁").arg(path, lockPath).arg(seconds));
}

} // namespace quorvik::ini
