// Whether a login may go out, from the network it would go through and the
// networks known; the keys and labels of networks, and their list as the
// preference file keeps it; a gateway given by name, looked up by
// systemd-resolved (a stand-in on a private bus) or the system resolver.
#include "CampusAnswers.h"
#include "ConsoleCapture.h"
#include "FakeResolve1.h"
#include "ScriptedServer.h"
#include "StoredAccount.h"

#include "account/AccountSettings.h"
#include "account/IniPreferenceStore.h"
#include "account/KnownNetworks.h"
#include "net/NetworkIdentity.h"
#include "portal/CampusGuard.h"
#include "portal/ConsoleReporter.h"
#include "portal/Portal.h"

#include <QTemporaryDir>
#include <QTest>

#include <QCoroTask>

using namespace quorvik;
using net::NetworkIdentity;
using test::accepted;
using test::canary;
using test::ConsoleCapture;
using test::FakeResolve1;
using test::RecordedRequest;
using test::ScriptedServer;

// QTest stores data columns as QVariant, so the optional identity is declared to the meta-type
// system for addColumn and QFETCH in rule(). The macro has to stand outside any namespace.
Q_DECLARE_METATYPE(std::optional<NetworkIdentity>)

namespace {

// Device, routed flag and missing Wi-Fi name are fixed, so two results differ in their key only
// when the router address does: eth0/02:00:5e:00:00:01/ against eth0/02:00:5e:00:00:02/.
NetworkIdentity wired(const QString &router)
{
    return net::identityOf(u"eth0"_qs, router, true, {});
}

// Sets nothing but the flag, so a rule that lets this identity through must go by local and not by
// a matching key.
NetworkIdentity local()
{
    NetworkIdentity identity;
    identity.local = true;
    return identity;
}

// Test slots are plain functions and cannot co_await. waitFor runs an event loop until the
// coroutine ends, which also lets the servers living in this same thread answer meanwhile.
template<class T>
T await(QCoro::Task<T> task)
{
    // A QCoro task can be moved but not copied.
    return QCoro::waitFor(std::move(task));
}

} // namespace

class CampusRuleTest : public QObject
{
    Q_OBJECT

    std::unique_ptr<FakeResolve1> m_resolved;
    // Kept in memory only: no file to write.
    AccountSettings m_settings{Stores{}, Account{}};

