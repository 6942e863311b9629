#include "base/NetworkNames.h"

#include "os/Addresses.h"

#include <QUrl>

#include <algorithm>

namespace quorvik {

bool isIpv4Literal(const QString &host)
{
    // Four decimal parts without leading zeros: inet_pton takes nothing else.
    return os::isAddressText(os::AddressFamily::V4, host.toLatin1().constData());
}

bool isIpv6Literal(const QString &host)
{
    // A zone ("fe80::1%eth0") is not part of the address.
    const qsizetype zone = host.indexOf(u'%');
    return os::isAddressText(os::AddressFamily::V6,
                             (zone < 0 ? host : host.left(zone)).toLatin1().constData());
}

bool isValidHostAndPort(const QString &value)
{
    if (value.isEmpty() || value.contains(u'/') || value.contains(u'@') || value.contains(u'?')
        || value.contains(u'#') || value.contains(u' '))
        return false;
    const QUrl url(QStringLiteral("http://") + value, QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty() || !url.path().isEmpty())
        return false;
    const qsizetype colon = value.lastIndexOf(u':');
    const bool hasPort = colon > value.lastIndexOf(u']');
    if (hasPort) {
        bool ok = false;
        const int port = value.mid(colon + 1).toInt(&ok);
        if (!ok || port < 1 || port > 65535)
            return false;
    }
    const QString typed = hasPort ? value.left(colon) : value;
    // The address between the brackets as written, not as QUrl reads it:
    // QUrl drops what follows an eighth group ("[1:2:3:4:5:6:7:8::]" reads
    // as 1:2:3:4:5:6:7:8). Not a future address form either ("[v7.x]").
    if (typed.startsWith(u'['))
        return typed.endsWith(u']') && isIpv6Literal(typed.sliced(1, typed.size() - 2));
    // QUrl reads an address as inet_aton does: "010.0.0.55" as 8.0.0.55,
    // "10.55" as 10.0.0.55, "8080" as 0.0.31.144. Such a value would send
    // the login (the password in it) to another host than the one written,
    // so only the dotted form is taken, exactly as written.
    const QString host = url.host();
    if (isIpv4Literal(host))
        return typed == host;
    // Digits and dots alone that make no address are a mistyped one
    // ("256.1.1.1", "1.2.3.4.5"), not a name to look up; also where a dot
    // was typed as another full stop ("1。2.3.456").
    return !std::all_of(host.cbegin(), host.cend(),
                        [](QChar c) { return c == u'.' || (c >= u'0' && c <= u'9'); });
}

bool isValidInterfaceName(const QString &name)
{
    if (name.isEmpty() || name == u"." || name == u"..")
        return false;
    for (const QChar c : name)
        if (c.isSpace() || c.category() == QChar::Other_Control)
            return false;
#ifdef Q_OS_LINUX
    // The kernel's own rule (IFNAMSIZ, and what dev_valid_name refuses).
    if (name.toUtf8().size() > 15 || name.contains(u'/') || name.contains(u':'))
        return false;
#endif
    return true;
}

} // namespace quorvik
