// The probe and the login take the path that the gateway controls: the
// gateway's address family, and with an interface set, that interface and a
// name lookup made on it (systemd-resolved, here a stand-in on a private bus).
#include "Await.h"
#include "CampusAnswers.h"
#include "ConsoleCapture.h"
#include "FakeResolve1.h"
#include "ScriptedServer.h"
#include "StoredAccount.h"

#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "net/InterfaceState.h"
#include "portal/CampusPath.h"
#include "portal/Check.h"
#include "portal/ConsoleReporter.h"
#include "portal/Portal.h"

#include <QElapsedTimer>
#include <QTest>

#include <net/if.h>

#include <memory>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

namespace {

constexpr int AfUnspec = 0;
constexpr int AfInet = 2;
constexpr int AfInet6 = 10;

// A name that no real resolver knows: only the stand-in can answer it.
const QString probeName = QStringLiteral("probe.quorvik.test");
const QString gatewayName = QStringLiteral("gateway.quorvik.test");

// One check as the loops run it, with this account.
std::optional<CheckOutcome> runCheck(const Endpoints &endpoints, AccountSettingsProvider &accounts,
                                     const QString &username, const QString &password)
{
    portal::CheckSteps steps;
    steps.isInternetOk = [endpoints, handle = AccountSettingsProvider::Handle(accounts)] {
        return portal::isInternetOk(endpoints, handle, ConsoleReporter::instance());
    };
    steps.login = [endpoints](QString user, QString pass) {
        return portal::login(endpoints, std::move(user), std::move(pass), ConsoleReporter::instance());
    };
    steps.stillWanted = [] { return true; };
    const auto outcome = await(portal::check(Account{username, password}, std::move(steps)));
    return outcome ? *outcome : std::nullopt;
}

} // namespace

class CampusPathTest : public QObject
{
    Q_OBJECT

