#include "app/StatusTray.h"

#include "app/WindowClaim.h"
#include "core/BrevaltAuthPCState.h"
#include "dbus/PropertiesProxy.h"
#include "dbus/StatusNotifierWatcherProxy.h"
#include "portal/CheckerShare.h"
#include "ui/BrevaltAuthPC.h"
#include "ui/DesktopNotifier.h"
#include "update/UpdateCheck.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QMenu>
#include <QSystemTrayIcon>
#include <QWidget>

namespace quorvik {

namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
const QString hostProperty = QStringLiteral("IsStatusNotifierHostRegistered");

QIcon iconFor(TrayLook look)
{
    const QString name = trayIconName(look);
    // Named, the panel gets the icon name; the copy in the program serves
    // where the icons are not installed.
    return QIcon::fromTheme(name, QIcon(QStringLiteral(":/tray/%1.svg").arg(name)));
}

// The failure reason that the tooltip gives once this status is set.
QString reasonAfter(const RunStatus &status, const QString &before)
{
    switch (status.state) {
    case RunState::Online:
    case RunState::Reconnected:
    case RunState::LoginFailed:
    case RunState::AccountIncomplete:
        return status.reason;
    case RunState::TaskError:
        return QString(); // the status line holds the description
    case RunState::Ready:
    case RunState::NotConfigured:
    case RunState::ServiceFailed:
    case RunState::ServiceStopped:
    case RunState::ServiceCrashed:
        break;
    }
    return before; // no tick set it: the last check's reason stands
}

} // namespace

TrayLook trayLookFor(RunState state, bool checking)
{
    switch (state) {
    case RunState::NotConfigured:
    case RunState::AccountIncomplete:
        return TrayLook::NotConfigured;
    case RunState::Online:
    case RunState::Reconnected:
        return checking ? TrayLook::Ok : TrayLook::Idle;
    case RunState::LoginFailed:
    case RunState::TaskError:
        return checking ? TrayLook::Failing : TrayLook::Idle;
    case RunState::Ready:
    case RunState::ServiceFailed:
    case RunState::ServiceStopped:
    case RunState::ServiceCrashed:
        break;
    }
    return TrayLook::Idle;
}

QString trayIconName(TrayLook look)
{
    switch (look) {
    case TrayLook::Ok:
        return QStringLiteral("org.quorvik.Quorvik-ok");
    case TrayLook::Failing:
        return QStringLiteral("org.quorvik.Quorvik-failing");
    case TrayLook::NotConfigured:
        return QStringLiteral("org.quorvik.Quorvik-unconfigured");
    case TrayLook::Idle:
        break;
    }
    return QStringLiteral("org.quorvik.Quorvik-idle");
}

QString trayToolTip(const QString &statusText, const QString &checkedElsewhere, const Counters &counters,
                    const QString &reason)
{
    QString tip = QStringLiteral("运行状态: ") + statusText + u'\n';
    if (!checkedElsewhere.isEmpty())
        tip += checkedElsewhere + u'\n';
    tip += counters.summary();
    if (!reason.isEmpty())
        tip += QStringLiteral("\n失败原因: ") + reason;
    return tip;
}

QString trayStatusLine(const QString &statusText, const Counters &counters)
{
    // A task error's description can be long: the tooltip has all of it.
    constexpr qsizetype longest = 24;
    QString status = statusText;
    if (status.size() > longest) {
        qsizetype cut = longest - 1;
        if (status.at(cut - 1).isHighSurrogate())
            --cut;
        status = status.left(cut) + u'…';
    }
    return counters.statusLine(status, Counters::Shown::Logins);
}

