#pragma once

#include <QDBusConnection>
#include <QList>
#include <QString>
#include <QVariant>

#include <optional>

namespace quorvik::test {

// One top-level entry of an item's menu as com.canonical.dbusmenu gives it.
struct TrayMenuEntry
{
    int id = 0;
    QString label;
    bool visible = true;
    bool enabled = true;
    bool separator = false;
    bool checkable = false;
    bool checked = false;
};

// What a panel sees of a StatusNotifierItem, read over D-Bus.
class StatusNotifierClient
{
public:
    explicit StatusNotifierClient(QString service, QDBusConnection bus = QDBusConnection::sessionBus());

    // An org.kde.StatusNotifierItem property; invalid when it cannot be read.
    QVariant property(const QString &name) const;
    QString iconName() const { return property(QStringLiteral("IconName")).toString(); }
    // The title of the ToolTip property, which holds the tooltip's text.
    QString toolTip() const;
    // The top level of the menu (GetLayout), empty when it cannot be read.
    QList<TrayMenuEntry> menu() const;
    std::optional<TrayMenuEntry> entry(const QString &label) const;
    // Sends the "clicked" event to the entry with this label.
    bool click(const QString &label) const;
    // A left click on the icon.
    bool activate() const;

private:
    QString menuPath() const;

    QString m_service;
    QDBusConnection m_bus;
};

} // namespace quorvik::test
