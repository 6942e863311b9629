#pragma once

#include "account/Stores.h"

#include <QList>
#include <QString>

#include <optional>

namespace quorvik {

// A network on which the gateway has accepted a login: its key (see
// net::NetworkIdentity) and the label it had then.
struct KnownNetwork
{
    QString key;
    QString label;

    friend bool operator==(const KnownNetwork &, const KnownNetwork &) = default;
};

// The known networks as one value of the preference file ([Network]
// campusNetworks): entries joined by "|", each the key, "/" and the label
// percent-encoded, so that the value has no blank, quote, backslash, ";" or ","
// whatever bytes a Wi-Fi name holds, and reads the same to every INI reader.
QString encodeKnownNetworks(const QList<KnownNetwork> &networks);
// Nothing when the text is not such a list.
std::optional<QList<KnownNetwork>> decodeKnownNetworks(const QString &text);
// One entry as it is written (for the line that says how to add one by hand).
QString encodeKnownNetwork(const KnownNetwork &network);

bool isValidKnownNetworks(const QString &text);

QList<KnownNetwork> readKnownNetworks(const PreferenceStore &store);
void writeKnownNetworks(PreferenceStore &store, const QList<KnownNetwork> &networks);

} // namespace quorvik