    // A guard on whose profile another network is known: the rule holds.
    std::shared_ptr<portal::CampusGuard> guardKnowingAnother()
    {
        // With at least one network known, an unknown one is withheld. The logins of these tests
        // go to loopback, whose network is not in the list, so they pass because it is local.
        m_settings.writeKnownNetworks({{wired(u"02:00:5e:00:00:01"_qs).key, u"campus"_qs}});
        auto guard = std::make_shared<portal::CampusGuard>();
        // The guard receives a plain pointer. m_settings is a member of the test object and so
        // outlives the guards that the slots hold.
        guard->setSettings(&m_settings);
        return guard;
    }

private Q_SLOTS:
    // QTest runs this once before the other slots, and a failure here keeps them from running, so
    // none of them meets the machine's real system bus.
    void initTestCase()
    {
        // Before anything asks the system bus: it is read once per process.
        m_resolved = std::make_unique<FakeResolve1>();
        QVERIFY2(m_resolved->isReady(), "cannot start a private bus with dbus-daemon");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_resolved->address().toUtf8());
    }

    // The rows spell out when a login goes out: nothing is known yet, the network's key is in the
    // list, the network is this machine, or the user was asked just now. One of these is enough;
    // otherwise it is withheld.
    void rule_data()
    {
        QTest::addColumn<std::optional<NetworkIdentity>>("network");
        QTest::addColumn<QStringList>("known");
        QTest::addColumn<bool>("askedNow");
        QTest::addColumn<bool>("send");
        const QString campus = wired(u"02:00:5e:00:00:01"_qs).key;
        const QString other = wired(u"02:00:5e:00:00:99"_qs).key;
        const std::optional<NetworkIdentity> none;

        QTest::newRow("nothing known: the first network")
            << std::optional(wired(u"02:00:5e:00:00:01"_qs)) << QStringList() << false << true;
        // An empty list permits even a network that could not be found; the same missing network
        // is refused further down, once campus is known.
        QTest::newRow("nothing known, network not found") << none << QStringList() << false << true;
        // The matching key stands second, so looking at the first entry alone would fail this row.
        QTest::newRow("known") << std::optional(wired(u"02:00:5e:00:00:01"_qs)) << QStringList{other, campus}
                               << false << true;
        QTest::newRow("another router on the same device")
            << std::optional(wired(u"02:00:5e:00:00:02"_qs)) << QStringList{campus} << false << false;
        // The device is part of the key: eth1/02:00:5e:00:00:01/ does not match the known
        // eth0/02:00:5e:00:00:01/ although the router is the same.
        QTest::newRow("the same router on another device")
            << std::optional(net::identityOf(u"eth1"_qs, u"02:00:5e:00:00:01"_qs, true, {}))
            << QStringList{campus} << false << false;
        // The Wi-Fi name goes into the key as hex, giving eth0/02:00:5e:00:00:01/43616d707573,
        // while the known wired key ends at the last slash.
        QTest::newRow("a known router under a Wi-Fi name")
            << std::optional(net::identityOf(u"eth0"_qs, u"02:00:5e:00:00:01"_qs, true, "Campus"))
            << QStringList{campus} << false << false;
        QTest::newRow("not found") << none << QStringList{campus} << false << false;
        QTest::newRow("this machine") << std::optional(local()) << QStringList{campus} << false << true;
        // The network is the one refused above as another router; askedNow alone turns the answer
        // to true.
        QTest::newRow("asked just now")
            << std::optional(wired(u"02:00:5e:00:00:02"_qs)) << QStringList{campus} << true << true;
        QTest::newRow("asked just now, not found") << none << QStringList{campus} << true << true;
    }
    void rule()
    {
        QFETCH(std::optional<NetworkIdentity>, network);
        QFETCH(QStringList, known);
        QFETCH(bool, askedNow);
        QFETCH(bool, send);
        QList<KnownNetwork> networks;
        // Each entry gets the same label, so a match can come from the key alone.
        for (const QString &key : known)
            networks << KnownNetwork{key, u"label"_qs};
        QCOMPARE(portal::maySendPassword(network, networks, askedNow), send);
    }

    // A key is device, hardware address and Wi-Fi name in hex, joined by slashes. The label is
    // what people read. Keys are stored in the preference file, so a change of their form would
    // make networks already saved there unknown.
    void keysAndLabels_data()
    {
        QTest::addColumn<QString>("device");
        QTest::addColumn<QString>("hardware");
        QTest::addColumn<bool>("router");
        QTest::addColumn<QByteArray>("wifi");
        QTest::addColumn<QString>("key");
        QTest::addColumn<QString>("label");
        QTest::newRow("wired, routed")
            << u"eth0"_qs << u"02:00:5e:00:00:01"_qs << true << QByteArray() << u"eth0/02:00:5e:00:00:01/"_qs
            << u"有线 eth0, 路由器 02:00:5e:00:00:01"_qs;
        // Without the router flag the label says 网关 instead of 路由器, but the key equals that of the
        // row above: the flag does not take part in recognising a network.
        QTest::newRow("on the link") << u"eth0"_qs << u"02:00:5e:00:00:01"_qs << false << QByteArray()
                                     << u"eth0/02:00:5e:00:00:01/"_qs
                                     << u"有线 eth0, 网关 02:00:5e:00:00:01"_qs;
        QTest::newRow("Wi-Fi") << u"wlan0"_qs << u"02:00:5e:00:00:02"_qs << true << QByteArray("Campus-WLAN")
                               << u"wlan0/02:00:5e:00:00:02/43616d7075732d574c414e"_qs
                               << u"Wi-Fi \"Campus-WLAN\", 路由器 02:00:5e:00:00:02"_qs;
        // The length 11 is given because the name is raw bytes, not text. The key keeps each byte,
        // 0a and ff included. The label drops the line break and shows the byte ff, which is not
        // valid UTF-8, as U+FFFD.
        QTest::newRow("Wi-Fi name of any bytes")
            << u"wlan0"_qs << u"02:00:5e:00:00:02"_qs << true << QByteArray("a|b/%\n\xff\"<b>", 11)
            << u"wlan0/02:00:5e:00:00:02/617c622f250aff223c623e"_qs
            << u"Wi-Fi \"a|b/%\uFFFD\"<b>\", 路由器 02:00:5e:00:00:02"_qs;
        // A percent sign in the device name becomes %25 in the key. The empty hardware address and
        // Wi-Fi name still leave their two slashes, and the label ends after the device.
        QTest::newRow("tunnel without hardware")
            << u"tun-x%"_qs << QString() << false << QByteArray() << u"tun-x%25//"_qs << u"有线 tun-x%"_qs;
    }
    void keysAndLabels()
    {
        QFETCH(QString, device);
        QFETCH(QString, hardware);
        QFETCH(bool, router);
        QFETCH(QByteArray, wifi);
        QFETCH(QString, key);
        QFETCH(QString, label);
        const NetworkIdentity identity = net::identityOf(device, hardware, router, wifi);
        QCOMPARE(identity.key, key);
        QCOMPARE(identity.label, label);
    }

    // Every key and label comes back as it was from the file, and a list that
    // is not one reads as none.
    void listSurvivesTheFile()
    {
        // The names hold the characters that could upset the list or an INI file: bar, slash,
        // percent, semicolon, quote, backslash, line break and a byte that is not UTF-8. The
        // second label also begins and ends with a space, which a careless reader would trim.
        const QList<KnownNetwork> networks{
            {net::identityOf(u"wlan0"_qs, u"02:00:5e:00:00:02"_qs, true, QByteArray("a|b/%; \"\\x\n\xff", 12))
                 .key,
             u"Wi-Fi \"a|b/%; \\\"\", 路由器 02:00:5e:00:00:02"_qs},
            {wired(u"02:00:5e:00:00:01"_qs).key, u" 有线 eth0 ; x,y "_qs},
        };
        QTemporaryDir dir;
        const QString path = dir.filePath(u"Quorvik.ini"_qs);
        {
            // The writing store lives in its own block and persist is waited for, so the file is
            // complete before it is opened below.
            IniPreferenceStore store(path);
            store.load();
            writeKnownNetworks(store, networks);
            QCoro::waitFor(store.persist());
        }
        QFile file(path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        // The encoding has to keep quotes, spaces and backslashes out of the file altogether, so
        // the result does not depend on how an INI reader treats quoting, trimming or escapes.
        QVERIFY2(!text.contains('"') && !text.contains(' ') && !text.contains('\\'), text.constData());
        // A second store reads the file afresh; the first one could have answered from memory.
        IniPreferenceStore reread(path);
        reread.load();
        QCOMPARE(readKnownNetworks(reread), networks);
        QCOMPARE(decodeKnownNetworks(encodeKnownNetworks(networks)), std::optional(networks));
        // An empty string is a valid list without entries. The malformed texts below must give
        // nullopt instead, so callers can tell the two apart.
        QCOMPARE(decodeKnownNetworks(QString()), std::optional(QList<KnownNetwork>()));
        for (const QString &bad : {u"eth0/02:00:5e:00:00:01/x"_qs, u"eth0/02:00/zz/x"_qs, u"eth0//%zz"_qs,
                                   u"eth0//|eth0///x"_qs, u"eth 0///x"_qs})
            QVERIFY2(!decodeKnownNetworks(bad), qPrintable(bad));
    }

    // The guard on this machine: a gateway on loopback is always let
    // through and never becomes known; a withheld reason names the label.
    void guardOnLoopback()
    {
        QTemporaryDir dir;
        auto store = std::make_shared<IniPreferenceStore>(dir.filePath(u"Quorvik.ini"_qs));
        store->load();
        // Unlike m_settings, these settings have a real preference store behind them; the second
        // store is left null.
        AccountSettings settings(Stores{store, nullptr}, Account{});
        settings.writeKnownNetworks({{wired(u"02:00:5e:00:00:01"_qs).key, u"campus"_qs}});
        portal::CampusGuard guard;
        guard.setSettings(&settings);
        int changes = 0;
        guard.setNetworkChangedHandler([&] { ++changes; });
        Endpoints endpoints;
        endpoints.gatewayHost = u"127.0.0.1:9"_qs;
        const portal::CampusGuard::Decision decision = await(guard.beforeLogin(endpoints));
        QVERIFY(decision.send);
        QVERIFY(decision.network && decision.network->local);
        // Even after an accepted login the list must still have the one campus entry written
        // above.
        guard.loginAccepted(decision);
        QCOMPARE(settings.readKnownNetworks().size(), 1);
        // An IPv6 literal stands in brackets so that its colons are not mixed up with the one
        // before the port.
        endpoints.gatewayHost = u"[::1]:9"_qs;
        QVERIFY(await(guard.beforeLogin(endpoints)).send);
        // Neither the two decisions nor the accepted login may report a change of network.
        QCOMPARE(changes, 0);
        QCOMPARE(portal::withheldReason(u"有线 eth0, 路由器 02:00:5e:00:00:02"_qs),
                 u"未发送密码: 不是已知的校园网络 (有线 eth0, 路由器 02:00:5e:00:00:02)"_qs);
    }

    // A gateway given by name: the login goes to the address whose network
    // was found, on the system's route and through a bound interface alike,
    // though the next lookup of the name (and libcurl's own answer for
    // "localhost") would lead elsewhere.
    void loginGoesToTheAddressFound_data()
    {
        QTest::addColumn<QString>("interfaceName");
        QTest::newRow("system route") << QString();
        QTest::newRow("bound interface") << u"lo"_qs;
    }
    void loginGoesToTheAddressFound()
    {
        QFETCH(QString, interfaceName);
        // Port 0 lets the system choose a free port. The other servers then take the same port on
        // other addresses, so a login led astray would reach a listening server and be counted
        // there.
        ScriptedServer found(QHostAddress(u"127.0.0.2"_qs), 0);
        QVERIFY(found.isListening());
        ScriptedServer elsewhere(QHostAddress::LocalHost, found.port());
        QVERIFY(elsewhere.isListening());
        // No isListening check here: a machine without ::1 is allowed, and this server then simply
        // records no requests.
        ScriptedServer elsewhereV6(QHostAddress::LocalHostIPv6, found.port()); // where there is ::1
        for (ScriptedServer *server : {&found, &elsewhere, &elsewhereV6})
            server->setHandler([](const RecordedRequest &) { return accepted(); });
        m_resolved->answerInTurn(u"localhost"_qs, {{u"127.0.0.2"_qs}, {u"127.0.0.1"_qs}});
        const qsizetype callsBefore = m_resolved->calls().size();
        Endpoints endpoints;
        endpoints.gatewayHost = QStringLiteral("localhost:%1").arg(found.port());
        endpoints.interfaceName = interfaceName;
        const auto guard = guardKnowingAnother();

        QVERIFY(
            await(portal::login(endpoints, u"student"_qs, canary, ConsoleReporter::instance(), {}, guard)));
        QCOMPARE(found.requests().size(), 1);
        // The connection goes to the address found, yet the Host header must still carry the name
        // and port as configured.
        QCOMPARE(found.requests().first().header("Host"), endpoints.gatewayHost.toUtf8());
        QCOMPARE(elsewhere.requests().size() + elsewhereV6.requests().size(), 0);
        QCOMPARE(m_resolved->calls().size() - callsBefore, 1); // the guard's lookup, no other
        QVERIFY(guard->lastNetwork() && guard->lastNetwork()->local);
    }

    // Without resolved the system resolver looks the name up: the network is
    // found (this machine) and the login goes out there, also where other
    // networks are known, to the address found. With an interface set, the
    // console says that the lookup is not bound to it.
    void nameFoundWithoutResolved_data() { loginGoesToTheAddressFound_data(); }
    void nameFoundWithoutResolved()
    {
        QFETCH(QString, interfaceName);
        QVERIFY(m_resolved->setPresent(false));
        ScriptedServer v4(QHostAddress::LocalHost, 0);
        QVERIFY(v4.isListening());
        ScriptedServer v6(QHostAddress::LocalHostIPv6, v4.port()); // "localhost" may have ::1 too
        for (ScriptedServer *server : {&v4, &v6})
            server->setHandler([](const RecordedRequest &) { return accepted(); });
        Endpoints endpoints;
        endpoints.gatewayHost = QStringLiteral("localhost:%1").arg(v4.port());
        endpoints.interfaceName = interfaceName;
        const auto guard = guardKnowingAnother();
        int withheld = 0;
        guard->setWithheldHandler([&](const portal::WithheldLogin &) { ++withheld; });
        const qsizetype callsBefore = m_resolved->calls().size();

        // The capture spans both the direct decision and the login. With an interface set, exactly
        // one line is expected for the two together.
        ConsoleCapture console;
        // login returns only whether it succeeded, so the decision is also asked for directly to
        // learn the pinned address.
        const portal::CampusGuard::Decision decision = await(guard->beforeLogin(endpoints));
        const bool sent =
            await(portal::login(endpoints, u"student"_qs, canary, ConsoleReporter::instance(), {}, guard));
        QVERIFY(m_resolved->setPresent(true));
        QCOMPARE(console.lines(),
                 interfaceName.isEmpty()
                     ? QStringList()
                     : QStringList{
                         u"域名解析未绑定网络接口 lo: 系统总线上没有 systemd-resolved，使用系统默认解析"_qs});
        QVERIFY(decision.send);
        QVERIFY(decision.network && decision.network->local);
        // Which address the system resolver gives for localhost depends on the machine, so either
        // is accepted.
        QVERIFY2(QStringList({u"127.0.0.1"_qs, u"::1"_qs}).contains(decision.pinnedAddress),
                 qPrintable(decision.pinnedAddress));
        QVERIFY(sent);
        // The request must be at the server of the pinned address; the sum on the next line rules
        // out a second one at the other.
        QCOMPARE((decision.pinnedAddress == u"::1" ? v6 : v4).requests().size(), 1);
        QCOMPARE(v4.requests().size() + v6.requests().size(), 1);
        QCOMPARE(withheld, 0);
        QCOMPARE(m_resolved->calls().size(), callsBefore);
    }
};

// The main function creates a QCoreApplication, which gives await its event loop without needing a
// display.
QTEST_GUILESS_MAIN(CampusRuleTest)
#include "tst_CampusRule.moc"
