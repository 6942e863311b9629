// Where the password goes, on real interfaces: a client that roams between
// the campus and a foreign network which holds the gateway's and the probe
// host's addresses too, with a recording host (a simulator that takes no
// account of ours) at both. Run by campus-namespaces.sh roam, which builds
// the namespaces and names them in QUORVIK_NETNS.
#include "NamespaceProcesses.h"

#include "portal/CheckerShare.h"

#include <QDir>
#include <QFileInfo>
#include <QTest>

using namespace quorvik::test;

namespace {

const QString campusLabel = u"有线 wan0, 路由器 02:00:00:00:01:01"_s;
const QString foreignLabel = u"有线 wan0, 路由器 02:00:00:00:02:01"_s;
const QByteArray campusEntry = "wan0/02:00:00:00:01:01//";
const QByteArray withheldLine = "未发送密码: 不是已知的校园网络 (" + foreignLabel.toUtf8() + ")";
// Only the stand-in for systemd-resolved knows it.
const QString gatewayName = u"gateway.campus.test"_s;

bool join(const QString &network)
{
    ChildProcess script;
    script.start(QStringLiteral(QUORVIK_NETNS_SCRIPT), {u"join"_s, prefix(), network});
    return script.waitForExit(10000) == 0;
}

qint64 logins(Sim &sim)
{
    const QJsonObject state = sim.state();
    return state.value(u"loginsOk"_s).toInteger(-1) + state.value(u"loginsFailed"_s).toInteger(-1);
}

} // namespace

class KnownNetworksTest : public QObject
{
    Q_OBJECT

    Profile m_profile;

    // The account as a first start finds it: each client has a keyring of
    // its own, so the password comes from the INI, the rest as it was left.
    void giveAccount(const QByteArray &network = {})
    {
        QByteArray ini = m_profile.ini();
        const qsizetype at = ini.indexOf("[Network]");
        if (at >= 0)
            ini.truncate(at);
        ini = "[General]\nusername=student\npassword=" + canary.toUtf8() + "\n";
        if (!network.isEmpty())
            ini += "[Network]\ncampusNetworks=" + network + "\n";
        m_profile.writeIni(ini);
    }

    QByteArray storedNetworks() const
    {
        const QByteArray ini = m_profile.ini();
        const qsizetype at = ini.indexOf("campusNetworks=");
        return at < 0 ? QByteArray() : ini.mid(at + 15, ini.indexOf('\n', at) - at - 15);
    }

    static void verifyNoCanary(const Client &client)
    {
        QVERIFY(!client.output.contains(canary.toUtf8()));
        QVERIFY(!client.errors.contains(canary.toUtf8()));
    }

private Q_SLOTS:
    void initTestCase()
    {
        if (prefix().isEmpty())
            QSKIP("needs the namespaces of campus-namespaces.sh roam (run through ctest)");
    }
    void init()
    {
        m_profile.writeIni({});
        QVERIFY(join(u"campus"_s));
    }

