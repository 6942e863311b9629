#pragma once

#include "account/Stores.h"

#include <QString>

#include <optional>
#include <span>

namespace quorvik {

// Every entry the program keeps in the preference file. The password is not
// among them: it lives in the credential store (KeychainCredentialStore).
enum class Setting {
    Username,
    // An earlier version's plain-text password: read once, moved to the
    // credential store and removed (AccountSettingsProvider).
    PlainPassword,
    // The network settings; where none is stored, the command line or the
    // build constants give them (NetworkSources).
    Gateway,
    ProbeHost,
    Interface,
    Notifications,
    // The networks on which the gateway has accepted a login (KnownNetworks.h).
    CampusNetworks,
    // Set while a save of the account runs, with the time it began: found by a
    // load, the save was interrupted (AccountSettings).
    UnfinishedSave,
};

// One row of the table: where a setting is kept, what a missing entry reads
// as, and which values it takes.
struct SettingRow
{
    Setting setting;
    // As QSettings names it: "Group/name" is name under [Group], a key
    // without "/" is in General.
    QString key;
    // What a missing entry reads as, and an entry that is skipped; nullopt:
    // none, the next source gives the value.
    std::optional<QString> fallback;
    // An empty value reads as the fallback, and writing one removes the key.
    // Otherwise an empty value is a value.
    bool emptyIsUnset;
    // The values it takes; nullptr: any text.
    bool (*accepts)(const QString &value);
    // For the line that names a skipped value: what kind of setting it is,
    // and what its value should be.
    QString kind;
    QString expected;
};

// The whole table, one row per Setting in the enum's order.
std::span<const SettingRow> settingsTable();
const SettingRow &settingRow(Setting setting);
inline const QString &settingKey(Setting setting)
{
    return settingRow(setting).key;
}

// True when a value written now would read back as itself (or, where empty
// is unset, as the fallback).
bool settingAccepts(Setting setting, const QString &value);

// The setting as a loaded store holds it. An entry that can be read in more
// than one way, or whose value the setting does not take, gives the fallback
// and writes a console line that names its key.
std::optional<QString> readSetting(const PreferenceStore &store, Setting setting);
// Sets the entry; nullopt, and an empty value where empty is unset, removes it.
void writeSetting(PreferenceStore &store, Setting setting, const std::optional<QString> &value);

// A setting that is "true" or "false" (in any case).
bool readSwitch(const PreferenceStore &store, Setting setting);
void writeSwitch(PreferenceStore &store, Setting setting, bool on);

} // namespace quorvik
