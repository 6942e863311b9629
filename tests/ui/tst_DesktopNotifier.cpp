// The notifier against a stand-in notification service on the test's own
// session bus: what reaches the bus, the setting that turns it off, and a
// desktop without the service.
#include "CampusFixture.h"
#include "ConsoleCapture.h"
#include "FixedNetwork.h"
#include "FakeNotifications.h"
#include "StoredAccount.h"

#include "account/AccountSettings.h"
#include "account/IniPreferenceStore.h"
#include "core/BrevaltAuthPCState.h"
#include "net/NetworkIdentity.h"
#include "portal/CampusGuard.h"
#include "portal/LoginBackOff.h"
#include "ui/DesktopNotifier.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvik;
using namespace quorvik::test;
using namespace Qt::StringLiterals;

namespace {

const QString icon = u"org.quorvik.Quorvik"_s;
// What a gateway could put into its message: a link and markup.
const QString hostileReason = uR"(网关拒绝登录: <a href="https://evil.example/">点此</a> & <b>续费</b>)"_s;

RunStatus refusal(const QString &reason = u"网关拒绝登录: 账号或密码错误"_s)
{
    return {RunState::LoginFailed, reason};
}
const RunStatus online{RunState::Online, {}};

} // namespace

class TestDesktopNotifier : public QObject, protected CampusFixture
{
    Q_OBJECT

    QTemporaryDir m_dir;

    static QByteArray fileText(const QString &path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }
    static std::shared_ptr<PreferenceStore> storeAt(const QString &path)
    {
        auto store = std::make_shared<IniPreferenceStore>(path);
        store->load();
        return store;
    }
    // A preference file of this test function's own with this text.
    std::shared_ptr<PreferenceStore> preferences(const QByteArray &text = {})
    {
        const QString path = m_dir.filePath(QString::fromLatin1(QTest::currentTestFunction()) + u".ini"_s);
        QFile::remove(path);
        if (!text.isEmpty()) {
            QFile file(path);
            if (file.open(QIODevice::WriteOnly))
                file.write(text);
        }
        return storeAt(path);
    }

private Q_SLOTS:
    void noticeReachesTheService()
    {
        FakeNotifications service;
        QVERIFY(service.isReady());
        DesktopNotifier notifier(preferences(), icon);
        QVERIFY(notifier.enabled());

        notifier.tell(refusal());
        QTRY_COMPARE(service.calls().size(), 1);
        const FakeNotifications::Call first = service.calls().first();
        QCOMPARE(first.appName, u"Quorvik"_s);
        QCOMPARE(first.appIcon, icon);
        QCOMPARE(first.hints.value(u"desktop-entry"_s).toString(), icon);
        QCOMPARE(first.summary, u"重连失败"_s);
        QVERIFY2(first.body.contains(u"网关拒绝登录: 账号或密码错误"), qPrintable(first.body));

        // The next change replaces the notice the desktop still shows.
        notifier.tell(online);
        QTRY_COMPARE(service.calls().size(), 2);
        QCOMPARE(service.calls().at(1).summary, u"网络已恢复"_s);
        QCOMPARE(service.calls().at(1).replacesId, 1u);
    }

    void gatewayTextStaysPlain_data()
    {
        QTest::addColumn<bool>("serverReadsMarkup");
        QTest::addColumn<QString>("body");
        QTest::newRow("server reads markup")
            << true
            << u"原因: 网关拒绝登录: &lt;a href=\"https://evil.example/\"&gt;点此&lt;/a&gt; &amp; "
               "&lt;b&gt;续费&lt;/b&gt;"_s;
        QTest::newRow("server shows text as it is") << false << u"原因: "_s + hostileReason;
    }
    void gatewayTextStaysPlain()
    {
        QFETCH(bool, serverReadsMarkup);
        QFETCH(QString, body);
        FakeNotifications service;
        QVERIFY(service.isReady());
        if (!serverReadsMarkup)
            service.setCapabilities({u"body"_s, u"actions"_s});
        DesktopNotifier notifier(preferences(), icon);

        notifier.tell(refusal(hostileReason));
        QTRY_COMPARE(service.calls().size(), 1);
        QCOMPARE(service.calls().first().body, body);
    }

    // What the server reads is asked once, not for every notice, and asked
    // again of a server that has taken the name since.
    void capabilitiesAskedOnceForEachServer()
    {
        FakeNotifications service;
        QVERIFY(service.isReady());
        DesktopNotifier notifier(preferences(), icon);
        const QString escaped =
            u"原因: 网关拒绝登录: &lt;a href=\"https://evil.example/\"&gt;点此&lt;/a&gt; &amp; "
            "&lt;b&gt;续费&lt;/b&gt;"_s;

        notifier.tell(refusal(hostileReason));
        QTRY_COMPARE(service.calls().size(), 1);
        notifier.tell(online);
        notifier.tell(refusal(hostileReason));
        QTRY_COMPARE(service.calls().size(), 3);
        QCOMPARE(service.capabilityCalls(), 1);
        QCOMPARE(service.calls().last().body, escaped);

        // The desktop's daemon is replaced by one that shows the body as it is.
        QVERIFY(service.setPresent(false));
        service.setCapabilities({u"body"_s});
        QVERIFY(service.setPresent(true));
        // Once our own call is answered the bus has sent the name's change
        // before it; the events loop hands it to the notifier.
        QVERIFY(QDBusConnection::sessionBus().interface()->isServiceRegistered(
            u"org.freedesktop.Notifications"_s));
        QCoreApplication::processEvents();
        notifier.tell(online);
        QTRY_COMPARE(service.calls().size(), 4);
        notifier.tell(refusal(hostileReason));
        QTRY_COMPARE(service.calls().size(), 5);
        QCOMPARE(service.capabilityCalls(), 2);
        QCOMPARE(service.calls().last().body, u"原因: "_s + hostileReason);
    }

