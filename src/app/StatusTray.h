#pragma once

#include "portal/Counters.h"
#include "portal/RunStatus.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QSystemTrayIcon>

#include <functional>
#include <optional>

class QAction;
class QMenu;
class QWidget;
class PropertiesProxy;

namespace quorvik {

class BrevaltAuthPC;
class DesktopNotifier;

// What the tray icon shows: how the checking goes, from the run status.
enum class TrayLook { Ok, Failing, NotConfigured, Idle };

// The look for a run status; while no check timer runs (none started, or
// paused) a status that a tick set counts as idle.
TrayLook trayLookFor(RunState state, bool checking);
// The themed icon of each look, installed under share/icons/hicolor.
QString trayIconName(TrayLook look);
// The status line, who checks instead (empty when this copy does), the three
// counts and, after a failure, its reason.
QString trayToolTip(const QString &statusText, const QString &checkedElsewhere, const Counters &counters,
                    const QString &reason);
// The first line of the menu: the status line, shortened when long, and the
// counts of the checks that logged in: "网络正常 · 重连 3 · 失败 0".
QString trayStatusLine(const QString &statusText, const Counters &counters);

// A check item of the tray menu whose setting lives elsewhere.
struct TrayToggle
{
    std::function<bool()> isOn;
    std::function<void(bool)> set;
};

// The tray icon of the window and its menu. The icon is made only once a
// StatusNotifierItem host is there: Qt decides once per process whether a
// tray exists, so a panel that starts after the program still gets the icon.
// While the icon exists, closing the window while the checking runs hides it
// instead, and the program ends through the menu.
class StatusTray : public QObject
{
    Q_OBJECT
public:
    StatusTray(QWidget &window, BrevaltAuthPC &home, TrayToggle autostart, TrayToggle notifications,
               QObject *parent = nullptr);
    ~StatusTray() override;

    // A tray icon exists and the window can hide in it.
    bool exists() const { return m_icon != nullptr; }
    QSystemTrayIcon *icon() const { return m_icon; }
    QMenu *menu() const { return m_menu; }

    // Shows a hidden or minimized window, hides a shown one.
    void toggleWindow();
    // Brings the window up with the account dialog open (配置账号…).
    void openAccountDialog();
    // Notices go through this notifier from now on: the one on hiding in
    // the tray, and the one that asks for an account (see startedHidden),
    // whose 配置账号 opens the dialog.
    void tellThrough(DesktopNotifier &notifier);
    // The window started hidden or minimized: when the account, once loaded,
    // is missing, a notice says so, since nothing else would.
    void startedHidden();

Q_SIGNALS:
    // The tray icon was made.
    void appeared();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void askForHost();
    void makeIcon();
    void refresh();
    void refreshToggles();
    QAction *toggleAction(const QString &text, const TrayToggle &toggle);
    void start();

    QWidget &m_window;
    BrevaltAuthPC &m_home;
    TrayToggle m_autostart;
    TrayToggle m_notifications;
    QMenu *m_menu;
    QAction *m_statusLine;
    QAction *m_start;
    QAction *m_pause;
    QAction *m_checkNow;
    QAction *m_autostartItem;
    QAction *m_notificationsItem;
    // The StatusNotifierWatcher's properties; null without a session bus.
    PropertiesProxy *m_watcherProperties = nullptr;
    QPointer<QSystemTrayIcon> m_icon;
    QPointer<DesktopNotifier> m_notifier;
    std::optional<TrayLook> m_look;
    QString m_reason;
    bool m_toldAboutHiding = false;
};

} // namespace quorvik
