// The real window with its tray icon, as a panel sees it: a fake
// StatusNotifierWatcher on the test's session bus, the window on xcb under
// Xvfb, the checks against quorvik-campus-sim.
#include "CampusSimProcess.h"
#include "FakeNotifications.h"
#include "FakeStatusNotifierWatcher.h"
#include "LoopbackEndpoints.h"
#include "QuorvikProcess.h"
#include "StatusNotifierClient.h"
#include "XWindows.h"

#include <QFile>
#include <QRegularExpression>
#include <QTest>

using namespace quorvik::test;

namespace {

constexpr int tickWait = 15000;
const QString title = u"Quorvik"_s;

// The password goes to the session's credential store under the username.
QByteArray account(const QByteArray &username = "student", const QByteArray &password = "campus")
{
    return "[General]\nusername=" + username + "\npassword=" + password + "\n";
}

QStringList labels(const QList<TrayMenuEntry> &menu)
{
    QStringList shown;
    for (const TrayMenuEntry &entry : menu)
        if (entry.visible && !entry.separator)
            shown << entry.label;
    return shown;
}

} // namespace

class TrayTest : public QObject
{
    Q_OBJECT

    QuorvikProcess *start(const Profile &profile, QStringList extra = {})
    {
        QStringList arguments = endpointArguments(sim.endpoints()) + extra;
        m_processes.emplace_back(std::make_unique<QuorvikProcess>(
            profile, arguments,
            QList<std::pair<QString, QString>>{
                {u"QT_QPA_PLATFORM"_s, u"xcb"_s},
                {u"XDG_DATA_DIRS"_s, QStringLiteral(QUORVIK_BUILD_DATA_DIR) + u":/usr/share"_s}}));
        return m_processes.back().get();
    }
    // The item that registered with the watcher, once it did.
    std::optional<StatusNotifierClient> waitForItem(int timeoutMs = 10000)
    {
        if (!QTest::qWaitFor([this] { return !watcher.items().isEmpty(); }, timeoutMs))
            return std::nullopt;
        return StatusNotifierClient(watcher.items().constLast());
    }
    bool windowShown(const QuorvikProcess &program) const
    {
        return x.anyMapped(program.process.processId(), title);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(x.connected(), "no X display: run under tests/support/with-display.sh");
        QVERIFY(sim.start({u"--user"_s, u"student"_s, u"--password"_s, u"campus"_s}));
    }
    void cleanup()
    {
        m_processes.clear();
        watcher.stop();
    }

    // Registered at once, its icon, tooltip and menu follow the checking.
    void itemShowsTheState()
    {
        QVERIFY(watcher.start());
        sim.process.write("drop\n");
        Profile profile;
        profile.writeIni(account());
        QuorvikProcess &program = *start(profile);
        std::optional<StatusNotifierClient> item = waitForItem();
        QVERIFY2(item, program.errors.constData());
        QVERIFY(item->toolTip().startsWith(u"运行状态: "_s));
        QTRY_COMPARE_WITH_TIMEOUT(item->iconName(), u"org.quorvik.Quorvik-ok"_s, tickWait);
        QTRY_VERIFY_WITH_TIMEOUT(item->toolTip().contains(u"重连成功: 1 次"_s), 2000);
        QVERIFY2(item->toolTip().contains(u"运行状态: 重连成功"_s)
                     || item->toolTip().contains(u"运行状态: 网络正常"_s),
                 qPrintable(item->toolTip()));

        // First the status line with the counts, which is not to be chosen.
        const QList<TrayMenuEntry> menu = item->menu();
        QVERIFY(!menu.isEmpty());
        QVERIFY(!menu.first().enabled);
        static const QRegularExpression statusLine(u"^(网络正常|重连成功) · 重连 1 · 失败 0$"_s);
        QVERIFY2(statusLine.match(menu.first().label).hasMatch(), qPrintable(menu.first().label));
        QCOMPARE(labels(menu).mid(1),
                 (QStringList{u"显示窗口"_s, u"开始任务"_s, u"在此网络登录"_s, u"暂停检查"_s, u"立即检查"_s,
                              u"配置账号…"_s, u"检查更新"_s, u"开机自动启动"_s, u"通知"_s, u"退出"_s}));

        // The check items show and change their settings where they live: the
        // autostart entry in the user's folder, the notifications in the INI.
        const QString entry = profile.configDir() + u"/autostart/org.quorvik.Quorvik.desktop"_s;
        const auto checked = [&item](const QString &label) {
            const std::optional<TrayMenuEntry> found = item->entry(label);
            return found && found->checkable && found->checked;
        };
        QVERIFY(item->entry(u"开机自动启动"_s) && !checked(u"开机自动启动"_s));
        QVERIFY(item->click(u"开机自动启动"_s));
        QTRY_VERIFY(QFile::exists(entry));
        QTRY_VERIFY(checked(u"开机自动启动"_s));
        QVERIFY(item->click(u"开机自动启动"_s));
        QTRY_VERIFY(!QFile::exists(entry));
        QVERIFY(checked(u"通知"_s));
        QVERIFY(item->click(u"通知"_s));
        QTRY_VERIFY(profile.ini().contains("notifications=false"));
        QTRY_VERIFY(!checked(u"通知"_s));

        // Paused, nothing is probed and the icon is idle; resumed, the checking goes on.
        QVERIFY(item->click(u"暂停检查"_s));
        QTRY_COMPARE(item->iconName(), u"org.quorvik.Quorvik-idle"_s);
        QTRY_VERIFY(item->entry(u"继续检查"_s).has_value());
        QTest::qWait(300); // a tick under way when the pause came has ended by now
        const qint64 probesWhilePaused = sim.count(u"probes"_s);
        QTest::qWait(6000); // longer than the period
        QCOMPARE(sim.count(u"probes"_s), probesWhilePaused);
        QVERIFY(program.running());
        QVERIFY(item->click(u"继续检查"_s));
        QTRY_VERIFY_WITH_TIMEOUT(sim.count(u"probes"_s) > probesWhilePaused, tickWait);
        QTRY_COMPARE(item->iconName(), u"org.quorvik.Quorvik-ok"_s);
        QVERIFY(item->entry(u"暂停检查"_s).has_value());

        // 退出 ends the program.
        QVERIFY(item->click(u"退出"_s));
        QCOMPARE(program.waitForExit(10000), 0);
    }

