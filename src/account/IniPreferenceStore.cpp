#include "account/IniPreferenceStore.h"

#include "account/IniFile.h"
#include "account/IniFileWriter.h"
#include "account/IniText.h"
#include "base/Error.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>

#include <QCoroFuture>

namespace quorvik {

namespace {

// Where QSettings keeps the file, worked out without a QSettings object:
// making one reads the file at once, and a named pipe there would hold the
// program up before it has shown anything.
QString userFilePath()
{
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation);
    return QDir::cleanPath(QFileInfo(folder + QStringLiteral("/Quorvik/Quorvik.ini")).absoluteFilePath());
}

} // namespace

// The changes not yet known to be on disk. A change stays until a write that
// holds it succeeds, so a failed write is made good by the next one; each
// write takes all of them, so a later one never undoes an earlier one.
struct IniPreferenceStore::Unwritten
{
    struct Change
    {
        std::optional<QString> value;
        quint64 number;
    };
    std::map<QString, Change> changes;
    quint64 made = 0;
};

IniPreferenceStore::IniPreferenceStore() : IniPreferenceStore(userFilePath()) { }

IniPreferenceStore::IniPreferenceStore(QString filePath)
    : m_filePath(std::move(filePath))
    , m_writer(IniFileWriter::shared())
    , m_unwritten(std::make_shared<Unwritten>())
{
}

IniPreferenceStore::~IniPreferenceStore() = default;

void IniPreferenceStore::load()
{
    m_writer->waitUntilWritten();
    ini::FileText file = ini::readFile(m_filePath, ini::Purpose::Load);
    if (!file.failure.isEmpty())
        throw Error(file.failure);
    m_text = std::move(file.text).value_or(QString());
    m_changed.clear();
    m_unwritten = std::make_shared<Unwritten>();
}

std::optional<QString> IniPreferenceStore::value(const QString &key) const
{
    if (const auto changed = m_changed.find(key); changed != m_changed.end())
        return changed->second;
    const std::optional<ini::Entry> entry = ini::entry(m_text, key);
    return entry ? entry->value : std::nullopt;
}

std::optional<QString> IniPreferenceStore::ambiguity(const QString &key) const
{
    if (m_changed.contains(key))
        return std::nullopt;
    const std::optional<ini::Entry> entry = ini::entry(m_text, key);
    if (!entry || entry->value)
        return std::nullopt;
    return QStringLiteral("%1 项 (%3 第 %2 行) 有不止一种读法: %4。它保持原样; 请把值写在双引号中, "
                          "其中的 \\ 写作 \\\\, \" 写作 \\\"")
        .arg(key, QString::number(entry->line), m_filePath, entry->ambiguity);
}

void IniPreferenceStore::setValue(const QString &key, const QString &value)
{
    change(key, value);
}

void IniPreferenceStore::remove(const QString &key)
{
    change(key, std::nullopt);
}

void IniPreferenceStore::change(const QString &key, const std::optional<QString> &value)
{
    m_changed[key] = value;
    m_unwritten->changes[key] = Unwritten::Change{value, ++m_unwritten->made};
}

// Queues the write at once, so writes land in the order persist() was called;
// from the first suspension on, nothing of the store itself is used.
QCoro::Task<void> IniPreferenceStore::persist()
{
    const std::shared_ptr<Unwritten> unwritten = m_unwritten;
    const QString path = m_filePath;
    if (unwritten->changes.empty())
        co_return;
    const std::map<QString, Unwritten::Change> written = unwritten->changes;
    IniFileWriter::Changes changes;
    for (const auto &[key, change] : written)
        changes.emplace_back(key, change.value);

    const QString failure = co_await m_writer->write(path, std::move(changes));
    if (!failure.isEmpty())
        throw Error(failure);
    for (const auto &[key, change] : written) {
        const auto still = unwritten->changes.find(key);
        if (still != unwritten->changes.end() && still->second.number == change.number)
            unwritten->changes.erase(still);
    }
}

} // namespace quorvik
