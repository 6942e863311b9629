#pragma once

#include "account/Stores.h"

#include <QString>

#include <map>
#include <memory>

namespace quorvik {

class IniFileWriter;

// The preference store as an INI file. The file is read and written by
// ini:: (IniText.h): hand-written values are taken as written, and other
// lines, comments included, stay as they are when the store rewrites the file.
// Anything at its path but a regular file of at most 1 MiB is neither read
// nor replaced (IniFile.h).
// Only the user's own file is used: no system-wide or organisation-wide
// fallback files, so a removed entry cannot reappear from one of them.
// Persisting happens on the process's IniFileWriter thread.
class IniPreferenceStore final : public PreferenceStore
{
public:
    // The user's file for organisation and application "Quorvik"
    // ($XDG_CONFIG_HOME/Quorvik/Quorvik.ini on Linux).
    IniPreferenceStore();
    explicit IniPreferenceStore(QString filePath);
    ~IniPreferenceStore() override;

    const QString &filePath() const { return m_filePath; }
    QString location() const override { return m_filePath; }

    // Waits for the writes this process has queued, so that it never reads
    // older values than were saved (each gives up on a lock another process
    // holds after IniFileWriter::lockPatienceSeconds).
    void load() override;
    std::optional<QString> value(const QString &key) const override;
    std::optional<QString> ambiguity(const QString &key) const override;
    void setValue(const QString &key, const QString &value) override;
    void remove(const QString &key) override;
    QCoro::Task<void> persist() override;

private:
    struct Unwritten;
    void change(const QString &key, const std::optional<QString> &value);

    QString m_filePath;
    std::shared_ptr<IniFileWriter> m_writer;
    QString m_text;                                      // as loaded
    std::map<QString, std::optional<QString>> m_changed; // since the load
    std::shared_ptr<Unwritten> m_unwritten;
};

} // namespace quorvik
