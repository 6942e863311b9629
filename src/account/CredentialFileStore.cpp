/*
 * Takes the account password from a file named password in the folder that the environment names,
 * and refuses to store one. The path is looked up first and the file opened only by a later read,
 * so it may vanish in between; readPassword then gives nullopt instead of an error.
 */
#include "account/CredentialFileStore.h"

#include "account/CredentialFailure.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

namespace quorvik {

namespace {

// Far beyond any password; a file this long is no password.
constexpr qint64 longestFile = 4096;

CredentialError unreadable(const QString &why)
{
    return CredentialError(CredentialFailure::Other, QStringLiteral("无法读取 systemd 凭据中的密码: ") + why);
}

} // namespace

QString CredentialFileStore::ofThisProcess()
{
    const QString folder = qEnvironmentVariable("CREDENTIALS_DIRECTORY");
    if (folder.isEmpty())
        return QString();
    const QString path = QDir(folder).filePath(QStringLiteral("password"));
    return QFileInfo::exists(path) ? path : QString();
}

QCoro::Task<std::optional<QString>> CredentialFileStore::readPassword()
{
    const QFileInfo info(m_path);
    if (!info.exists())
        co_return std::nullopt;
    // Only a plain file: a named pipe would hold the start up.
    if (!info.isFile() || info.isSymbolicLink())
        throw unreadable(QStringLiteral("不是普通文件"));
    QFile file(m_path);
    if (!file.open(QIODevice::ReadOnly))
        throw unreadable(file.errorString());
    // Asks for one byte past the bound, so that 4097 bytes tell a longer file from one of exactly
    // 4096. The line break still counts here.
    QByteArray bytes = file.read(longestFile + 1);
    if (bytes.size() > longestFile)
        throw unreadable(QStringLiteral("文件过长"));
    if (bytes.endsWith("\r\n"))
        bytes.chop(2);
    else if (bytes.endsWith('\n'))
        bytes.chop(1);
    if (bytes.contains('\0'))
        throw unreadable(QStringLiteral("含有 NUL 字符"));
    const QString password = QString::fromUtf8(bytes);
    // fromUtf8 does not fail on malformed bytes but puts U+FFFD in their place; encoding the
    // result again then gives other bytes.
    if (password.toUtf8() != bytes)
        throw unreadable(QStringLiteral("不是 UTF-8 文本"));
    co_return password;
}

QCoro::Task<void> CredentialFileStore::writePassword(QString password)
{
    Q_UNUSED(password)
    throw CredentialError(CredentialFailure::Refused,
                          QStringLiteral("无法保存密码: 密码来自 systemd 凭据 (%1), 不另行保存").arg(m_path));
    // Never reached, but it makes this function a coroutine: the exception is kept in the task and
    // comes out where the caller awaits it.
    co_return;
}

} // namespace quorvik
