/*
 * Turns a list of known networks into one preference value and back, and moves that value through
 * the settings table. Decoding is all or nothing: each entry is matched against strict patterns,
 * and one bad entry rejects the whole list. The table uses the same decoder as this setting's
 * check, so readSetting has already dropped a malformed text, with a console line, before
 * readKnownNetworks decodes it.
 */
#include "account/KnownNetworks.h"

#include "account/SettingsTable.h"

#include <QRegularExpression>
#include <QUrl>

namespace quorvik {

namespace {

const QChar entrySeparator = u'|';

// The three fields of a key: the percent-encoded device, the hardware
// address (empty on a device without one), the Wi-Fi name in hex (empty on a wire).
bool isKey(const QString &key)
{
    // The hex of the last two fields must be lower case. "eth0//" matches with both of them empty.
    // No field admits "|", so splitting a list at that sign cannot cut a key.
    static const QRegularExpression form(
        QStringLiteral("^([A-Za-z0-9._~-]|%[0-9A-Fa-f]{2})+/([0-9a-f]{2}(:[0-9a-f]{2})*)?/([0-9a-f]{2})*$"));
    return form.match(key).hasMatch();
}

std::optional<KnownNetwork> decodeEntry(const QString &entry)
{
    // A label's own slashes are percent-encoded, so the last "/" is the one before the label:
    // "eth0//6162/Lab" gives the key "eth0//6162" and the label "Lab". Without its label the entry
    // would split into "eth0/" and "6162", and isKey refuses the first.
    const qsizetype labelAt = entry.lastIndexOf(u'/');
    if (labelAt < 0)
        return std::nullopt;
    KnownNetwork network{entry.left(labelAt), QString()};
    const QString label = entry.mid(labelAt + 1);
    static const QRegularExpression encoded(QStringLiteral("^([A-Za-z0-9._~-]|%[0-9A-Fa-f]{2})*$"));
    if (!isKey(network.key) || !encoded.match(label).hasMatch())
        return std::nullopt;
    network.label = QUrl::fromPercentEncoding(label.toLatin1());
    return network;
}

} // namespace

QString encodeKnownNetwork(const KnownNetwork &network)
{
    // The key goes out unencoded and must already have the form isKey accepts, or the list it
    // joins will not decode.
    return network.key + u'/' + QString::fromLatin1(QUrl::toPercentEncoding(network.label));
}

QString encodeKnownNetworks(const QList<KnownNetwork> &networks)
{
    QStringList entries;
    for (const KnownNetwork &network : networks)
        entries << encodeKnownNetwork(network);
    return entries.join(entrySeparator);
}

std::optional<QList<KnownNetwork>> decodeKnownNetworks(const QString &text)
{
    QList<KnownNetwork> networks;
    // Splitting an empty text would give one empty entry, which decodeEntry rejects, so the empty
    // list is answered here.
    if (text.isEmpty())
        return networks;
    for (const QString &entry : text.split(entrySeparator)) {
        const std::optional<KnownNetwork> network = decodeEntry(entry);
        if (!network)
            return std::nullopt;
        networks << *network;
    }
    return networks;
}

bool isValidKnownNetworks(const QString &text)
{
    return decodeKnownNetworks(text).has_value();
}

QList<KnownNetwork> readKnownNetworks(const PreferenceStore &store)
{
    return decodeKnownNetworks(readSetting(store, Setting::CampusNetworks).value_or(QString()))
        .value_or(QList<KnownNetwork>());
}

void writeKnownNetworks(PreferenceStore &store, const QList<KnownNetwork> &networks)
{
    // An empty list encodes to an empty text, which makes writeSetting remove the key.
    writeSetting(store, Setting::CampusNetworks, encodeKnownNetworks(networks));
}

} // namespace quorvik