    // A fresh profile's first network logs in and becomes known; on the
    // foreign network nothing goes to the host there, tick after tick and
    // after a restart; back on the campus a drop is mended.
    void onlyTheCampusGetsTheAccount()
    {
        Sim campus, foreign;
        QVERIFY(campus.start(u"campus"_s, {u"--password"_s, canary}));
        QVERIFY(foreign.start(u"foreign"_s, {u"--user"_s, u"somebody-else"_s}));
        giveAccount();
        {
            Client client(m_profile, QString());
            QTRY_COMPARE_WITH_TIMEOUT(client.countStatus(u"重连成功"_s), 1, tickWait);
            QTRY_VERIFY_WITH_TIMEOUT(storedNetworks().startsWith(campusEntry), tickWait);

            QVERIFY(join(u"foreign"_s));
            QTRY_VERIFY_WITH_TIMEOUT(client.countStatus(u"重连失败"_s) >= 3, tickWait);
            QVERIFY(foreign.count(u"probes"_s) >= 3);
            QCOMPARE(logins(foreign), 0);
            // One line with the label, the key and the entry to add by hand.
            QCOMPARE(client.errors.count(withheldLine), 1);
            QVERIFY(client.errors.contains("网络标识: wan0/02:00:00:00:02:01/"));
            QVERIFY(client.errors.contains("campusNetworks"));
            QVERIFY(client.errors.contains("后台认证 - 未发送密码: 不是已知的校园网络"));

            QVERIFY(join(u"campus"_s));
            QTRY_COMPARE_WITH_TIMEOUT(client.lastStatus(), u"网络正常"_s, tickWait);
            campus.write("drop\n");
            QTRY_COMPARE_WITH_TIMEOUT(client.countStatus(u"重连成功"_s), 2, tickWait);
            QTRY_COMPARE_WITH_TIMEOUT(client.lastStatus(), u"网络正常"_s, tickWait);
            QCOMPARE(campus.count(u"loginsOk"_s), 2);
            verifyNoCanary(client);
        }
        QCOMPARE(logins(foreign), 0);

        // A restart on the foreign network with the same profile.
        const QByteArray known = storedNetworks();
        QVERIFY(!known.isEmpty());
        giveAccount(known);
        QVERIFY(join(u"foreign"_s));
        Client again(m_profile, QString());
        QTRY_VERIFY_WITH_TIMEOUT(again.countStatus(u"重连失败"_s) >= 3, tickWait);
        QCOMPARE(logins(foreign), 0);
        QCOMPARE(again.errors.count(withheldLine), 1);
        verifyNoCanary(again);
        QCOMPARE(storedNetworks(), known);
    }

    // A network removed from the list is unknown again (another network is
    // still known, so the list is not empty as a fresh profile's is).
    void removedNetworkIsUnknownAgain()
    {
        Sim campus;
        QVERIFY(campus.start(u"campus"_s, {u"--password"_s, canary}));
        const QByteArray elsewhere = "eth9/02:00:00:00:09:09//elsewhere";
        giveAccount(campusEntry + "campus|" + elsewhere);
        {
            Client client(m_profile, QString());
            QTRY_COMPARE_WITH_TIMEOUT(client.countStatus(u"重连成功"_s), 1, tickWait);
        }
        giveAccount(elsewhere);
        campus.write("drop\n");
        Client client(m_profile, QString());
        QTRY_VERIFY_WITH_TIMEOUT(client.countStatus(u"重连失败"_s) >= 3, tickWait);
        QCOMPARE(campus.count(u"loginsOk"_s), 1);
        QCOMPARE(client.errors.count("未发送密码: 不是已知的校园网络 (" + campusLabel.toUtf8() + ")"), 1);
        verifyNoCanary(client);
    }

    // On the foreign network, with the campus known, 在此网络登录 from another
    // copy of the user lets exactly one login through to the host there;
    // once its refusal's wait has passed, the logins are withheld again.
    void loginHereSendsExactlyOnce()
    {
        Sim foreign;
        QVERIFY(foreign.start(u"foreign"_s, {u"--user"_s, u"somebody-else"_s}));
        giveAccount(campusEntry + "campus");
        QVERIFY(join(u"foreign"_s));
        Client client(m_profile, QString());
        QTRY_VERIFY_WITH_TIMEOUT(client.countStatus(u"重连失败"_s) >= 2, tickWait);
        QCOMPARE(logins(foreign), 0);
        const QString folder = QDir(m_profile.runtimeDir()).filePath(u"quorvik"_s);
        QVERIFY2(QFileInfo::exists(QDir(folder).filePath(u"checker.lock"_s)), qPrintable(folder));

        const QByteArray withheldLog = "后台认证 - 未发送密码: 不是已知的校园网络";
        quorvik::CheckerShare(folder).request(quorvik::CheckerShare::loginHere);
        QTRY_COMPARE_WITH_TIMEOUT(logins(foreign), 1, tickWait);
        const qsizetype withheldBefore = client.errors.count(withheldLog);
        // The refusal's wait (5 s and up to a fifth more) passes; then the rule holds again.
        QTRY_VERIFY_WITH_TIMEOUT(client.errors.count(withheldLog) >= withheldBefore + 2, 3 * tickWait);
        QCOMPARE(logins(foreign), 1);
        QCOMPARE(foreign.count(u"loginsFailed"_s), 1);
        QCOMPARE(storedNetworks(), campusEntry + "campus");
        verifyNoCanary(client);
    }

