#pragma once

#include "account/Stores.h"

#include <QString>

#include <memory>

class QSettings;

namespace quorvik {

// The preference store as an INI file read and written through QSettings.
// Only the user's own file is used: no system-wide or organisation-wide
// fallback files, so a removed entry cannot reappear from one of them.
class IniPreferenceStore final : public PreferenceStore
{
public:
    // The user's file for organisation and application "Quorvik"
    // ($XDG_CONFIG_HOME/Quorvik/Quorvik.ini on Linux).
    IniPreferenceStore();
    explicit IniPreferenceStore(QString filePath);
    ~IniPreferenceStore() override;

    const QString &filePath() const { return m_filePath; }

    void load() override;
    std::optional<QString> value(const QString &key) const override;
    void setValue(const QString &key, const QString &value) override;
    void remove(const QString &key) override;
    QCoro::Task<void> persist() override;

private:
    void keepHandWrittenTexts(const QString &text);
    void clearStickyStatus();

    QString m_filePath;
    std::unique_ptr<QSettings> m_settings;
};

} // namespace quorvik
