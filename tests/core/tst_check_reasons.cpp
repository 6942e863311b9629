/*
 * Pins down the text a failed check gives the user, for each way in which the probe or the login
 * can go wrong. The first test sets scripted answers on a simulated campus, runs the real state
 * until its first statusChanged and compares the reason, then searches the visible texts for the
 * password. The second asks portal::reasonFor directly for both stages, which covers error kinds
 * that the campus rows do not bring about. The expected text is mostly a probe half and a login
 * half, joined by "; ".
 */
#include "CampusFixture.h"
#include "ConsoleCapture.h"
#include "StoredAccount.h"

#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "base/Error.h"
#include "core/BrevaltAuthPCState.h"
#include "portal/CheckReason.h"
#include "portal/Portal.h"

#include <QSignalSpy>
#include <QTest>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

namespace {

Answer http(int status, const QByteArray &body, const QByteArray &contentType = {})
{
    // With no content type given, no such header is added, so a row can also test a reply that
    // does not declare its charset.
    QList<std::pair<QByteArray, QByteArray>> headers;
    if (!contentType.isEmpty())
        headers.append({"Content-Type", contentType});
    return Answer{ScriptedServer::httpReply(status, body, headers)};
}

// The bytes of the gateway's own, as the simulator's chaos gives them.
Answer rawBytes(const QByteArray &bytes)
{
    return Answer{bytes};
}

} // namespace

// Test data columns hold their values as metatypes. The macro has to stand at global scope,
// outside the unnamed namespace.
Q_DECLARE_METATYPE(Answer)

