// The headless mode on real interfaces: a client namespace whose default
// route leads into a "tunnel" that answers every probe as online, and whose
// interface campus0 leads to the campus (the simulator). Run by
// campus-namespaces.sh, which builds the namespaces and names them in
// QUORVIK_NETNS.
#include "NamespaceProcesses.h"

#include <QTest>

using namespace quorvik::test;

namespace {

bool changeLink(const QString &action)
{
    ChildProcess script;
    script.start(QStringLiteral(QUORVIK_NETNS_SCRIPT), {u"link"_s, prefix(), action});
    return script.waitForExit(10000) == 0;
}

} // namespace

class BoundInterfaceTest : public QObject
{
    Q_OBJECT

    Profile m_profile;

private Q_SLOTS:
    void initTestCase()
    {
        if (prefix().isEmpty())
            QSKIP("needs the namespaces of campus-namespaces.sh (run through ctest)");
    }
    // Each client has a keyring of its own: the account comes from the INI
    // every time, which the program then moves into that keyring.
    void init() { m_profile.writeIni("[General]\nusername=student\npassword=" + canary.toUtf8() + "\n"); }

    // The fault being mended: unbound, the probe goes into the tunnel and
    // finds the network "online" while the campus is logged out.
    void unboundProbeReachesTheTunnel()
    {
        Sim campus, tunnel;
        QVERIFY(campus.start(u"campus"_s, {u"--password"_s, canary}));
        QVERIFY(tunnel.start(u"tunnel"_s, {u"--always-online"_s, u"--user"_s, u"tunnel-only"_s}));
        Client client(m_profile, QString());
        QTRY_VERIFY_WITH_TIMEOUT(client.countStatus(u"网络正常"_s) >= 2, tickWait);
        QVERIFY(tunnel.count(u"probes"_s) >= 2);
        QCOMPARE(campus.count(u"requests"_s), 0);
        QCOMPARE(campus.state().value(u"loggedIn"_s).toBool(), false);
    }

    // Bound to campus0: every probe and login reaches the campus, a drop is
    // mended by a new login, and the tunnel sees nothing at all.
    void boundReachesOnlyTheCampus()
    {
        Sim campus, tunnel;
        QVERIFY(campus.start(u"campus"_s, {u"--password"_s, canary}));
        QVERIFY(tunnel.start(u"tunnel"_s, {u"--always-online"_s, u"--user"_s, u"tunnel-only"_s}));
        Client client(m_profile, u"campus0"_s);
        QTRY_COMPARE_WITH_TIMEOUT(client.countStatus(u"重连成功"_s), 1, tickWait);
        QTRY_COMPARE_WITH_TIMEOUT(client.lastStatus(), u"网络正常"_s, tickWait);
        campus.write("drop\n");
        QTRY_COMPARE_WITH_TIMEOUT(client.countStatus(u"重连成功"_s), 2, tickWait);
        QTRY_COMPARE_WITH_TIMEOUT(client.lastStatus(), u"网络正常"_s, tickWait);

        QCOMPARE(campus.count(u"loginsOk"_s), 2);
        QCOMPARE(campus.count(u"loginsFailed"_s), 0);
        QVERIFY(campus.count(u"probes"_s) >= 3);
        QCOMPARE(tunnel.count(u"requests"_s), 0);
        QCOMPARE(client.countStatus(u"重连失败"_s), 0);
        QVERIFY(!client.output.contains(canary.toUtf8()));
        QVERIFY(!client.errors.contains(canary.toUtf8()));
    }

    // The interface deleted while the program runs, then back; then taken
    // down and up again: failure lines that name it, never the tunnel, no
    // crash, and the checks recover.
    void interfaceGoneAndBack()
    {
        Sim campus, tunnel;
        QVERIFY(campus.start(u"campus"_s, {u"--password"_s, canary}));
        QVERIFY(tunnel.start(u"tunnel"_s, {u"--always-online"_s, u"--user"_s, u"tunnel-only"_s}));
        Client client(m_profile, u"campus0"_s);
        QTRY_COMPARE_WITH_TIMEOUT(client.lastStatus(), u"网络正常"_s, tickWait);

        const struct
        {
            QString gone, back, reason;
        } steps[] = {{u"del"_s, u"add"_s, u"网络接口不存在: campus0"_s},
                     {u"down"_s, u"up"_s, u"网络接口未启用: campus0"_s}};
        for (const auto &step : steps) {
            QVERIFY(changeLink(step.gone));
            QTRY_VERIFY_WITH_TIMEOUT(client.errors.contains(step.reason.toUtf8()), tickWait);
            QTRY_COMPARE_WITH_TIMEOUT(client.lastStatus(), u"重连失败"_s, tickWait);
            QVERIFY(client.running());
            QVERIFY(changeLink(step.back));
            QTRY_COMPARE_WITH_TIMEOUT(client.lastStatus(), u"网络正常"_s, tickWait);
        }
        QVERIFY(client.running());
        QCOMPARE(tunnel.count(u"requests"_s), 0);
        QVERIFY(!client.output.contains(canary.toUtf8()));
        QVERIFY(!client.errors.contains(canary.toUtf8()));
    }
};

QTEST_GUILESS_MAIN(BoundInterfaceTest)
#include "tst_BoundInterface.moc"
