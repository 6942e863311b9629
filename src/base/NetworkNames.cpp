#include "base/NetworkNames.h"

#include <QUrl>

namespace quorvik {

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
    return true;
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