StatusTray::StatusTray(QWidget &window, BrevaltAuthPC &home, TrayToggle autostart, TrayToggle notifications,
                       QObject *parent)
    : QObject(parent)
    , m_window(window)
    , m_home(home)
    , m_autostart(std::move(autostart))
    , m_notifications(std::move(notifications))
    , m_menu(new QMenu)
{
    BrevaltAuthPCState &state = m_home.state();
    // What the tooltip says, for panels that show no tooltips.
    m_statusLine = m_menu->addAction(QString());
    m_statusLine->setEnabled(false);
    m_menu->addSeparator();
    connect(m_menu->addAction(QStringLiteral("显示窗口")), &QAction::triggered, this,
            [this] { bringToFront(m_window); });
    m_start = m_menu->addAction(QStringLiteral("开始任务"));
    connect(m_start, &QAction::triggered, this, &StatusTray::start);
    connect(m_menu->addAction(QStringLiteral("在此网络登录")), &QAction::triggered, &state,
            &BrevaltAuthPCState::loginOnThisNetwork);
    m_pause = m_menu->addAction(QString());
    connect(m_pause, &QAction::triggered, this, [this] {
        BrevaltAuthPCState &state = m_home.state();
        if (state.isPaused())
            state.resume();
        else
            state.pause();
    });
    m_checkNow = m_menu->addAction(QStringLiteral("立即检查"));
    connect(m_checkNow, &QAction::triggered, &state, &BrevaltAuthPCState::checkNowAsked);
    connect(m_menu->addAction(QStringLiteral("配置账号…")), &QAction::triggered, this,
            &StatusTray::openAccountDialog);
    QAction *checkUpdate = m_menu->addAction(QStringLiteral("检查更新"));
    connect(checkUpdate, &QAction::triggered, this, [this] {
        // Its answer appears at the bottom of the window.
        bringToFront(m_window);
        m_home._fetchAndCompareVersion();
    });
    // As in the window: disabled, and why, in a build with no update server.
    if (!state.endpoints().hasUpdateServer()) {
        checkUpdate->setEnabled(false);
        checkUpdate->setToolTip(noUpdateServerText);
        m_menu->setToolTipsVisible(true);
    }
    m_menu->addSeparator();
    m_autostartItem = toggleAction(QStringLiteral("开机自动启动"), m_autostart);
    m_notificationsItem = toggleAction(QStringLiteral("通知"), m_notifications);
    m_menu->addSeparator();
    connect(m_menu->addAction(QStringLiteral("退出")), &QAction::triggered, qApp, &QCoreApplication::quit);
    connect(m_menu, &QMenu::aboutToShow, this, &StatusTray::refreshToggles);

    connect(&state, &BrevaltAuthPCState::redrawRequested, this, &StatusTray::refresh);
    // 开始任务 waits under the dialog, as the window's button does.
    connect(&m_home, &BrevaltAuthPC::dialogOpenChanged, this, &StatusTray::refresh);
    connect(&state, &BrevaltAuthPCState::statusChanged, this, [this](const RunStatus &status) {
        m_reason = reasonAfter(status, m_reason);
        refresh();
    });
    m_window.installEventFilter(this);
    refresh();

    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    auto *serviceWatcher =
        new QDBusServiceWatcher(watcherService, bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(serviceWatcher, &QDBusServiceWatcher::serviceRegistered, this, &StatusTray::askForHost);
    // A watcher can come before the panel that shows the items.
    auto *watcher = new StatusNotifierWatcherProxy(watcherService, watcherPath, bus, this);
    connect(watcher, &StatusNotifierWatcherProxy::StatusNotifierHostRegistered, this,
            &StatusTray::askForHost);
    // A proxy reads its properties only with a blocking call: the questions
    // asked on a signal go through the standard interface, without waiting.
    m_watcherProperties = new PropertiesProxy(watcherService, watcherPath, bus, this);
    // Already there (the proxy has asked the bus for the name's owner): the
    // icon is made before the window shows, so that a start in the tray knows
    // where it is.
    watcher->setTimeout(2000);
    if (watcher->isValid() && watcher->isStatusNotifierHostRegistered())
        makeIcon();
}

StatusTray::~StatusTray()
{
    delete m_icon;
    delete m_menu;
}

QAction *StatusTray::toggleAction(const QString &text, const TrayToggle &toggle)
{
    QAction *action = m_menu->addAction(text);
    action->setCheckable(true);
    // Until its owner hands over a setting, the item is not offered.
    action->setVisible(toggle.isOn && toggle.set);
    connect(action, &QAction::triggered, this, [this, action, &toggle](bool on) {
        if (toggle.set)
            toggle.set(on);
        if (toggle.isOn)
            action->setChecked(toggle.isOn());
    });
    if (toggle.isOn)
        action->setChecked(toggle.isOn());
    return action;
}

void StatusTray::start()
{
    BrevaltAuthPCState &state = m_home.state();
    // A start while the checking runs would put a new timer in place of the
    // running one, so that the check due came a whole period late: its login
    // goes out in a check now instead, and the period's rhythm stays.
    if (state.isRunning() && !state.password().isEmpty())
        state.loginOnThisNetwork();
    else
        state.startAsked();
}

void StatusTray::openAccountDialog()
{
    bringToFront(m_window);
    m_home._showConfigDialog(); // an open one stays as it is
}

void StatusTray::tellThrough(DesktopNotifier &notifier)
{
    if (m_notifier)
        disconnect(m_notifier, nullptr, this, nullptr);
    m_notifier = &notifier;
    connect(&notifier, &DesktopNotifier::configureChosen, this, &StatusTray::openAccountDialog);
}

void StatusTray::startedHidden()
{
    const auto askIfMissing = [this](const RunStatus &status) {
        if (status.state == RunState::NotConfigured && m_notifier)
            m_notifier->tellNoAccount();
    };
    const BrevaltAuthPCState &state = m_home.state();
    if (state.status().state != RunState::Ready) {
        askIfMissing(state.status());
        return;
    }
    // Loading the account ends with a status only when the account is
    // missing; with one, the first tick's status comes first.
    connect(&state, &BrevaltAuthPCState::statusChanged, this, askIfMissing, Qt::SingleShotConnection);
}

void StatusTray::refreshToggles()
{
    if (m_autostart.isOn)
        m_autostartItem->setChecked(m_autostart.isOn());
    if (m_notifications.isOn)
        m_notificationsItem->setChecked(m_notifications.isOn());
}

void StatusTray::askForHost()
{
    if (m_icon)
        return;
    // The watcher's interface has the name of its service.
    auto *call = new QDBusPendingCallWatcher(m_watcherProperties->Get(watcherService, hostProperty), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *call) {
        call->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *call;
        if (!m_icon && !reply.isError() && reply.value().variant().toBool())
            makeIcon();
    });
}

