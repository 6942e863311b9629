#include "account/NetworkSettings.h"

#include "base/Console.h"
#include "base/NetworkNames.h"

namespace quorvik {

namespace {

std::optional<QString> readSetting(const PreferenceStore &store, const QString &key,
                                   bool (*isValid)(const QString &), const QString &expected)
{
    if (const std::optional<QString> ambiguity = store.ambiguity(key)) {
        console::writeLine(QStringLiteral("配置项未读取: ") + *ambiguity);
        return std::nullopt;
    }
    const std::optional<QString> value = store.value(key);
    if (!value || value->isEmpty())
        return std::nullopt;
    if (!isValid(*value)) {
        console::writeLine(QStringLiteral("忽略无效的网络设置 %1: 应为%2").arg(key, expected));
        return std::nullopt;
    }
    return value;
}

void writeSetting(PreferenceStore &store, const QString &key, const std::optional<QString> &from,
                  const std::optional<QString> &value)
{
    if (value == from)
        return;
    if (value && !value->isEmpty())
        store.setValue(key, *value);
    else
        store.remove(key);
}

} // namespace

NetworkSettings readNetworkSettings(const PreferenceStore &store)
{
    const QString address = QStringLiteral(" 主机 或 主机:端口 (IPv6 地址加方括号)");
    return NetworkSettings{
        readSetting(store, networkKeys::gateway, isValidHostAndPort, address),
        readSetting(store, networkKeys::probeHost, isValidHostAndPort, address),
        readSetting(store, networkKeys::interfaceName, isValidInterfaceName,
                    QStringLiteral("网络接口的名称")),
    };
}

void writeNetworkSettings(PreferenceStore &store, const NetworkSettings &from, const NetworkSettings &to)
{
    writeSetting(store, networkKeys::gateway, from.gateway, to.gateway);
    writeSetting(store, networkKeys::probeHost, from.probeHost, to.probeHost);
    writeSetting(store, networkKeys::interfaceName, from.interfaceName, to.interfaceName);
}

NetworkSources::NetworkSources(Endpoints base, NetworkSettings commandLine)
    : base(std::move(base))
    , commandLine(std::move(commandLine))
{
}

Endpoints NetworkSources::withStored(const NetworkSettings &stored) const
{
    Endpoints endpoints = base;
    if (!commandLine.gateway && stored.gateway)
        endpoints.gatewayHost = *stored.gateway;
    if (!commandLine.probeHost && stored.probeHost)
        endpoints.probeHost = *stored.probeHost;
    if (!commandLine.interfaceName && stored.interfaceName)
        endpoints.interfaceName = *stored.interfaceName;
    return endpoints;
}

} // namespace quorvik