class CheckReasonsTest : public QObject, protected CampusFixture
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each data row, not once for the whole test, so no scripted answer
    // or stored account carries over from one row to the next.
    void init()
    {
        setUpCampus();
        openAccounts();
    }
    void cleanup() { tearDownCampus(); }

    // Each fault of a campus, as one tick of the window's loop meets it, and
    // the reason that the tick gives. The password never shows, whatever the
    // gateway sends back.
    void faultGivesItsReason_data()
    {
        QTest::addColumn<Answer>("probe");
        QTest::addColumn<Answer>("gateway");
        QTest::addColumn<QString>("probeHost");   // empty: the test's probe host
        QTest::addColumn<QString>("gatewayHost"); // empty: the test's gateway
        QTest::addColumn<QString>("interfaceName");
        QTest::addColumn<QString>("reason");

        // The probe's half of the reason, with its separator: an offline probe has met the login
        // page, and the login's own result follows.
        const QString page = u"检测到认证页面; "_qs;
        // Each reason says which side failed.
        const QString atProbe = u"检测地址: "_qs;
        const QString atGateway = u"网关: "_qs;
        const QString refusal = u"网关拒绝登录"_qs;
        const QString encoded = QString::fromLatin1(portal::encodeQueryValue(canary));
        const QString long130 = QString(130, u'长');
        const QString none;

        QTest::newRow("refusal with its message")
            << probeOffline() << refusedWith(u"账号或密码错误"_qs) << none << none << none
            << page + refusal + u": 账号或密码错误"_qs;
        QTest::newRow("refusal without a message")
            << probeOffline() << refused() << none << none << none << page + refusal;
        // An empty message counts as none: no colon is left hanging after the refusal.
        QTest::newRow("refusal with an empty message")
            << probeOffline() << refusedWith(QString()) << none << none << none << page + refusal;
        // The bell, line break, tab and right-to-left override are dropped with no space in their
        // place. The override would otherwise reverse the text after it on screen.
        QTest::newRow("message with control characters")
            << probeOffline() << refusedWith(u"密码\u0007错误\r\n\u202Egnorw\t!"_qs) << none << none << none
            << page + refusal + u": 密码错误gnorw!"_qs;
        // 130 characters come in and the first 120 stay, with no ellipsis added.
        QTest::newRow("message over 120 characters") << probeOffline() << refusedWith(long130) << none << none
                                                     << none << page + refusal + u": "_qs + long130.left(120);
        // Its words go whole, however they spell it.
        const QString scrubbed = refusal + u" (回复中含有密码，已隐去)"_qs;
        QTest::newRow("message with the password")
            << probeOffline() << refusedWith(u"密码 "_qs + canary + u" 错误"_qs) << none << none << none
            << page + scrubbed;
        // The password as it is percent-encoded for the query must be recognised too, here inside
        // a longer piece of an echoed request.
        QTest::newRow("message with the password as sent")
            << probeOffline() << refusedWith(u"upass="_qs + encoded + u"&v=1"_qs) << none << none << none
            << page + scrubbed;
        // The search for the password ignores case, so a gateway that changes its capitals does
        // not get it shown.
        QTest::newRow("message with the password in capitals")
            << probeOffline() << refusedWith(u"密码: "_qs + canary.toUpper()) << none << none << none
            << page + scrubbed;
        // An error status with a readable body counts as a refusal, not as an unreadable reply,
        // and the body's "oops" is not quoted.
        QTest::newRow("status 500") << probeOffline() << http(500, "oops") << none << none << none
                                    << page + refusal;

        // The campus gateway would accept the login, so the failure shows that the request went to
        // the replaced host.
        QTest::newRow("gateway refuses the connection")
            << probeOffline() << accepted() << none << nowhere << none << page + atGateway + u"连接被拒绝"_qs;
        QTest::newRow("gateway never answers (late)")
            << probeOffline() << hung() << none << none << none << page + atGateway + u"连接超时"_qs;
        QTest::newRow("gateway resets the connection")
            << probeOffline() << dropped() << none << none << none << page + atGateway + u"响应无法读取"_qs;
        QTest::newRow("garbage instead of a reply")
            << probeOffline() << rawBytes("\x16\x03\x01 not http at all\r\n\r\n") << none << none << none
            << page + atGateway + u"响应无法读取"_qs;
        // Ten bytes more than 1 MiB; the reply is given up as unreadable instead of being read as
        // a refusal.
        QTest::newRow("oversized reply") << probeOffline() << http(200, QByteArray(1024 * 1024 + 10, 'x'))
                                         << none << none << none << page + atGateway + u"响应无法读取"_qs;
        // E8 80 begins a three-byte character, but the closing quote follows where the third byte
        // belongs. The text is not repaired, and the result of 1 in it does not count.
        QTest::newRow("invalid UTF-8")
            << probeOffline()
            << http(200, "bv1003({\"result\":1,\"msg\":\"\xE8\x80\"})", "text/plain; charset=utf-8") << none
            << none << none << page + atGateway + u"响应无法读取"_qs;
        // The semicolon promises a parameter that never comes. The malformed header alone makes
        // the reply unreadable, although its body is well formed.
        QTest::newRow("bad Content-Type")
            << probeOffline() << http(200, "bv1003({\"result\":1})", "text/plain;") << none << none << none
            << page + atGateway + u"响应无法读取"_qs;
        QTest::newRow("login redirected in a loop") << probeOffline() << redirect("/brevalt/login") << none
                                                    << none << none << page + atGateway + u"响应无法读取"_qs;

        // The probe's own error comes first; the login after it speaks last.
        QTest::newRow("probe redirected in a loop")
            << redirect("/connecttest.txt") << refused() << none << none << none << page + refusal;
        // A probe that fails does not end the tick: the login is still tried, and both results are
        // told in that order.
        QTest::newRow("probe host refuses the connection") << probeOnline() << refused() << nowhere << none
                                                           << none << atProbe + u"连接被拒绝; "_qs + refusal;
        // C3 begins a two-byte character and 28 cannot continue it, so the familiar words before
        // them do not make the probe count as online.
        QTest::newRow("probe reply unreadable")
            << http(200, "Microsoft Connect Test\xC3\x28", "text/plain; charset=utf-8") << refused() << none
            << none << none << atProbe + u"响应无法读取; "_qs + refusal;
        QTest::newRow("nothing reachable") << probeOnline() << accepted() << nowhere << nowhere << none
                                           << atProbe + u"连接被拒绝; "_qs + atGateway + u"连接被拒绝"_qs;
        // The fault lies on this computer, so neither side is named and it is told once. Both
        // answers would succeed if the missing interface were ignored.
        QTest::newRow("interface missing")
            << probeOnline() << accepted() << none << none << u"qvk-missing0"_qs << u"网络接口不存在"_qs;
    }
    void faultGivesItsReason()
    {
        QFETCH(Answer, probe);
        QFETCH(Answer, gateway);
        QFETCH(QString, probeHost);
        QFETCH(QString, gatewayHost);
        QFETCH(QString, interfaceName);
        QFETCH(QString, reason);
        QVERIFY(storeAccount(u"student"_qs, canary));
        m_campus->setProbe(probe);
        m_campus->setGateway(gateway);
        Endpoints endpoints = m_campus->endpoints();
        if (!probeHost.isEmpty())
            endpoints.probeHost = probeHost;
        if (!gatewayHost.isEmpty())
            endpoints.gatewayHost = gatewayHost;
        // Unlike the hosts, this is assigned even when empty, so most rows run with no interface
        // chosen.
        endpoints.interfaceName = interfaceName;
        ConsoleCapture console;

        BrevaltAuthPCState state(endpoints, *m_accounts, 100ms);
        // The spy has to be connected before initState, or the first outcome could be missed.
        QSignalSpy finished(&state, &BrevaltAuthPCState::statusChanged);
        state.initState();
        // The limit has to outlast the login's own timeout, which the row with the late gateway
        // waits for in full.
        QVERIFY(finished.wait(10000));
        // Ticks come every 100 ms; stopping here keeps later ones from changing the status text
        // that is read below.
        state.unmount();

        const auto outcome = finished.first().first().value<RunStatus>();
        QCOMPARE(outcome.reason, reason);
        // Even a fault that stops the tick before any login ends in LoginFailed.
        QCOMPARE(outcome.state, RunState::LoginFailed);
        const QString encoded = QString::fromLatin1(portal::encodeQueryValue(canary));
        // Console lines, reason and status text are all searched, both for a plain fragment and
        // for the encoded form. A fragment also catches a password that was cut short.
        for (const QString &text : console.lines() + QStringList{outcome.reason, state.statusText()})
            QVERIFY2(!text.contains(u"Pa55"_qs) && !text.contains(encoded), qPrintable(text));
    }

    // The kinds of error, as each exchange names them.
    void errorKindsGiveTheirWords_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("probe");
        QTest::addColumn<QString>("login");
        // The kind travels as an int, the type of its column, and is cast back in the test.
        auto row = [](ErrorKind kind, const char *name, const QString &probe, const QString &login) {
            QTest::newRow(name) << int(kind) << probe << login;
        };
        row(ErrorKind::InterfaceMissing, "interface missing", u"网络接口不存在"_qs, u"网络接口不存在"_qs);
        row(ErrorKind::InterfaceDown, "interface down", u"网络接口未启用"_qs, u"网络接口未启用"_qs);
        row(ErrorKind::HostNotFound, "host not found", u"检测地址: 无法解析主机名"_qs,
            u"网关: 无法解析主机名"_qs);
        row(ErrorKind::ConnectionRefused, "refused", u"检测地址: 连接被拒绝"_qs, u"网关: 连接被拒绝"_qs);
        row(ErrorKind::NetworkUnreachable, "unreachable", u"检测地址: 网络不可达"_qs, u"网关: 网络不可达"_qs);
        row(ErrorKind::TimedOut, "timed out", u"检测地址: 连接超时"_qs, u"网关: 连接超时"_qs);
        // A redirect that leads nowhere is, for the probe, a sign of the login page and not an
        // error. The login has no such reading and calls the reply unreadable.
        row(ErrorKind::BadRedirect, "bad redirect", u"检测到认证页面"_qs, u"网关: 响应无法读取"_qs);
        row(ErrorKind::UnreadableReply, "unreadable", u"检测地址: 响应无法读取"_qs, u"网关: 响应无法读取"_qs);
        // Our own words for what has no kind of its own.
        row(ErrorKind::Other, "other", u"检测地址: TLS 握手失败"_qs, u"网关: TLS 握手失败"_qs);
    }
    void errorKindsGiveTheirWords()
    {
        QFETCH(int, kind);
        QFETCH(QString, probe);
        QFETCH(QString, login);
        // Every row carries this same detail text, but only Other may show it; the remaining kinds
        // must use their fixed words.
        const Error error(ErrorKind(kind), u"TLS 握手失败"_qs);
        QCOMPARE(portal::reasonFor(error, portal::Stage::Probe), probe);
        QCOMPARE(portal::reasonFor(error, portal::Stage::Login), login);
    }
};

QTEST_MAIN(CheckReasonsTest)
#include "tst_check_reasons.moc"
