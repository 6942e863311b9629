// The tray's menu and its look, in process: the check items go through the
// hooks that their owner hands over.
#include "FakeNotifications.h"
#include "StoredAccount.h"

#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "account/IniPreferenceStore.h"
#include "app/StatusTray.h"
#include "core/BrevaltAuthPCState.h"
#include "portal/LoginBackOff.h"
#include "ui/AccountDialog.h"
#include "ui/BrevaltAuthPC.h"
#include "ui/DesktopNotifier.h"

#include <quorvik/BuildConstants.h>

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

using namespace quorvik;
using namespace quorvik::test;

Q_DECLARE_METATYPE(quorvik::RunState)
Q_DECLARE_METATYPE(quorvik::TrayLook)

namespace {

QAction *action(QMenu &menu, const QString &text)
{
    for (QAction *candidate : menu.actions())
        if (candidate->text() == text)
            return candidate;
    return nullptr;
}

// Nothing listens on port 9 of loopback: the ticks fail fast.
const NetworkSources
    failingFast(Endpoints{QStringLiteral("127.0.0.1:9"), QStringLiteral("127.0.0.1:9"), QUrl(), {}, {}}, {});

// The home screen in its window with the tray beside it, on the account
// stored before; the checks fail fast.
struct TrayOnHome
{
    explicit TrayOnHome(std::chrono::milliseconds period = std::chrono::milliseconds(60000))
        : home(new BrevaltAuthPC(failingFast, accounts, period, &window))
        , tray(window, *home, TrayToggle{}, TrayToggle{})
    {
    }
    QAction *item(const QString &text) const { return action(*tray.menu(), text); }
    BrevaltAuthPCState &state() const { return home->state(); }

    AccountSettingsProvider accounts{defaultStores};
    QWidget window;
    BrevaltAuthPC *home; // the window's
    StatusTray tray;
};

} // namespace

class StatusTrayTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void looks_data()
    {
        QTest::addColumn<RunState>("status");
        QTest::addColumn<bool>("checking");
        QTest::addColumn<TrayLook>("look");
        QTest::newRow("online") << RunState::Online << true << TrayLook::Ok;
        QTest::newRow("reconnected") << RunState::Reconnected << true << TrayLook::Ok;
        QTest::newRow("login failed") << RunState::LoginFailed << true << TrayLook::Failing;
        QTest::newRow("error escaped") << RunState::TaskError << true << TrayLook::Failing;
        QTest::newRow("no account") << RunState::NotConfigured << false << TrayLook::NotConfigured;
        QTest::newRow("account incomplete") << RunState::AccountIncomplete << true << TrayLook::NotConfigured;
        QTest::newRow("ready") << RunState::Ready << false << TrayLook::Idle;
        QTest::newRow("started, no tick yet") << RunState::Ready << true << TrayLook::Idle;
        QTest::newRow("paused while online") << RunState::Online << false << TrayLook::Idle;
        QTest::newRow("paused while failing") << RunState::LoginFailed << false << TrayLook::Idle;
    }
    void looks()
    {
        QFETCH(RunState, status);
        QFETCH(bool, checking);
        QFETCH(TrayLook, look);
        QCOMPARE(trayLookFor(status, checking), look);
    }

    // The tooltip: the status line, who checks when another copy does, the
    // counts, and a failure's reason.
    void toolTip_data()
    {
        QTest::addColumn<QString>("elsewhere");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("tip");
        const QString counts = Counters().withValue(CheckResult::LoginFailed, 2).summary();
        QTest::newRow("this copy checks") << QString() << QString() << u"运行状态: 重连失败\n"_qs + counts;
        QTest::newRow("another copy checks") << u"由另一个 Quorvik 检查"_qs << QString()
                                             << u"运行状态: 重连失败\n由另一个 Quorvik 检查\n"_qs + counts;
        QTest::newRow("the system's checker checks")
            << u"由系统服务 quorvik-system 检查"_qs << QString()
            << u"运行状态: 重连失败\n由系统服务 quorvik-system 检查\n"_qs + counts;
        QTest::newRow("another copy checks, with a reason")
            << u"由另一个 Quorvik 检查"_qs << u"网关拒绝登录"_qs
            << u"运行状态: 重连失败\n由另一个 Quorvik 检查\n"_qs + counts + u"\n失败原因: 网关拒绝登录"_qs;
    }
    void toolTip()
    {
        QFETCH(QString, elsewhere);
        QFETCH(QString, reason);
        QFETCH(QString, tip);
        QCOMPARE(
            trayToolTip(u"重连失败"_qs, elsewhere, Counters().withValue(CheckResult::LoginFailed, 2), reason),
            tip);
    }

    void statusLine_data()
    {
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("line");
        QTest::newRow("a check's status") << u"网络正常"_qs << u"网络正常 · 重连 3 · 失败 0"_qs;
        // The counts stay in sight; the tooltip has the whole description.
        QTest::newRow("a long error")
            << u"任务错误: 1234567890123456789 %2"_qs << u"任务错误: 12345678901234567… · 重连 3 · 失败 0"_qs;
        QTest::newRow("placeholders in the text")
            << u"任务错误: %1 %2"_qs << u"任务错误: %1 %2 · 重连 3 · 失败 0"_qs;
    }
    void statusLine()
    {
        QFETCH(QString, status);
        QFETCH(QString, line);
        const Counters counters =
            Counters().withValue(CheckResult::Online, 120).withValue(CheckResult::Reconnected, 3);
        QCOMPARE(trayStatusLine(status, counters), line);
    }

    void checkItemsGoThroughTheirHooks()
    {
        QVERIFY(storeAccount(u"student"_qs, QString()));
        AccountSettingsProvider accounts(defaultStores);
        QWidget window;
        BrevaltAuthPC home(NetworkSources(Endpoints{}, {}), accounts);
        bool autostart = false;
        QList<bool> autostartWrites;
        bool notifications = true;
        StatusTray tray(window, home,
                        TrayToggle{[&] { return autostart; },
                                   [&](bool on) {
                                       autostartWrites << on;
                                       autostart = on;
                                   }},
                        TrayToggle{[&] { return notifications; }, [&](bool on) { notifications = on; }});
        QAction *autostartItem = action(*tray.menu(), u"开机自动启动"_qs);
        QAction *notificationsItem = action(*tray.menu(), u"通知"_qs);
        QVERIFY(autostartItem && notificationsItem);
        QVERIFY(autostartItem->isVisible() && autostartItem->isCheckable());
        QVERIFY(!autostartItem->isChecked());
        QVERIFY(notificationsItem->isChecked());

        autostartItem->trigger();
        QCOMPARE(autostartWrites, QList<bool>{true});
        QVERIFY(autostartItem->isChecked());
        notificationsItem->trigger();
        QVERIFY(!notifications);
        QVERIFY(!notificationsItem->isChecked());

        // A setting that refuses the change: the item shows what holds.
        TrayToggle refusing{[] { return false; }, [](bool) {}};
        StatusTray stubborn(window, home, refusing, TrayToggle{});
        QAction *refused = action(*stubborn.menu(), u"开机自动启动"_qs);
        refused->trigger();
        QVERIFY(!refused->isChecked());
        // Without its hooks an item is not offered.
        QVERIFY(!action(*stubborn.menu(), u"通知"_qs)->isVisible());

        // Changed elsewhere: the menu shows it when it opens.
        autostart = false;
        Q_EMIT tray.menu()->aboutToShow();
        QVERIFY(!autostartItem->isChecked());
    }

    // 检查更新 is offered only where there is an update server to ask: not in
    // a build that kept the placeholder, unless another base was given. The
    // tray's item and the window's button say alike.
    void updateCheckNeedsAServer_data()
    {
        QTest::addColumn<QUrl>("updateBase");
        QTest::addColumn<bool>("offered");
        QTest::newRow("the build's placeholder")
            << QUrl(QString::fromUtf8(build::updatePlaceholder)) << false;
        QTest::newRow("a server of its own") << QUrl(u"https://127.0.0.1:8443/releases/"_qs) << true;
    }
    void updateCheckNeedsAServer()
    {
        QFETCH(QUrl, updateBase);
        QFETCH(bool, offered);
        QVERIFY(storeAccount(QString(), QString()));
        AccountSettingsProvider accounts(defaultStores);
        QWidget window;
        BrevaltAuthPC home(NetworkSources(Endpoints{QString(), QString(), updateBase, {}, {}}, {}), accounts);
        StatusTray tray(window, home, TrayToggle{}, TrayToggle{});
        QAction *item = action(*tray.menu(), u"检查更新"_qs);
        QVERIFY(item);
        auto *button = home.findChild<QPushButton *>(u"checkUpdateButton"_qs);
        QVERIFY(button);
        const QString tip = offered ? QString() : u"此版本未配置更新服务器"_qs;
        QCOMPARE(item->isEnabled(), offered);
        // An action's tooltip is its text until it is given one.
        QCOMPARE(item->toolTip(), offered ? item->text() : tip);
        QCOMPARE(button->isEnabled(), offered);
        QCOMPARE(button->toolTip(), tip);
        // The tooltip shows in the menu too, where it tells why.
        if (!offered)
            QVERIFY(tray.menu()->toolTipsVisible());
        // Redrawn as the loop goes: the rule holds.
        Q_EMIT home.state().redrawRequested();
        QCOMPARE(button->isEnabled(), offered);
    }

    void pauseItemFollowsTheState()
    {
        QVERIFY(storeAccount(u"student"_qs, u"campus"_qs));
        AccountSettingsProvider accounts(defaultStores);
        QWidget window;
        BrevaltAuthPC home(failingFast, accounts, std::chrono::milliseconds(60000));
        StatusTray tray(window, home, TrayToggle{}, TrayToggle{});
        QAction *pause = action(*tray.menu(), u"暂停检查"_qs);
        QVERIFY(pause);
        QTRY_VERIFY(home.state().isRunning());
        QVERIFY(pause->isEnabled());
        pause->trigger();
        QVERIFY(home.state().isPaused());
        QCOMPARE(pause->text(), u"继续检查"_qs);
        pause->trigger();
        QVERIFY(home.state().isRunning());
        QCOMPARE(pause->text(), u"暂停检查"_qs);
    }

    // 立即检查 asks for a tick now, whatever the period, and ends a wait after refusals.
    void checkNowItemChecksAtOnce()
    {
        QVERIFY(storeAccount(u"student"_qs, u"campus"_qs));
        AccountSettingsProvider accounts(defaultStores);
        QWidget window;
        BrevaltAuthPC home(failingFast, accounts, std::chrono::milliseconds(60000));
        StatusTray tray(window, home, TrayToggle{}, TrayToggle{});
        QAction *checkNow = action(*tray.menu(), u"立即检查"_qs);
        QVERIFY(checkNow);
        QTRY_VERIFY(home.state().isRunning());
        QVERIFY(checkNow->isEnabled());
        portal::LoginBackOff &backOff = home.state().backOff();
        backOff.loginSent();
        backOff.tickRefused(u"网关拒绝登录"_qs);
        QVERIFY(!backOff.holdReason().isEmpty());
        QCOMPARE(home.state().statusText(), u"准备就绪"_qs);
        checkNow->trigger();
        QVERIFY(backOff.holdReason().isEmpty());
        QTRY_COMPARE(home.state().statusText(), u"重连失败"_qs);
        home.state().pause();
        QVERIFY(!checkNow->isEnabled());
    }

    // The menu's first line is the status line with the counts, not to be
    // chosen; it follows every check.
    void statusLineHeadsTheMenu()
    {
        QVERIFY(storeAccount(u"student"_qs, u"campus"_qs));
        TrayOnHome on;
        QAction *line = on.tray.menu()->actions().constFirst();
        QVERIFY(!line->isEnabled());
        QCOMPARE(line->text(), u"准备就绪 · 重连 0 · 失败 0"_qs);
        QTRY_VERIFY(on.state().isRunning());
        on.state().checkNow();
        QTRY_COMPARE(line->text(), u"重连失败 · 重连 0 · 失败 1"_qs);
    }

    // 开始任务 while the checking runs: one check at once, and the periodic
    // ones go on at their times (the timer is not put back to a full period).
    void startWhileRunningChecksAtOnce()
    {
        QVERIFY(storeAccount(u"student"_qs, u"campus"_qs));
        TrayOnHome on;
        QAction *start = on.item(u"开始任务"_qs);
        QVERIFY(start);
        QTRY_VERIFY(on.state().isRunning());
        const QList<QTimer *> timers = on.state().findChildren<QTimer *>();
        QCOMPARE(timers.size(), 1);
        QTest::qWait(300);
        const int remaining = timers.first()->remainingTime();
        QSignalSpy statuses(&on.state(), &BrevaltAuthPCState::statusChanged);
        QVERIFY(start->isEnabled());
        start->trigger();
        QTRY_COMPARE(statuses.size(), 1);
        QCOMPARE(on.state().statusText(), u"重连失败"_qs);
        QCOMPARE(on.state().findChildren<QTimer *>(), timers);
        QVERIFY(on.state().isRunning());
        QVERIFY2(timers.first()->remainingTime() <= remaining, qPrintable(QString::number(remaining)));
        QTest::qWait(300);
        QCOMPARE(statuses.size(), 1);

        // Paused, it starts the checking again, as the window's button does.
        on.state().pause();
        start->trigger();
        QVERIFY(on.state().isRunning());
    }

    // 配置账号… brings the window up with the dialog; under it 开始任务 waits,
    // as the window's button does.
    void accountDialogFromTheMenu()
    {
        QVERIFY(storeAccount(u"student"_qs, u"campus"_qs));
        TrayOnHome on;
        QAction *start = on.item(u"开始任务"_qs);
        QAction *configure = on.item(u"配置账号…"_qs);
        QVERIFY(start && configure && configure->isEnabled());
        QTRY_VERIFY(on.state().isConfigured());
        QVERIFY(start->isEnabled());

        configure->trigger();
        QVERIFY(on.window.isVisible());
        QVERIFY(on.home->isDialogOpen());
        QVERIFY(!start->isEnabled());
        configure->trigger(); // the open one stays
        QCOMPARE(on.home->findChildren<AccountDialog *>().size(), 1);
        on.home->findChild<AccountDialog *>()->cancel();
        QVERIFY(!on.home->isDialogOpen());
        QVERIFY(start->isEnabled());
    }

    // Started hidden: a missing account is told once it is known, and the
    // notice's 配置账号 opens the dialog; with an account nothing is told.
    void startedHiddenAsksForTheAccount_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<bool>("asked");
        QTest::newRow("no account") << QString() << QString() << true;
        QTest::newRow("no password") << u"student"_qs << QString() << true;
        QTest::newRow("an account") << u"student"_qs << u"campus"_qs << false;
    }
    void startedHiddenAsksForTheAccount()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(bool, asked);
        FakeNotifications service;
        QVERIFY(service.isReady());
        QVERIFY(storeAccount(username, password));
        QTemporaryDir dir;
        auto preferences = std::make_shared<IniPreferenceStore>(dir.filePath(u"desktop.ini"_qs));
        preferences->load();
        DesktopNotifier notifier(preferences, u"org.quorvik.Quorvik"_qs);
        TrayOnHome on(std::chrono::milliseconds(100));
        on.tray.tellThrough(notifier);
        on.tray.startedHidden();

        QTRY_VERIFY(on.state().status().state != RunState::Ready);
        if (!asked) {
            // Told now, after whatever came before it: a notice of the
            // account would be ahead of it.
            notifier.tellHiddenInTray();
            QTRY_COMPARE(service.calls().size(), 1);
            QCOMPARE(service.summaries(), QStringList{u"Quorvik"_qs});
            return;
        }
        QTRY_COMPARE(service.summaries(), QStringList{u"请先配置账号"_qs});
        QVERIFY(!on.window.isVisible());
        service.invokeAction(1, u"configure-account"_qs);
        QTRY_VERIFY(on.home->isDialogOpen());
        QVERIFY(on.window.isVisible());
    }
};

QTEST_MAIN(StatusTrayTest)
#include "tst_status_tray.moc"
