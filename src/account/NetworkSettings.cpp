/*
 * Moves the three optional network settings between the preference store and the endpoints of a
 * run. Reading and writing go through the settings table, which does the checking, and withStored
 * lays the stored values over the base endpoints wherever the command line gave none.
 */
#include "account/NetworkSettings.h"
#include "account/SettingsTable.h"

namespace quorvik {

namespace {

void writeChanged(PreferenceStore &store, Setting setting, const std::optional<QString> &from,
                  const std::optional<QString> &value)
{
    // An absent value and an empty one compare as different, so going from nullopt to "" still
    // reaches writeSetting, which removes the key.
    if (value != from)
        writeSetting(store, setting, value);
}

} // namespace

NetworkSettings readNetworkSettings(const PreferenceStore &store)
{
    return NetworkSettings{
        readSetting(store, Setting::Gateway),
        readSetting(store, Setting::ProbeHost),
        readSetting(store, Setting::Interface),
    };
}

void writeNetworkSettings(PreferenceStore &store, const NetworkSettings &from, const NetworkSettings &to)
{
    writeChanged(store, Setting::Gateway, from.gateway, to.gateway);
    writeChanged(store, Setting::ProbeHost, from.probeHost, to.probeHost);
    writeChanged(store, Setting::Interface, from.interfaceName, to.interfaceName);
}

NetworkSources::NetworkSources(Endpoints base, NetworkSettings commandLine)
    : base(std::move(base))
    , commandLine(std::move(commandLine))
{
}

Endpoints NetworkSources::withStored(const NetworkSettings &stored) const
{
    // The base already carries the command line's values, so a stored one is kept out by presence,
    // not content: an empty interface name from the command line still wins over a stored "eth0".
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
