#pragma once

#include "account/Stores.h"
#include "net/Endpoints.h"

#include <QString>

#include <optional>

namespace quorvik {

// The network settings a user can change, as one source gives them: the
// command line, or the [Network] group of the preference file. A setting the
// source does not give is nullopt. An empty interface name is the system's
// route.
struct NetworkSettings
{
    std::optional<QString> gateway;   // host[:port]
    std::optional<QString> probeHost; // host[:port]
    std::optional<QString> interfaceName;

    bool operator==(const NetworkSettings &) const = default;
};

// The [Network] group of a loaded store (Setting::Gateway, ProbeHost and
// Interface in SettingsTable.h). An empty value gives nothing. A value that
// is not a host[:port] (an interface name the system could not have), or
// that can be read in more than one way, gives nothing either and writes a
// console line that names its key. An interface that does not exist is kept.
NetworkSettings readNetworkSettings(const PreferenceStore &store);

// Changes in the store the settings that differ between from and to: sets
// each given one, removes each one that is not. The others stay as written.
// An empty value in `to` removes its key even where `from` has none: the
// store may hold one that was read as none (malformed).
void writeNetworkSettings(PreferenceStore &store, const NetworkSettings &from, const NetworkSettings &to);

// Where the endpoints of one run come from, highest first: the command line,
// the stored settings, the build constants.
struct NetworkSources
{
    // Implicit: a caller that has only endpoints has nothing from the command line.
    NetworkSources(Endpoints base = Endpoints::buildDefaults(), NetworkSettings commandLine = {});

    Endpoints base;              // the build constants with the command line's values in place
    NetworkSettings commandLine; // what the command line set: stored values do not replace these

    // The endpoints in effect with these stored settings.
    Endpoints withStored(const NetworkSettings &stored) const;
};

} // namespace quorvik
