// The tray's menu and its look, in process: the check items go through the
// hooks that their owner hands over.
#include "StoredAccount.h"

#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "app/StatusTray.h"
#include "core/BrevaltAuthPCState.h"
#include "portal/LoginBackOff.h"
#include "ui/BrevaltAuthPC.h"

#include <quorvik/BuildConstants.h>

#include <QAction>
#include <QMenu>
#include <QPushButton>
#include <QTest>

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
        QTest::addColumn<bool>("elsewhere");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<QString>("tip");
        const QString counts = Counters().withValue(CheckResult::LoginFailed, 2).summary();
        QTest::newRow("this copy checks") << false << QString() << u"运行状态: 重连失败\n"_qs + counts;
        QTest::newRow("another copy checks")
            << true << QString() << u"运行状态: 重连失败\n由另一个 Quorvik 检查\n"_qs + counts;
        QTest::newRow("another copy checks, with a reason")
            << true << u"网关拒绝登录"_qs
            << u"运行状态: 重连失败\n由另一个 Quorvik 检查\n"_qs + counts + u"\n失败原因: 网关拒绝登录"_qs;
    }
    void toolTip()
    {
        QFETCH(bool, elsewhere);
        QFETCH(QString, reason);
        QFETCH(QString, tip);
        QCOMPARE(
            trayToolTip(u"重连失败"_qs, elsewhere, Counters().withValue(CheckResult::LoginFailed, 2), reason),
            tip);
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
};

QTEST_MAIN(StatusTrayTest)
#include "tst_status_tray.moc"