void StatusTray::makeIcon()
{
    QApplication::setQuitOnLastWindowClosed(false);
    m_icon = new QSystemTrayIcon;
    m_icon->setContextMenu(m_menu);
    connect(m_icon, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
        if (reason == QSystemTrayIcon::Trigger)
            toggleWindow();
    });
    m_look.reset();
    refresh();
    m_icon->show();
    Q_EMIT appeared();
}

void StatusTray::refresh()
{
    BrevaltAuthPCState &state = m_home.state();
    m_start->setEnabled(!m_home.isDialogOpen() && state.isConfigured());
    QString line = trayStatusLine(state.statusText(), state.counters().value());
    line.replace(u'&', QStringLiteral("&&")); // no mnemonic
    if (line != m_statusLine->text())
        m_statusLine->setText(line);
    m_pause->setText(state.isPaused() ? QStringLiteral("继续检查") : QStringLiteral("暂停检查"));
    m_pause->setEnabled(state.isRunning() || state.isPaused());
    m_checkNow->setEnabled(state.isRunning());
    if (!m_icon)
        return;
    const TrayLook look = trayLookFor(state.status().state, state.isRunning());
    if (look != m_look) {
        m_look = look;
        m_icon->setIcon(iconFor(look));
    }
    const QString tip =
        trayToolTip(state.statusText(), state.isCheckedElsewhere() ? state.checkedElsewhereLine() : QString(),
                    state.counters().value(), m_reason);
    if (tip != m_icon->toolTip())
        m_icon->setToolTip(tip);
}

void StatusTray::toggleWindow()
{
    if (m_window.isVisible() && !m_window.isMinimized())
        m_window.hide();
    else
        bringToFront(m_window);
}

bool StatusTray::eventFilter(QObject *watched, QEvent *event)
{
    // Only the user's own close: quitting closes the window too.
    if (watched != &m_window || event->type() != QEvent::Close || !m_icon || !event->spontaneous())
        return QObject::eventFilter(watched, event);
    const BrevaltAuthPCState &state = m_home.state();
    if (!state.isRunning() && !state.isPaused()) {
        // Nothing goes on without the window.
        QMetaObject::invokeMethod(qApp, &QCoreApplication::quit, Qt::QueuedConnection);
        return false;
    }
    event->ignore();
    m_window.hide();
    // Through the notifier, not the tray icon's own messages: those turn
    // the icon into the theme's information icon while they show.
    if (!m_toldAboutHiding && m_notifier) {
        m_toldAboutHiding = true;
        m_notifier->tellHiddenInTray();
    }
    return true;
}

} // namespace quorvik
