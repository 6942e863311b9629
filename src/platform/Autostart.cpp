#include "platform/Autostart.h"

#include "base/Error.h"
#include "base/SystemErrors.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

#include <cerrno>

namespace quorvik {

namespace {

QString autostartFolder(const QString &configFolder)
{
    return configFolder + QStringLiteral("/autostart");
}

QString entryIn(const QString &configFolder)
{
    return autostartFolder(configFolder) + QLatin1Char('/') + QString::fromLatin1(Autostart::entryName);
}

// The value of key in the [Desktop Entry] group, blanks around "=" dropped;
// empty when it is not there.
QByteArray desktopEntryValue(const QByteArray &text, QByteArrayView key)
{
    bool inMainGroup = false;
    for (const QByteArray &rawLine : text.split('\n')) {
        const QByteArray line = rawLine.trimmed();
        if (line.startsWith('[')) {
            inMainGroup = line == "[Desktop Entry]";
            continue;
        }
        const qsizetype equals = line.indexOf('=');
        if (!inMainGroup || equals < 0)
            continue;
        if (line.first(equals).trimmed() == key)
            return line.sliced(equals + 1).trimmed();
    }
    return {};
}

// An entry runs unless it is hidden or disabled.
bool runsAtLogin(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QByteArray text = file.readAll();
    return desktopEntryValue(text, "Hidden") != "true"
        && desktopEntryValue(text, "X-GNOME-Autostart-enabled") != "false";
}

// The folders after the user's that the desktop looks in: $XDG_CONFIG_DIRS.
QStringList systemConfigFolders()
{
    QStringList folders = QStandardPaths::standardLocations(QStandardPaths::GenericConfigLocation);
    folders.removeAll(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
    return folders;
}

// The first entry of ours that an administrator put in those folders; empty
// when there is none.
QString systemEntry()
{
    for (const QString &folder : systemConfigFolders())
        if (const QString path = entryIn(folder); QFileInfo::exists(path))
            return path;
    return QString();
}

void writeEntry(const QString &path, const QByteArray &text)
{
    const QString folder = QFileInfo(path).absolutePath();
    if (!QDir().mkpath(folder))
        throw Error(QStringLiteral("无法创建自动启动文件夹 %1").arg(folder));
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text) != text.size() || !file.commit()) {
        // The system's reason, in our words: Qt's own are English.
        const int reason = errno;
        throw Error(QStringLiteral("无法写入自动启动项 %1: %2").arg(path, systemErrorText(reason)));
    }
}

} // namespace

QString Autostart::entryPath()
{
    return entryIn(QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation));
}

bool Autostart::isEnabled()
{
    const QString own = entryPath();
    if (QFileInfo::exists(own))
        return runsAtLogin(own);
    const QString system = systemEntry();
    return !system.isEmpty() && runsAtLogin(system);
}

void Autostart::setEnabled(bool enabled)
{
    const QString path = entryPath();
    if (enabled) {
        writeEntry(path, entryText());
    } else if (!systemEntry().isEmpty()) {
        // Removing ours would let the system's run again.
        writeEntry(path, "[Desktop Entry]\nType=Application\nName=Quorvik\nHidden=true\n");
    } else if (QFileInfo::exists(path) && !QFile::remove(path)) {
        throw Error(QStringLiteral("无法删除自动启动项 %1").arg(path));
    }
}

QByteArray Autostart::entryText()
{
    return "[Desktop Entry]\n"
           "Type=Application\n"
           "Name=Quorvik\n"
           "Name[zh_CN]=Quorvik 校园网助手\n"
           "Comment=Keep your campus-network session logged in\n"
           "Comment[zh_CN]=保持校园网认证在线，掉线后自动重新登录\n"
           "Exec=quorvik --minimized\n"
           "Icon=org.quorvik.Quorvik\n"
           "Terminal=false\n"
           "X-GNOME-Autostart-enabled=true\n";
}

} // namespace quorvik
