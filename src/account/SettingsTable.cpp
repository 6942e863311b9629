/*
 * Keeps one row of rules per setting (key, fallback, whether empty means unset, value check,
 * console wording) and routes reads and writes through them. A read falls back to the row's
 * default when the entry is ambiguous, absent or refused by the check; a write either sets the key
 * or removes it. Switches are a thin layer over the same two calls.
 */
#include "account/SettingsTable.h"

#include "account/KnownNetworks.h"

#include "base/Console.h"
#include "base/NetworkNames.h"

#include <QtGlobal>

namespace quorvik {

namespace {

// Case is ignored here just as in readSwitch, so "TRUE" is both accepted and read as on.
bool isTrueOrFalse(const QString &value)
{
    return value.compare(QLatin1String("true"), Qt::CaseInsensitive) == 0
        || value.compare(QLatin1String("false"), Qt::CaseInsensitive) == 0;
}

} // namespace

// The rows must stand in the order of the Setting values, because settingRow uses the value as an
// index. The span refers to a static array and stays valid after the call.
std::span<const SettingRow> settingsTable()
{
    // Made at the first call: readers may come from other files' static
    // initialisers.
    static const SettingRow rows[] = {
        {Setting::Username, QStringLiteral("username"), QString(), false, nullptr, {}, {}},
        {Setting::PlainPassword, QStringLiteral("password"), std::nullopt, false, nullptr, {}, {}},
        {Setting::Gateway, QStringLiteral("Network/gateway"), std::nullopt, true, isValidHostAndPort,
         QStringLiteral("网络设置"), QStringLiteral(" 主机 或 主机:端口 (IPv6 地址加方括号)")},
        {Setting::ProbeHost, QStringLiteral("Network/probeHost"), std::nullopt, true, isValidHostAndPort,
         QStringLiteral("网络设置"), QStringLiteral(" 主机 或 主机:端口 (IPv6 地址加方括号)")},
        {Setting::Interface, QStringLiteral("Network/interface"), std::nullopt, true, isValidInterfaceName,
         QStringLiteral("网络设置"), QStringLiteral("网络接口的名称")},
        {Setting::Notifications, QStringLiteral("Desktop/notifications"), QStringLiteral("true"), true,
         isTrueOrFalse, QStringLiteral("桌面设置"), QStringLiteral(" true 或 false")},
        {Setting::CampusNetworks, QStringLiteral("Network/campusNetworks"), std::nullopt, true,
         isValidKnownNetworks, QStringLiteral("网络设置"),
         QStringLiteral(" 已知校园网络的列表 (设备/硬件地址/Wi-Fi 名称的十六进制/标签, 以 | 分隔)")},
        {Setting::UnfinishedSave, QStringLiteral("unfinishedSave"), std::nullopt, false, nullptr, {}, {}},
    };
    return rows;
}

const SettingRow &settingRow(Setting setting)
{
    const SettingRow &row = settingsTable()[static_cast<std::size_t>(setting)];
    // Q_ASSERT vanishes in builds with QT_NO_DEBUG, where a misplaced row would silently supply
    // another setting's key and rules.
    Q_ASSERT(row.setting == setting);
    return row;
}

bool settingAccepts(Setting setting, const QString &value)
{
    const SettingRow &row = settingRow(setting);
    // Where empty means unset, an empty value passes without reaching the row's check, since
    // writing it just removes the key. A row with no check takes any text.
    return (row.emptyIsUnset && value.isEmpty()) || !row.accepts || row.accepts(value);
}

std::optional<QString> readSetting(const PreferenceStore &store, Setting setting)
{
    const SettingRow &row = settingRow(setting);
    // Asked before the value, so an entry with more than one reading gives the fallback whatever
    // value() would return.
    if (const std::optional<QString> ambiguity = store.ambiguity(row.key)) {
        console::writeLine(QStringLiteral("配置项未读取: ") + *ambiguity);
        return row.fallback;
    }
    const std::optional<QString> value = store.value(row.key);
    // No console line here, as unset is a normal state. An empty "Desktop/notifications" reads as
    // "true", while an empty "password" is returned as an empty text because its row does not
    // treat empty as unset.
    if (!value || (row.emptyIsUnset && value->isEmpty()))
        return row.fallback;
    if (row.accepts && !row.accepts(*value)) {
        console::writeLine(QStringLiteral("忽略无效的") + row.kind + u' ' + row.key + QStringLiteral(": 应为")
                           + row.expected);
        return row.fallback;
    }
    return value;
}

void writeSetting(PreferenceStore &store, Setting setting, const std::optional<QString> &value)
{
    const SettingRow &row = settingRow(setting);
    // The row's check is not run here; settingAccepts is the call for that.
    if (value && !(row.emptyIsUnset && value->isEmpty()))
        store.setValue(row.key, *value);
    else
        store.remove(row.key);
}

bool readSwitch(const PreferenceStore &store, Setting setting)
{
    // The row's fallback decides for a missing or malformed entry: notifications=yes is refused,
    // falls back to "true" and reads as on.
    return readSetting(store, setting).value_or(QString()).compare(QLatin1String("true"), Qt::CaseInsensitive)
        == 0;
}

void writeSwitch(PreferenceStore &store, Setting setting, bool on)
{
    // Off is written out as "false", because removing the key would bring back a fallback of
    // "true".
    writeSetting(store, setting, on ? QStringLiteral("true") : QStringLiteral("false"));
}

} // namespace quorvik
