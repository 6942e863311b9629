#include "account/IniPreferenceStore.h"

#include "account/IniText.h"
#include "base/Error.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QSettings>
#include <QThread>

namespace quorvik {

namespace {

QString userFilePath()
{
    return QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvik"),
                     QStringLiteral("Quorvik"))
        .fileName();
}

Error fileError(const QString &path, const char *what)
{
    return Error(QStringLiteral("the preference file %1 %2").arg(path, QString::fromUtf8(what)));
}

// QSettings writes under a lock file that names its owner. A process killed
// between creating that file and writing its owner into it leaves it empty,
// and QLockFile then takes it for live until it is 30 s old: sync() would
// block the event loop that long. A live writer fills its lock within
// microseconds, so one still empty after 100 ms is left over from a dead one.
void removeAbandonedLock(const QString &settingsPath)
{
    const QString lockPath = settingsPath + QStringLiteral(".lock");
    constexpr qint64 graceMs = 100;
    QFileInfo lock(lockPath);
    if (!lock.exists() || lock.size() != 0)
        return;
    const qint64 age = lock.lastModified().msecsTo(QDateTime::currentDateTime());
    if (age >= 0 && age < graceMs)
        QThread::msleep(graceMs - age);
    lock.refresh();
    if (lock.exists() && lock.size() == 0)
        QFile::remove(lockPath);
}

} // namespace

IniPreferenceStore::IniPreferenceStore()
    : IniPreferenceStore(userFilePath())
{
}

IniPreferenceStore::IniPreferenceStore(QString filePath)
    : m_filePath(std::move(filePath))
    , m_settings(std::make_unique<QSettings>(m_filePath, QSettings::IniFormat))
{
}

IniPreferenceStore::~IniPreferenceStore() = default;

void IniPreferenceStore::load()
{
    QString text;
    if (QFileInfo::exists(m_filePath)) {
        QFile file(m_filePath);
        if (!file.open(QIODevice::ReadOnly))
            throw fileError(m_filePath, "cannot be read");
        const QByteArray bytes = file.readAll();
        if (file.error() != QFileDevice::NoError)
            throw fileError(m_filePath, "cannot be read");
        const std::optional<QString> decoded = ini::decode(bytes);
        if (!decoded || !ini::isWellFormed(*decoded))
            throw fileError(m_filePath, "cannot be parsed");
        text = *decoded;
    }

    auto settings = std::make_unique<QSettings>(m_filePath, QSettings::IniFormat);
    switch (settings->status()) {
    case QSettings::NoError:
        break;
    case QSettings::AccessError:
        throw fileError(m_filePath, "cannot be read");
    case QSettings::FormatError:
        throw fileError(m_filePath, "cannot be parsed");
    }
    m_settings = std::move(settings);
    keepHandWrittenTexts(text);
}

// QSettings reads an unquoted "a,b" as a list and "@Name(...)" as an encoded
// variant. This store holds strings only, so such an entry keeps the text that
// was written in the file; setting it back as a string also makes QSettings
// quote it correctly when it rewrites the file.
void IniPreferenceStore::keepHandWrittenTexts(const QString &text)
{
    const QStringList keys = m_settings->childKeys();
    for (const QString &key : keys) {
        if (m_settings->value(key).metaType().id() == QMetaType::QString)
            continue;
        if (const std::optional<QString> raw = ini::rawGeneralValue(text, key))
            m_settings->setValue(key, *raw);
    }
}

std::optional<QString> IniPreferenceStore::value(const QString &key) const
{
    if (!m_settings->contains(key))
        return std::nullopt;
    return m_settings->value(key).toString();
}

void IniPreferenceStore::setValue(const QString &key, const QString &value)
{
    m_settings->setValue(key, value);
}

void IniPreferenceStore::remove(const QString &key)
{
    m_settings->remove(key);
}

QCoro::Task<void> IniPreferenceStore::persist()
{
    if (m_settings->status() != QSettings::NoError)
        clearStickyStatus();
    removeAbandonedLock(m_filePath);
    m_settings->sync();
    if (m_settings->status() != QSettings::NoError)
        throw fileError(m_filePath, "cannot be written");
    co_return;
}

// QSettings keeps the first error it met for the rest of its life, so a sync
// that works after one that failed would still look failed. A fresh object
// with the same entries (the unwritten changes included) starts clean.
void IniPreferenceStore::clearStickyStatus()
{
    auto fresh = std::make_unique<QSettings>(m_filePath, QSettings::IniFormat);
    const QStringList onDisk = fresh->allKeys();
    for (const QString &key : onDisk)
        if (!m_settings->contains(key))
            fresh->remove(key);
    const QStringList inMemory = m_settings->allKeys();
    for (const QString &key : inMemory)
        fresh->setValue(key, m_settings->value(key));
    m_settings = std::move(fresh);
}

} // namespace quorvik