    AccountSettingsProvider m_accounts{defaultStores};
    AccountSettings *m_settings = nullptr;
    std::unique_ptr<FakeResolve1> m_resolved;

private Q_SLOTS:
    void initTestCase()
    {
        const std::optional<AccountSettings *> opened = await(m_accounts.open());
        QVERIFY(opened);
        m_settings = *opened;
        // Before anything asks the system bus: it is read once per process.
        m_resolved = std::make_unique<FakeResolve1>();
        QVERIFY2(m_resolved->isReady(), "cannot start a private bus with dbus-daemon");
        qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_resolved->address().toUtf8());
    }

    // The family follows the gateway's address as written; a zone is not
    // part of an IPv6 address.
    void familyOfTheGateway_data()
    {
        QTest::addColumn<QString>("gateway");
        QTest::addColumn<int>("family");
        using Family = net::Request::AddressFamily;
        QTest::newRow("IPv4") << u"192.0.2.55"_qs << int(Family::V4);
        QTest::newRow("IPv4 with a port") << u"192.0.2.1:8080"_qs << int(Family::V4);
        QTest::newRow("IPv6") << u"[2001:db8::1]:80"_qs << int(Family::V6);
        QTest::newRow("IPv6 with a zone") << u"[fe80::1%25eth0]"_qs << int(Family::V6);
        QTest::newRow("name") << u"gw.campus.example"_qs << int(Family::Any);
    }
    void familyOfTheGateway()
    {
        QFETCH(QString, gateway);
        QFETCH(int, family);
        QCOMPARE(int(portal::gatewayAddressFamily(gateway)), family);
    }

    // "localhost" has both loopback addresses: the online answer over IPv6
    // must not hide that the IPv4 path of an IPv4 gateway is caught by the
    // portal. No interface is set here: the family alone decides.
    void dualStackProbeTakesTheGatewaysFamily_data()
    {
        QTest::addColumn<bool>("gatewayOnIpv6");
        QTest::addColumn<CheckResult>("result");
        QTest::newRow("IPv4 gateway: caught on IPv4, logs in") << false << CheckResult::Reconnected;
        QTest::newRow("IPv6 gateway: online on IPv6") << true << CheckResult::Online;
    }
    void dualStackProbeTakesTheGatewaysFamily()
    {
        QFETCH(bool, gatewayOnIpv6);
        QFETCH(CheckResult, result);
        ScriptedServer probeV4(QHostAddress::LocalHost, 0);
        QVERIFY(probeV4.isListening());
        ScriptedServer probeV6(QHostAddress::LocalHostIPv6, probeV4.port());
        QVERIFY2(probeV6.isListening(), "no ::1 on this machine");
        ScriptedServer gateway(gatewayOnIpv6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost, 0);
        QVERIFY(gateway.isListening());
        probeV4.setHandler([](const RecordedRequest &) { return probeOffline(); });
        probeV6.setHandler([](const RecordedRequest &) { return probeOnline(); });
        gateway.setHandler([](const RecordedRequest &) { return accepted(); });
        const Endpoints endpoints{
            gateway.authority(), QStringLiteral("localhost:%1").arg(probeV4.port()), QUrl(), {}};

        ConsoleCapture console;
        const std::optional<CheckOutcome> outcome = runCheck(endpoints, m_accounts, u"student"_qs, canary);
        QVERIFY(outcome);
        QCOMPARE(outcome->result, result);
        QCOMPARE(probeV4.requests().size(), gatewayOnIpv6 ? 0 : 1);
        QCOMPARE(probeV6.requests().size(), gatewayOnIpv6 ? 1 : 0);
        QCOMPARE(gateway.requests().size(), gatewayOnIpv6 ? 0 : 1);
        QVERIFY(console.lines().isEmpty());
    }

    // With an interface set, the names are looked up on it and the answer is
    // what the exchange connects to.
    void namesLookedUpOnTheInterface_data()
    {
        QTest::addColumn<QString>("gatewayKind");
        QTest::addColumn<int>("family");
        QTest::newRow("IPv4 gateway") << u"v4"_qs << AfInet;
        QTest::newRow("IPv6 gateway") << u"v6"_qs << AfInet6;
        QTest::newRow("gateway by name") << u"name"_qs << AfUnspec;
    }
    void namesLookedUpOnTheInterface()
    {
        QFETCH(QString, gatewayKind);
        QFETCH(int, family);
        const bool v6 = gatewayKind == u"v6";
        ScriptedServer probe(v6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost, 0);
        ScriptedServer gateway(v6 ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost, 0);
        QVERIFY(probe.isListening() && gateway.isListening());
        probe.setHandler([](const RecordedRequest &) { return probeOffline(); });
        gateway.setHandler([](const RecordedRequest &) { return accepted(); });
        const QString loopback = v6 ? u"::1"_qs : u"127.0.0.1"_qs;
        m_resolved->answer(probeName, {loopback});
        m_resolved->answer(gatewayName, {loopback});
        const QString gatewayHost = gatewayKind == u"name"
            ? QStringLiteral("%1:%2").arg(gatewayName).arg(gateway.port())
            : gateway.authority();
        Endpoints endpoints{
            gatewayHost, QStringLiteral("%1:%2").arg(probeName).arg(probe.port()), QUrl(), {}};
        endpoints.interfaceName = u"lo"_qs;
        const qsizetype callsBefore = m_resolved->calls().size();

        ConsoleCapture console;
        const std::optional<CheckOutcome> outcome = runCheck(endpoints, m_accounts, u"student"_qs, canary);
        QVERIFY(outcome);
        QCOMPARE(outcome->result, CheckResult::Reconnected);
        QCOMPARE(probe.requests().size(), 1);
        QCOMPARE(probe.requests().first().header("Host"),
                 QStringLiteral("%1:%2").arg(probeName).arg(probe.port()).toUtf8());
        QCOMPARE(gateway.requests().size(), 1);

        const QList<FakeResolve1::Call> calls = m_resolved->calls().mid(callsBefore);
        QCOMPARE(calls.size(), gatewayKind == u"name" ? 2 : 1); // an IP literal needs no lookup
        for (const FakeResolve1::Call &call : calls) {
            QCOMPARE(call.interfaceIndex, int(if_nametoindex("lo")));
            QCOMPARE(call.family, family);
        }
        QCOMPARE(calls.first().name, probeName);
        if (calls.size() == 2)
            QCOMPARE(calls.last().name, gatewayName);
        QVERIFY(console.lines().isEmpty());
    }

    // A name shown in Unicode is looked up and pinned in the form that goes
    // out (ACE): a pin of the Unicode form would never match, and the system
    // resolver would answer instead. No exchange here, only the path.
    void unicodeNameIsPinnedAsSent()
    {
        const QString name = QStringLiteral("prüfung.quorvik.de");
        const QString ace = QString::fromLatin1(QUrl::toAce(name));
        m_resolved->answer(ace, {u"127.0.0.1"_qs});
        Endpoints endpoints{u"127.0.0.1:9"_qs, name + u":8080"_qs, QUrl(), {}};
        endpoints.interfaceName = u"lo"_qs;
        net::Request request;
        request.url = QUrl(u"http://"_qs + endpoints.probeHost + u"/connecttest.txt"_qs);
        QCOMPARE(request.url.host(), name); // Qt shows this one in Unicode

        const auto path = finish(portal::onCampusPath(request, endpoints));
        QVERIFY2(path.value, qPrintable(path.error.value_or(QString())));
        QCOMPARE(m_resolved->calls().last().name, ace);
        QCOMPARE(path.value->resolve, QList<QByteArray>{(ace + u":8080:127.0.0.1"_qs).toLatin1()});
    }

    // A lookup that fails or hangs fails the probe within its time limit;
    // the check goes on as after any probe error.
    void failedLookupFailsTheProbe_data()
    {
        QTest::addColumn<bool>("hangs");
        QTest::newRow("no such name") << false;
        QTest::newRow("resolver hangs") << true;
    }
    void failedLookupFailsTheProbe()
    {
        QFETCH(bool, hangs);
        ScriptedServer probe, gateway;
        probe.setHandler([](const RecordedRequest &) { return probeOnline(); });
        gateway.setHandler([](const RecordedRequest &) { return accepted(); });
        m_settings->writeAccount(u"student"_qs, canary);
        const QString name = QStringLiteral("unknown.quorvik.test");
        if (hangs)
            m_resolved->answer(name, {u"127.0.0.1"_qs});
        m_resolved->setDelay(hangs ? 5s : 0ms);
        Endpoints endpoints{
            gateway.authority(), QStringLiteral("%1:%2").arg(name).arg(probe.port()), QUrl(), {}};
        endpoints.interfaceName = u"lo"_qs;

        QElapsedTimer clock;
        clock.start();
        const auto online = await(portal::isInternetOk(endpoints, m_accounts, ConsoleReporter::instance()));
        m_resolved->setDelay(0ms);
        QCOMPARE(online, std::optional(false));
        QVERIFY2(clock.elapsed() < 1900, qPrintable(QString::number(clock.elapsed())));
        QCOMPARE(probe.requests().size(), 0);
        QCOMPARE(gateway.requests().size(), 1); // the login that follows a probe error
    }

    // An interface that is not there fails the exchange with its name, never
    // through the default route; the password stays off the console.
    void missingInterfaceIsNamed()
    {
        ScriptedServer probe, gateway;
        probe.setHandler([](const RecordedRequest &) { return probeOnline(); });
        m_settings->writeAccount(u"student"_qs, canary);
        m_resolved->answer(probeName, {u"127.0.0.1"_qs});
        Endpoints endpoints{
            gateway.authority(), QStringLiteral("%1:%2").arg(probeName).arg(probe.port()), QUrl(), {}};
        endpoints.interfaceName = u"qvk-missing0"_qs;
        const qsizetype callsBefore = m_resolved->calls().size();

        ConsoleCapture console;
        QCOMPARE(await(portal::isInternetOk(endpoints, m_accounts, ConsoleReporter::instance())),
                 std::optional(false));
        QCOMPARE(probe.requests().size(), 0);
        QCOMPARE(gateway.requests().size(), 0);
        QCOMPARE(m_resolved->calls().size(), callsBefore); // no index to ask with
        QCOMPARE(console.lines(), QStringList{u"登录异常: 网络接口不存在: qvk-missing0"_qs});
        for (const QString &line : console.lines())
            QVERIFY(!line.contains(canary));
    }

    // A link that is down has no name servers: the probe of a host by name
    // fails with the link's state, whatever the lookup made of it. It needs
    // an interface that is down: test_campus_path_link_down runs it in a
    // network namespace of its own, whose "lo" is.
    void downLinkIsNamedWhateverTheLookupSays_data()
    {
        QTest::addColumn<bool>("answered");
        QTest::newRow("the lookup has no answer") << false;
        QTest::newRow("the lookup answers") << true;
    }
    void downLinkIsNamedWhateverTheLookupSays()
    {
        const std::optional<Error> lo = net::interfaceProblem(u"lo"_qs);
        if (!lo || lo->kind() != ErrorKind::InterfaceDown) {
            if (qEnvironmentVariableIsSet("QUORVIK_EXPECT_LINK_DOWN"))
                QFAIL("lo is up in the namespace made for this test");
            QSKIP("needs lo down: test_campus_path_link_down runs it so");
        }
        QFETCH(bool, answered);
        m_settings->writeAccount(u"student"_qs, canary);
        const QString name = answered ? probeName : QStringLiteral("nowhere.quorvik.test");
        m_resolved->answer(probeName, {u"127.0.0.1"_qs});
        Endpoints endpoints{u"127.0.0.1:9"_qs, name + u":80"_qs, QUrl(), {}};
        endpoints.interfaceName = u"lo"_qs;
        const auto notes = std::make_shared<portal::CheckNotes>();

        ConsoleCapture console;
        QCOMPARE(await(portal::isInternetOk(endpoints, m_accounts, ConsoleReporter::instance(), notes)),
                 std::optional(false));
        QCOMPARE(notes->reason(), u"网络接口未启用"_qs);
        QCOMPARE(console.lines(), QStringList{u"登录异常: 网络接口未启用: lo"_qs});
    }

    // Without resolved the system resolver answers, and the console says so
    // once for the whole process.
    void withoutResolvedTheLookupIsUnboundAndSaidOnce()
    {
        QVERIFY(m_resolved->setPresent(false));
        ScriptedServer probe, gateway;
        probe.setHandler([](const RecordedRequest &) { return probeOnline(); });
        Endpoints endpoints{
            gateway.authority(), QStringLiteral("localhost:%1").arg(probe.port()), QUrl(), {}};
        endpoints.interfaceName = u"lo"_qs;

        ConsoleCapture console;
        for (int round = 0; round < 2; ++round)
            QCOMPARE(await(portal::isInternetOk(endpoints, m_accounts, ConsoleReporter::instance())),
                     std::optional(true));
        QVERIFY(m_resolved->setPresent(true));
        QCOMPARE(probe.requests().size(), 2);
        QCOMPARE(
            console.lines(),
            QStringList{u"域名解析未绑定网络接口 lo: 系统总线上没有 systemd-resolved，使用系统默认解析"_qs});
    }
};

QTEST_GUILESS_MAIN(CampusPathTest)
#include "tst_CampusPath.moc"