    // With NetworkManager telling the Wi-Fi name: the campus is known with
    // its name; another router under the same name is another network, and
    // the headless mode says that it has a known network's name.
    void sameWifiNameOnAnotherRouterIsAnotherNetwork()
    {
        const QByteArray name = "Campus-WLAN";
        SystemServices services;
        QVERIFY(services.start({{u"wan0"_s, name}}));
        Sim campus, foreign;
        QVERIFY(campus.start(u"campus"_s, {u"--password"_s, canary}));
        QVERIFY(foreign.start(u"foreign"_s, {u"--user"_s, u"somebody-else"_s}));
        giveAccount();
        Client client(m_profile, QString(), {}, {u"DBUS_SYSTEM_BUS_ADDRESS="_s + services.address()});
        QTRY_COMPARE_WITH_TIMEOUT(client.countStatus(u"重连成功"_s), 1, tickWait);
        QTRY_VERIFY_WITH_TIMEOUT(storedNetworks().startsWith("wan0/02:00:00:00:01:01/" + name.toHex() + '/'),
                                 tickWait);

        QVERIFY(join(u"foreign"_s));
        QTRY_VERIFY_WITH_TIMEOUT(client.countStatus(u"重连失败"_s) >= 2, tickWait);
        QCOMPARE(logins(foreign), 0);
        const QByteArray line =
            "未发送密码: 不是已知的校园网络 (Wi-Fi \"Campus-WLAN\", 路由器 02:00:00:00:02:01), "
            "与已知网络同名; 网络标识: wan0/02:00:00:00:02:01/"
            + name.toHex();
        QVERIFY2(client.errors.contains(line), client.errors.constData());
        verifyNoCanary(client);
    }

    // A gateway given by name, which systemd-resolved looks up to the
    // gateway's address: the login goes to that address (no other lookup
    // finds the name), the campus becomes known, and on the foreign network
    // the route to that address finds the foreign router: nothing goes there.
    void gatewayByNameIsFoundThroughItsAddress()
    {
        SystemServices services;
        QVERIFY(services.start({}, {{gatewayName, u"198.51.100.55"_s}}));
        Sim campus, foreign;
        QVERIFY(campus.start(u"campus"_s, {u"--password"_s, canary}));
        QVERIFY(foreign.start(u"foreign"_s, {u"--user"_s, u"somebody-else"_s}));
        giveAccount();
        // The last --gateway is the one that counts.
        Client client(m_profile, QString(), {u"--gateway"_s, gatewayName + u":8080"_s},
                      {u"DBUS_SYSTEM_BUS_ADDRESS="_s + services.address()});
        QTRY_COMPARE_WITH_TIMEOUT(client.countStatus(u"重连成功"_s), 1, tickWait);
        QTRY_VERIFY_WITH_TIMEOUT(storedNetworks().startsWith(campusEntry), tickWait);

        QVERIFY(join(u"foreign"_s));
        QTRY_VERIFY_WITH_TIMEOUT(client.countStatus(u"重连失败"_s) >= 2, tickWait);
        QCOMPARE(logins(foreign), 0);
        QCOMPARE(client.errors.count(withheldLine), 1);
        QCOMPARE(campus.count(u"loginsOk"_s), 1);
        verifyNoCanary(client);
    }
};

QTEST_GUILESS_MAIN(KnownNetworksTest)
#include "tst_KnownNetworks.moc"