    void iconNamesTheState_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<QString>("icon");
        QTest::addColumn<bool>("startEnabled");
        QTest::newRow("refused login")
            << account("stranger", "wrong") << u"org.quorvik.Quorvik-failing"_s << true;
        QTest::newRow("no account") << QByteArray() << u"org.quorvik.Quorvik-unconfigured"_s << false;
    }
    void iconNamesTheState()
    {
        QFETCH(QByteArray, ini);
        QFETCH(QString, icon);
        QFETCH(bool, startEnabled);
        QVERIFY(watcher.start());
        sim.process.write("drop\n");
        Profile profile;
        if (!ini.isEmpty())
            profile.writeIni(ini);
        QuorvikProcess &program = *start(profile);
        std::optional<StatusNotifierClient> item = waitForItem();
        QVERIFY2(item, program.errors.constData());
        QTRY_COMPARE_WITH_TIMEOUT(item->iconName(), icon, tickWait);
        const std::optional<TrayMenuEntry> startEntry = item->entry(u"开始任务"_s);
        QVERIFY(startEntry);
        QCOMPARE(startEntry->enabled, startEnabled);
        if (!startEnabled)
            return;
        QTRY_VERIFY_WITH_TIMEOUT(item->toolTip().contains(u"重连失败: 1 次"_s), tickWait);
        // The refusal's reason in the gateway's own words; never the password.
        const QString tip = item->toolTip();
        QVERIFY2(tip.contains(u"失败原因: 检测到认证页面; 网关拒绝登录: 账号或密码错误"_s), qPrintable(tip));
        QVERIFY2(!tip.contains(u"wrong"_s), qPrintable(tip));
    }

    // A panel that comes after the program still gets the icon; then closing
    // the window hides it in the tray, with a notice that has the program's
    // icon while the tray keeps its own, and a click on the icon brings it back.
    void lateTrayAndClosingToIt()
    {
        FakeNotifications notifications;
        QVERIFY(notifications.isReady());
        Profile profile;
        profile.writeIni(account());
        QuorvikProcess &program = *start(profile);
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(program), 10000);
        QTest::qWait(500);
        QVERIFY(watcher.start());
        std::optional<StatusNotifierClient> item = waitForItem();
        QVERIFY2(item, program.errors.constData());
        QTRY_VERIFY_WITH_TIMEOUT(!item->iconName().isEmpty(), 5000);

        const QList<std::uint32_t> windows = x.windows(program.process.processId(), title);
        QCOMPARE(windows.size(), 1);
        QTRY_VERIFY_WITH_TIMEOUT(item->iconName() == u"org.quorvik.Quorvik-ok",
                                 tickWait); // the checking runs
        x.sendClose(windows.first());
        QTRY_VERIFY(!windowShown(program));
        QTRY_COMPARE(notifications.summaries(), QStringList{u"Quorvik"_s});
        QCOMPARE(notifications.calls().first().appIcon, u"org.quorvik.Quorvik"_s);
        QVERIFY2(notifications.calls().first().body.contains(u"托盘"_s),
                 qPrintable(notifications.calls().first().body));
        QVERIFY(program.stillRunningAfter(1000));
        QCOMPARE(item->property(u"Status"_s).toString(), u"Active"_s);
        QCOMPARE(item->property(u"AttentionIconName"_s).toString(), QString());
        QCOMPARE(item->iconName(), u"org.quorvik.Quorvik-ok"_s);

        QVERIFY(item->activate());
        QTRY_VERIFY(windowShown(program));
        QVERIFY(item->activate());
        QTRY_VERIFY(!windowShown(program));
        QVERIFY(item->click(u"显示窗口"_s));
        QTRY_VERIFY(windowShown(program));
        x.sendClose(windows.first()); // again: hidden, no second notice needed to see that
        QTRY_VERIFY(!windowShown(program));
        QVERIFY(program.running());
    }

    // A watcher without a panel to show the items: no icon until a host
    // registers with it, then the icon comes.
    void hostAfterTheWatcher()
    {
        QVERIFY(watcher.start(false));
        Profile profile;
        profile.writeIni(account());
        QuorvikProcess &program = *start(profile);
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(program), 10000);
        QVERIFY2(!waitForItem(1500), program.errors.constData());
        watcher.registerHost();
        std::optional<StatusNotifierClient> item = waitForItem();
        QVERIFY2(item, program.errors.constData());
        QTRY_VERIFY_WITH_TIMEOUT(!item->iconName().isEmpty(), 5000);
    }

    // Where no tray exists, closing the window ends the program as ever.
    void closingWithoutTrayEnds()
    {
        Profile profile;
        profile.writeIni(account());
        QuorvikProcess &program = *start(profile);
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(program), 10000);
        QTest::qWait(1000);
        const QList<std::uint32_t> windows = x.windows(program.process.processId(), title);
        QCOMPARE(windows.size(), 1);
        x.sendClose(windows.first());
        QCOMPARE(program.waitForExit(10000), 0);
        QVERIFY(watcher.items().isEmpty());
    }

    // --minimized: in the tray, the checking started; a second --minimized
    // start leaves it there, a plain one brings the window up.
    void minimizedStartsInTheTray()
    {
        QVERIFY(watcher.start());
        sim.process.write("drop\n");
        QTRY_VERIFY_WITH_TIMEOUT(!sim.state().value(u"loggedIn"_s).toBool(true), 5000);
        const qint64 loginsBefore = sim.count(u"loginsOk"_s);
        Profile profile;
        profile.writeIni(account());
        QuorvikProcess &program = *start(profile, {u"--minimized"_s});
        std::optional<StatusNotifierClient> item = waitForItem();
        QVERIFY2(item, program.errors.constData());
        QTRY_COMPARE_WITH_TIMEOUT(sim.count(u"loginsOk"_s), loginsBefore + 1, tickWait);
        QVERIFY(!windowShown(program));

        QuorvikProcess &quiet = *start(profile, {u"--minimized"_s});
        QCOMPARE(quiet.waitForExit(10000), 0);
        QVERIFY(!QTest::qWaitFor([&] { return windowShown(program); }, 1500));

        QuorvikProcess &plain = *start(profile);
        QCOMPARE(plain.waitForExit(10000), 0);
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(program), 5000);
    }

    // --minimized with no account: a notice asks for one, and its 配置账号
    // brings the window up.
    void minimizedWithoutAccountAsksForIt()
    {
        FakeNotifications notifications;
        QVERIFY(notifications.isReady());
        QVERIFY(watcher.start());
        Profile profile;
        QuorvikProcess &program = *start(profile, {u"--minimized"_s});
        std::optional<StatusNotifierClient> item = waitForItem();
        QVERIFY2(item, program.errors.constData());
        QTRY_VERIFY_WITH_TIMEOUT(notifications.summaries().contains(u"请先配置账号"_s), 10000);
        const qsizetype at = notifications.summaries().indexOf(u"请先配置账号"_s);
        QVERIFY(notifications.calls().at(at).actions.contains(u"configure-account"_s));
        QCOMPARE(notifications.calls().at(at).appIcon, u"org.quorvik.Quorvik"_s);
        QCOMPARE(item->iconName(), u"org.quorvik.Quorvik-unconfigured"_s);
        QVERIFY(!windowShown(program));
        notifications.invokeAction(uint(at + 1), u"configure-account"_s); // the fake's ids count its calls
        QTRY_VERIFY_WITH_TIMEOUT(windowShown(program), 5000);
    }

    // With no tray, --minimized asks for a minimized window; the checking starts.
    void minimizedWithoutTray()
    {
        sim.process.write("drop\n");
        QTRY_VERIFY_WITH_TIMEOUT(!sim.state().value(u"loggedIn"_s).toBool(true), 5000);
        const qint64 loginsBefore = sim.count(u"loginsOk"_s);
        Profile profile;
        profile.writeIni(account());
        QuorvikProcess &program = *start(profile, {u"--minimized"_s});
        QTRY_COMPARE_WITH_TIMEOUT(x.windows(program.process.processId(), title).size(), 1, 10000);
        // The title comes with the window, its start-up hints just before it is mapped.
        QTRY_VERIFY(x.asksToStartIconic(x.windows(program.process.processId(), title).first()));
        QTRY_COMPARE_WITH_TIMEOUT(sim.count(u"loginsOk"_s), loginsBefore + 1, tickWait);
    }

private:
    CampusSimProcess sim;
    FakeStatusNotifierWatcher watcher;
    XWindows x;
    std::vector<std::unique_ptr<QuorvikProcess>> m_processes;
};

QTEST_GUILESS_MAIN(TrayTest)
#include "tst_Tray.moc"