    void settingTurnsNoticesOff()
    {
        FakeNotifications service;
        QVERIFY(service.isReady());
        auto store = preferences("[Desktop]\nnotifications=false\n");
        DesktopNotifier notifier(store, icon);
        QVERIFY(!notifier.enabled());

        notifier.tell(refusal()); // not told
        notifier.setEnabled(true);
        notifier.tell(online);
        // Calls reach the service in the order they were made: had the
        // failure gone out, it would be first.
        QTRY_COMPARE(service.calls().size(), 1);
        QCOMPARE(service.summaries(), QStringList{u"网络已恢复"_s});

        notifier.setEnabled(false);
        const QString path = static_cast<const IniPreferenceStore &>(*store).filePath();
        QTRY_VERIFY(fileText(path).contains("notifications=false"));
        QVERIFY(!DesktopNotifier(storeAt(path), icon).enabled());
    }

    void malformedSettingIsNamedAndSkipped_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<QString>("console");
        QTest::newRow("missing") << QByteArray() << true << QString();
        QTest::newRow("empty") << QByteArray("notifications=") << true << QString();
        QTest::newRow("upper case") << QByteArray("notifications=FALSE") << false << QString();
        QTest::newRow("neither true nor false")
            << QByteArray("notifications=off") << true << u"忽略无效的桌面设置 Desktop/notifications"_s;
        QTest::newRow("ambiguous") << QByteArray("notifications= false") << true
                                   << u"配置项未读取: Desktop/notifications 项 ("_s;
    }
    void malformedSettingIsNamedAndSkipped()
    {
        QFETCH(QByteArray, line);
        QFETCH(bool, enabled);
        QFETCH(QString, console);
        ConsoleCapture capture;
        DesktopNotifier notifier(preferences("[Desktop]\n" + line + "\n"), icon);
        QCOMPARE(notifier.enabled(), enabled);
        if (console.isEmpty())
            QCOMPARE(capture.lines(), QStringList());
        else
            QVERIFY2(capture.lines().size() == 1 && capture.lines().first().startsWith(console),
                     qPrintable(capture.lines().join(u'\n')));
    }

    // A server that answers late (busy, or started by the bus for the call)
    // must not show a change that a newer one has already replaced, whether
    // the newer one is told or comes while notices are off.
    void noticeOfAPassedStateIsDropped_data()
    {
        QTest::addColumn<bool>("offMeanwhile");
        QTest::newRow("the next change told") << false;
        QTest::newRow("the next change while notices are off") << true;
    }
    void noticeOfAPassedStateIsDropped()
    {
        QFETCH(bool, offMeanwhile);
        FakeNotifications service;
        QVERIFY(service.isReady());
        service.holdCapabilities();
        DesktopNotifier notifier(preferences(), icon);

        notifier.tell(refusal(u"网关拒绝登录: 第一次"_s));
        QTRY_COMPARE(service.heldCapabilityCalls(), 1);
        QString latest = u"网络已恢复"_s;
        if (offMeanwhile) {
            notifier.setEnabled(false);
            notifier.tell(online); // not told
            notifier.setEnabled(true);
            notifier.tell(refusal(u"网关拒绝登录: 第二次"_s));
            latest = u"重连失败"_s;
        } else {
            notifier.tell(online);
        }
        QTRY_COMPARE(service.heldCapabilityCalls(), 2);
        service.releaseCapabilities();
        // Calls reach the service in the order they were made: had the
        // first failure gone out, it would be first.
        QTRY_COMPARE(service.calls().size(), 1);
        QCOMPARE(service.summaries(), QStringList{latest});
        QVERIFY2(!service.calls().first().body.contains(u"第一次"), qPrintable(service.calls().first().body));
    }

    // A login withheld on a second router under a known Wi-Fi name: the
    // notice says so and offers 在此网络登录; choosing it on that notice lets
    // one login through, and another notice's or another action's choice
    // does not.
    void withheldLoginOffersALoginHere()
    {
        FakeNotifications service;
        QVERIFY(service.isReady());
        setUpCampus();
        openAccounts();
        QVERIFY(storeAccount(u"student"_s, canary));
        m_campus->setProbe(probeOffline());
        m_campus->setGateway(refused());
        ConsoleCapture console;
        const net::NetworkIdentity here =
            net::identityOf(u"wlan0"_s, u"02:00:5e:00:00:99"_s, true, "Campus-WLAN");
        const net::NetworkIdentity campus =
            net::identityOf(u"wlan0"_s, u"02:00:5e:00:00:01"_s, true, "Campus-WLAN");
        (*await(m_accounts->open()))->writeKnownNetworks({{campus.key, campus.label}});
        {
            BrevaltAuthPCState state(endpoints(), *m_accounts, std::chrono::milliseconds(100));
            onFixedNetwork(state, here);
            DesktopNotifier notifier(preferences(), icon);
            notifier.follow(state);
            state.initState();

            QTRY_COMPARE(service.summaries().count(u"未发送密码"_s), 1);
            const qsizetype at = service.summaries().indexOf(u"未发送密码"_s);
            const FakeNotifications::Call notice = service.calls().at(at);
            QCOMPARE(notice.body, u"不是已知的校园网络: "_s + here.label + u" (与已知网络同名)"_s);
            QCOMPARE(notice.actions, (QStringList{u"login-here"_s, u"在此网络登录"_s}));
            const uint id = uint(at + 1); // the fake's ids count its calls
            QTRY_VERIFY(state.counters().value().value(CheckResult::LoginFailed) >= 2);
            QCOMPARE(logins().size(), 0);

            service.invokeAction(id + 100, u"login-here"_s);
            service.invokeAction(id, u"default"_s);
            QTest::qWait(400);
            QCOMPARE(logins().size(), 0);

            service.invokeAction(id, u"login-here"_s);
            QTRY_COMPARE(logins().size(), 1);
            const qint64 failed = state.counters().value().value(CheckResult::LoginFailed);
            QTRY_VERIFY(state.counters().value().value(CheckResult::LoginFailed) >= failed + 3);
            QCOMPARE(logins().size(), 1);
            QCOMPARE(service.summaries().count(u"未发送密码"_s), 1); // once for each network
        }
        QVERIFY(!console.anyContains(canary));
        tearDownCampus();
    }

    // The notices that answer the user's own close or hidden start come
    // whatever the setting, with the program's icon. The one that asks for
    // an account offers 配置账号, also on a click on it, and goes once a tick
    // checks with an account.
    void ownNoticesWhateverTheSetting()
    {
        FakeNotifications service;
        QVERIFY(service.isReady());
        DesktopNotifier notifier(preferences("[Desktop]\nnotifications=false\n"), icon);
        QSignalSpy configure(&notifier, &DesktopNotifier::configureChosen);
        notifier.tellHiddenInTray();
        notifier.tellNoAccount();
        QTRY_COMPARE(service.calls().size(), 2);
        QCOMPARE(service.summaries(), (QStringList{u"Quorvik"_s, u"请先配置账号"_s}));
        for (const FakeNotifications::Call &call : service.calls()) {
            QCOMPARE(call.appIcon, icon);
            QCOMPARE(call.hints.value(u"desktop-entry"_s).toString(), icon);
        }
        QVERIFY(service.calls().at(0).actions.isEmpty());
        QCOMPARE(service.calls().at(1).actions,
                 (QStringList{u"default"_s, u"配置账号"_s, u"configure-account"_s, u"配置账号"_s}));
        const uint asking = 2; // the fake's ids count its calls

        service.invokeAction(1, u"default"_s); // the other notice
        service.invokeAction(asking, u"login-here"_s);
        service.invokeAction(asking, u"configure-account"_s);
        QTRY_COMPARE(configure.size(), 1);
        service.invokeAction(asking, u"default"_s);
        QTRY_COMPARE(configure.size(), 2);

        // Still without an account it stays; calls reach the service in the
        // order they were made, so it would be closed before the next notice.
        notifier.tell({RunState::NotConfigured, {}});
        notifier.tellHiddenInTray();
        QTRY_COMPARE(service.calls().size(), 3);
        QCOMPARE(service.closed(), QList<uint>());
        notifier.tell(refusal());
        QTRY_COMPARE(service.closed(), QList<uint>{asking});
        QCOMPARE(configure.size(), 2);
    }

    void withoutTheServiceNothingHappens()
    {
        FakeNotifications service;
        QVERIFY(service.isReady());
        QVERIFY(service.setPresent(false));
        ConsoleCapture capture;
        DesktopNotifier notifier(preferences(), icon);

        notifier.tell(refusal());
        // The service comes later (the desktop's daemon started late): the
        // next change reaches it, the one before it is gone.
        // A call of our own on the same connection: once it is answered, the
        // bus has answered the notifier's call before it too.
        QVERIFY(!QDBusConnection::sessionBus().interface()->isServiceRegistered(
            u"org.freedesktop.Notifications"_s));
        QVERIFY(service.setPresent(true));
        notifier.tell(online);
        QTRY_COMPARE(service.calls().size(), 1);
        QCOMPARE(service.summaries(), QStringList{u"网络已恢复"_s});
        QCOMPARE(capture.lines(), QStringList());
    }
};

QTEST_GUILESS_MAIN(TestDesktopNotifier)
#include "tst_DesktopNotifier.moc"
