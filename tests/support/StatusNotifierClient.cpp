/*
 * Reads a tray item over D-Bus and sends it clicks, as a panel would. Nothing is cached: each
 * query is a new blocking call that waits up to five seconds, and property() also supplies the
 * tooltip and the menu's path. A click by label goes through entry() to menu(), which needs that
 * path first. Failures come back as empty values or false, without the D-Bus error.
 */
#include "StatusNotifierClient.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusVariant>

namespace quorvik::test {

namespace {
const QString itemPath = QStringLiteral("/StatusNotifierItem");
const QString itemInterface = QStringLiteral("org.kde.StatusNotifierItem");
const QString menuInterface = QStringLiteral("com.canonical.dbusmenu");
} // namespace

StatusNotifierClient::StatusNotifierClient(QString service, QDBusConnection bus)
    : m_service(std::move(service))
    , m_bus(std::move(bus))
{
}

QVariant StatusNotifierClient::property(const QString &name) const
{
    // Get wraps its result in a variant, so the value is unwrapped once; structured values such as
    // ToolTip remain a QDBusArgument to be read field by field.
    QDBusMessage get = QDBusMessage::createMethodCall(
        m_service, itemPath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    get << itemInterface << name;
    const QDBusReply<QDBusVariant> reply = m_bus.call(get, QDBus::Block, 5000);
    return reply.isValid() ? reply.value().variant() : QVariant();
}

QString StatusNotifierClient::toolTip() const
{
    // (sa(iiay)ss): icon name, icon pixmaps, title, text
    const QVariant value = property(QStringLiteral("ToolTip"));
    if (!value.canConvert<QDBusArgument>())
        return QString();
    // Const matters: on a non-const QDBusArgument, beginStructure() and beginArray() choose the
    // writing overloads.
    const QDBusArgument argument = value.value<QDBusArgument>();
    QString icon, title, text;
    argument.beginStructure();
    argument >> icon;
    argument.beginArray();
    // The pixmaps are not wanted, but fields can only be read in order, so they are consumed to
    // reach the title.
    while (!argument.atEnd()) {
        int width = 0, height = 0;
        QByteArray bytes;
        argument.beginStructure();
        argument >> width >> height >> bytes;
        argument.endStructure();
    }
    argument.endArray();
    argument >> title >> text;
    argument.endStructure();
    return title;
}

QString StatusNotifierClient::menuPath() const
{
    return property(QStringLiteral("Menu")).value<QDBusObjectPath>().path();
}

QList<TrayMenuEntry> StatusNotifierClient::menu() const
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(m_service, menuPath(), menuInterface, QStringLiteral("GetLayout"));
    // Parent 0 is the root, depth 1 asks for its direct children only, and the empty list asks for
    // all properties.
    call << 0 << 1 << QStringList();
    const QDBusMessage reply = m_bus.call(call, QDBus::Block, 5000);
    // A good reply holds the layout's revision and then the layout itself, hence two arguments and
    // at(1) below.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().size() != 2)
        return {};
    // (ia{sv}av): the root, whose children are variants of the same structure
    const QDBusArgument root = reply.arguments().at(1).value<QDBusArgument>();
    int rootId = 0;
    QVariantMap rootProperties;
    root.beginStructure();
    root >> rootId >> rootProperties;
    QList<TrayMenuEntry> entries;
    root.beginArray();
    while (!root.atEnd()) {
        QDBusVariant child;
        root >> child;
        const QDBusArgument item = child.variant().value<QDBusArgument>();
        TrayMenuEntry entry;
        QVariantMap properties;
        item.beginStructure();
        item >> entry.id >> properties;
        item.beginArray();
        // Reads past whatever children were sent despite the depth, so that the array can be
        // closed.
        while (!item.atEnd()) {
            QDBusVariant grandChild;
            item >> grandChild;
        }
        item.endArray();
        item.endStructure();
        entry.label = properties.value(QStringLiteral("label")).toString();
        // The protocol lets an item leave out properties at their default, so a missing visible or
        // enabled counts as true.
        entry.visible = properties.value(QStringLiteral("visible"), true).toBool();
        entry.enabled = properties.value(QStringLiteral("enabled"), true).toBool();
        entry.separator = properties.value(QStringLiteral("type")).toString() == u"separator";
        entry.checkable = properties.value(QStringLiteral("toggle-type")).toString() == u"checkmark";
        entry.checked = properties.value(QStringLiteral("toggle-state")).toInt() == 1;
        entries << entry;
    }
    root.endArray();
    root.endStructure();
    return entries;
}

std::optional<TrayMenuEntry> StatusNotifierClient::entry(const QString &label) const
{
    // The label must match exactly as sent, access-key underscores included. Of equal labels the
    // first wins, and hidden or disabled entries are found too.
    for (const TrayMenuEntry &entry : menu())
        if (entry.label == label)
            return entry;
    return std::nullopt;
}

bool StatusNotifierClient::click(const QString &label) const
{
    // The id is looked up anew for each click, which makes four blocking calls in all: path,
    // layout, path again, event.
    const std::optional<TrayMenuEntry> target = entry(label);
    if (!target)
        return false;
    QDBusMessage event =
        QDBusMessage::createMethodCall(m_service, menuPath(), menuInterface, QStringLiteral("Event"));
    // The wire types have to be id, string, variant and unsigned timestamp; a bare 0 would be sent
    // as a signed integer. Success means that the event was answered, not that its action has
    // finished.
    event << target->id << QStringLiteral("clicked") << QVariant::fromValue(QDBusVariant(QVariant(0)))
          << uint(0);
    return m_bus.call(event, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

bool StatusNotifierClient::activate() const
{
    QDBusMessage call =
        QDBusMessage::createMethodCall(m_service, itemPath, itemInterface, QStringLiteral("Activate"));
    // The two zeros are the screen position of the click.
    call << 0 << 0;
    return m_bus.call(call, QDBus::Block, 5000).type() == QDBusMessage::ReplyMessage;
}

} // namespace quorvik::test
