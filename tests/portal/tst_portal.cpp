/*
 * Runs the login, the connectivity probe and the check decision, and compares the bytes sent, the
 * results and the console lines. The login and probe tests script a gateway and a probe server,
 * await one coroutine and then read the requests that the servers recorded. The check decision
 * test uses no server: it passes in steps of its own and records the order in which they run. The
 * probe tests share one settings provider, opened before the first test, so a test that depends on
 * the stored account writes it first. The test that destroys a provider in mid-probe opens its
 * own.
 */
#include "Await.h"
#include "CampusAnswers.h"
#include "ConsoleCapture.h"
#include "StoredAccount.h"

#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "base/Error.h"
#include "portal/Check.h"
#include "portal/ConsoleReporter.h"
#include "portal/Portal.h"
#include "portal/RunStatus.h"

#include <QElapsedTimer>
#include <QTest>
#include <QTimer>

#include <QCoroTimer>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

namespace {

// The gateway's success reply in its complete form.
const QByteArray success = "bv1003({\"result\":1,\"msg\":\"ok\"})";

// What a probe or a login of a check does once its wait is over.
enum class Step { Online, Offline, Accepted, Refused, Throws };
// The wait after which the loop no longer wants the check's outcome.
enum class LosesInterest { Never, DuringProbe, DuringLogin };

// Stands in for a probe or a login that takes time. Online and Accepted give true, Offline and
// Refused give false. The parameters are taken by value because the coroutine still reads them
// after it has been suspended, when the caller's arguments may be gone.
QCoro::Task<bool> afterAWait(Step step, QString what)
{
    // Without a real suspension the step would end before the event loop turns, and the timers
    // that withdraw the loop's interest could not fire during it.
    co_await QCoro::sleepFor(5ms);
    // Thrown after the wait, the error comes out of the awaited task and not out of the call that
    // made it. With "probe" as the name, the message is "probe exploded".
    if (step == Step::Throws)
        throw Error(what + u" exploded"_qs);
    co_return step == Step::Online || step == Step::Accepted;
}

} // namespace

// QTest can hold these types in data columns only once they are declared as meta-types; the
// optional needs its own declaration because it is a distinct type.
Q_DECLARE_METATYPE(Step)
Q_DECLARE_METATYPE(LosesInterest)
Q_DECLARE_METATYPE(std::optional<CheckResult>)

class PortalTest : public QObject
{
    Q_OBJECT

    AccountSettingsProvider m_accounts{defaultStores};
    // Filled by initTestCase from the shared provider. Tests write through it the account that the
    // probe's own login then reads from m_accounts.
    AccountSettings *m_settings = nullptr;

private Q_SLOTS:
    // The open is a coroutine, so it is awaited once here. If it gives no value, the check fails
    // and QTest runs none of the test functions, so none of them uses the unset pointer.
    void initTestCase()
    {
        const std::optional<AccountSettings *> opened = await(m_accounts.open());
        QVERIFY(opened);
        m_settings = *opened;
    }

    // Each row gives the complete request target, so a change in the order of the parameters, in a
    // fixed value or in the encoding fails the comparison.
    void loginTargetOnTheWire_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("expected");
        const QByteArray tail = "&0MKKey=480917&R1=0&R3=0&R6=0&para=00&v6ip=&v=3196";
        const QByteArray head = "/brevalt/login?callback=bv1003&DDDDD=";
        QTest::newRow("plain") << u"s2024001"_qs << u"secret"_qs << head + "s2024001&upass=secret" + tail;
        // A raw & or # in a value would cut the query short or split it. A blank becomes %20 and a
        // typed plus becomes %2B, so the two stay distinct even for a receiver that reads a plus
        // as a blank: p#q+r=s%t is sent as p%23q%2Br%3Ds%25t.
        QTest::newRow("reserved characters")
            << u"a b&c"_qs << u"p#q+r=s%t"_qs << head + "a%20b%26c&upass=p%23q%2Br%3Ds%25t" + tail;
        QTest::newRow("unreserved kept") << u"A-z.0_9~"_qs << u"x"_qs << head + "A-z.0_9~&upass=x" + tail;
        // The text is encoded byte by byte from its UTF-8 form: é is the two bytes C3 A9 and gives
        // %C3%A9, while each of the two Chinese characters gives three escapes.
        QTest::newRow("non-ASCII") << u"学生"_qs << u"é/?"_qs
                                   << head + "%E5%AD%A6%E7%94%9F&upass=%C3%A9%2F%3F" + tail;
        // An empty value keeps its parameter name, so the target has the same shape for every
        // account. The login itself does not reject an empty account.
        QTest::newRow("empty password") << u"user"_qs << QString() << head + "user&upass=" + tail;
        QTest::newRow("both empty") << QString() << QString() << head + "&upass=" + tail;
    }
    void loginTargetOnTheWire()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QByteArray, expected);
        ScriptedServer gateway, probe;
        gateway.setHandler([](const RecordedRequest &) { return reply(success); });
        QCOMPARE(await(portal::login(campusEndpoints(gateway, probe), username, password,
                                     ConsoleReporter::instance())),
                 std::optional(true));
        // One login is one request: a retry or a second connection would show up here.
        QCOMPARE(gateway.requests().size(), 1);
        const RecordedRequest &request = gateway.requests().first();
        QCOMPARE(request.method, QByteArray("GET"));
        QCOMPARE(request.target, expected);
        QCOMPARE(request.header("User-Agent"), QByteArray("curl/7.88.1"));
        QCOMPARE(request.header("Accept"), QByteArray("*/*"));
        // Connection options are case-insensitive in HTTP, so the value is lowered before it is
        // compared; the other headers must match exactly.
        QCOMPARE(request.header("Connection").toLower(), QByteArray("close"));
    }

    // The two result columns are separate because a login can fail in two ways. A reply that was
    // read but does not confirm the login gives false in silence; an exchange or a reply that
    // cannot be processed gives false and an error line.
    void loginOutcome_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("loggedIn");
        QTest::addColumn<bool>("errorLine");
        // Without a type the reply carries no Content-Type from here, which is a case of its own
        // beside a valid and a malformed one.
        auto http = [](int status, const QByteArray &body, QByteArray contentType = {}) {
            QList<std::pair<QByteArray, QByteArray>> headers;
            if (!contentType.isEmpty())
                headers.append({"Content-Type", contentType});
            return ScriptedServer::httpReply(status, body, headers);
        };
        QTest::newRow("full success form") << http(200, success) << true << false;
        // Success is recognised by a run of characters, not by parsing the reply. The surrounding
        // text does not matter, and 10 matches because it begins with the same 1, but a blank
        // after the colon breaks the run.
        QTest::newRow("marker anywhere") << http(200, "x\"result\":1y") << true << false;
        QTest::newRow("marker with more digits") << http(200, "({\"result\":10})") << true << false;
        QTest::newRow("blank after colon") << http(200, "({\"result\": 1})") << false << false;
        QTest::newRow("failure form")
            << http(200, "bv1003({\"result\":0,\"msg\":\"bad\"})") << false << false;
        // Only status 200 lets the marker count. Other statuses fail without an error line even
        // when the body holds the complete success form.
        QTest::newRow("201 with marker") << http(201, success) << false << false;
        QTest::newRow("204") << http(204, "") << false << false;
        QTest::newRow("500 with marker") << http(500, success) << false << false;
        // A redirect with no target cannot be followed, so it counts as an error and not as a
        // refusal.
        QTest::newRow("302 without Location") << http(302, success) << false << true;
        // The declared charset is not applied here. Latin-1 gives every byte a character, so the
        // two leading bytes cannot make the decoding fail, and the ASCII marker after them is
        // still found.
        QTest::newRow("gbk decodes as Latin-1")
            << http(200, "\xC4\xE3" + success, "text/html; charset=gbk") << true << false;
        // Under a declared UTF-8 the bytes FF FE are invalid, and that fails the whole reply
        // although the marker follows them intact.
        QTest::newRow("invalid UTF-8 under utf-8")
            << http(200, "\xFF\xFE" + success, "text/javascript; charset=utf-8") << false << true;
        // The trailing semicolon makes the header malformed. With status 200 that is an error with
        // a line; in the next row the 404 has already decided the outcome, so the same header
        // causes none.
        QTest::newRow("Content-Type that does not parse")
            << http(200, success, "text/html;") << false << true;
        QTest::newRow("malformed Content-Type on a 404 is not read")
            << http(404, success, "text/html;") << false << false;
        // Written out by hand as raw bytes to control the status line exactly.
        QTest::newRow("status below 100")
            << QByteArray("HTTP/1.1 099 Odd\r\nContent-Length: 0\r\n\r\n") << false << true;
    }
    void loginOutcome()
    {
        QFETCH(QByteArray, raw);
        QFETCH(bool, loggedIn);
        QFETCH(bool, errorLine);
        ScriptedServer gateway, probe;
        gateway.setHandler([raw](const RecordedRequest &) { return Answer{raw}; });
        ConsoleCapture console;
        QCOMPARE(await(portal::login(campusEndpoints(gateway, probe), u"user"_qs, canary,
                                     ConsoleReporter::instance())),
                 std::optional(loggedIn));
        // Compares in both directions: a missing line fails the error rows, and a needless one
        // fails the others.
        QCOMPARE(console.anyContains(u"登录异常: "_qs), errorLine);
        QVERIFY(!console.anyContains(canary));
        // The password is looked for as typed and also as sent, since an error text that quoted
        // the request would hold the encoded form.
        QVERIFY(!console.anyContains(QString::fromLatin1(portal::encodeQueryValue(canary))));
    }

    // The redirect's own body holds the success marker while the page it leads to refuses. The
    // result must be false, which shows that the last reply decides and not the one that
    // redirected.
    void loginFollowsRedirectToItsTarget()
    {
        ScriptedServer gateway, probe;
        gateway.setHandler([](const RecordedRequest &request) {
            if (request.target.startsWith("/brevalt/login"))
                return redirect("/final", success);
            return refused();
        });
        QCOMPARE(await(portal::login(campusEndpoints(gateway, probe), u"u"_qs, u"p"_qs,
                                     ConsoleReporter::instance())),
                 std::optional(false));
        QCOMPARE(gateway.requests().size(), 2);
        QCOMPARE(gateway.requests().last().target, QByteArray("/final"));
    }

    // The gateway holds its reply back for 2.5 s, and the login has to give up before that. The
    // upper bound is taken from the moment the request arrived: a request seen at 20 ms sets it to
    // 2520 ms, so a slow start does not fail the test.
    void loginTimeLimit()
    {
        ScriptedServer gateway, probe;
        QElapsedTimer clock;
        // Stays negative if the handler never ran, which the check below tells apart from a real
        // time.
        qint64 replySentAt = -1;
        gateway.setHandler([&](const RecordedRequest &) {
            replySentAt = clock.elapsed() + 2500;
            return reply(success, 200, 2500ms);
        });
        ConsoleCapture console;
        // Must come before the login, because the handler reads the elapsed time as soon as the
        // request arrives.
        clock.start();
        QCOMPARE(await(portal::login(campusEndpoints(gateway, probe), u"u"_qs, canary,
                                     ConsoleReporter::instance())),
                 std::optional(false));
        const qint64 failedAt = clock.elapsed();
        QVERIFY(replySentAt > 0);
        QVERIFY2(failedAt < replySentAt, "the login waited past its limit");
        // The lower bound shows that the login failed by waiting and not through some early error,
        // which would also give false and one line.
        QVERIFY(failedAt >= 1900);
        QCOMPARE(console.lines().size(), 1);
        QVERIFY(console.lines().first().startsWith(u"登录异常: "_qs));
        QTest::qWait(800); // the late reply arrives and is dropped without a line
        QCOMPARE(console.lines().size(), 1);
        QVERIFY(!console.anyContains(canary));
    }

    // The rows fix how far an answer may differ from the expected text: a byte order mark, blanks
    // and line breaks around it are ignored, but letter case and the status count.
    void probeOutcome_data()
    {
        QTest::addColumn<QByteArray>("raw");
        QTest::addColumn<bool>("online");
        auto ok = [](const QByteArray &body, QByteArray contentType = {}) {
            QList<std::pair<QByteArray, QByteArray>> headers;
            if (!contentType.isEmpty())
                headers.append({"Content-Type", contentType});
            return ScriptedServer::httpReply(200, body, headers);
        };
        QTest::newRow("exact") << ok("Microsoft Connect Test") << true;
        QTest::newRow("trailing line break") << ok("Microsoft Connect Test\r\n") << true;
        // The mark comes first and a blank follows it, so the text matches only if both are
        // removed, the mark before or together with the blanks.
        QTest::newRow("BOM and blanks")
            << ok("\xEF\xBB\xBF Microsoft Connect Test\t", "text/plain; charset=UTF-8") << true;
        QTest::newRow("other letter case") << ok("microsoft connect test") << false;
        QTest::newRow("portal page") << ok("<html>login</html>") << false;
        QTest::newRow("404 with the text")
            << ScriptedServer::httpReply(404, "Microsoft Connect Test") << false;
    }
    void probeOutcome()
    {
        QFETCH(QByteArray, raw);
        QFETCH(bool, online);
        ScriptedServer gateway, probe;
        probe.setHandler([raw](const RecordedRequest &) { return Answer{raw}; });
        // An answer with the wrong text gives a plain false, the same value as a probe that
        // failed; the request counts below tell the two apart.
        QCOMPARE(await(portal::isInternetOk(campusEndpoints(gateway, probe), m_accounts,
                                            ConsoleReporter::instance())),
                 std::optional(online));
        QCOMPARE(probe.requests().size(), 1);
        QCOMPARE(probe.requests().first().target, QByteArray("/connecttest.txt"));
        // A stored copy of the text would report a network that is no longer there, so the request
        // asks caches not to answer from one unchecked.
        QCOMPARE(probe.requests().first().header("Cache-Control"), QByteArray("no-cache"));
        QCOMPARE(gateway.requests().size(), 0); // an answer, whatever it says, sends no login
    }

    // Being redirected to another host is still an answer. The probe follows it, finds a page that
    // is not the expected text and reports offline without treating it as an error.
    void probeRedirectedToThePortalPage()
    {
        ScriptedServer gateway, probe;
        probe.setHandler(
            [&gateway](const RecordedRequest &) { return redirect(gateway.url(u"/portal"_qs).toEncoded()); });
        gateway.setHandler([](const RecordedRequest &) { return probeOffline(); });
        QCOMPARE(await(portal::isInternetOk(campusEndpoints(gateway, probe), m_accounts,
                                            ConsoleReporter::instance())),
                 std::optional(false));
        // The one request that the gateway sees is the followed redirect, so no login was sent.
        QCOMPARE(gateway.requests().size(), 1);
        QCOMPARE(gateway.requests().first().target, QByteArray("/portal"));
    }

    // When the probe gets no answer at all, it sends a login itself with the stored account. The
    // rows cover a closed connection, a reply that comes too late, and an account with nothing in
    // it.
    void probeErrorSendsLoginWithStoredAccount_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<Answer>("probeAnswer");
        QTest::newRow("dropped") << u"stud ent"_qs << canary << dropped();
        // Had the probe waited past its limit, it would have found the network online.
        QTest::newRow("no reply within 1 s") << u"student"_qs << canary << probeOnline(1500ms);
        // The probe does not ask whether the account is complete: it sends the login with both
        // values empty. The check decision, by contrast, stops before the probe when the password
        // is empty.
        QTest::newRow("empty account") << QString() << QString() << dropped();
    }
    void probeErrorSendsLoginWithStoredAccount()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(Answer, probeAnswer);
        // Written before the probe starts, because the probe is given only the provider and takes
        // the account from there.
        m_settings->writeAccount(username, password);
        ScriptedServer gateway, probe;
        probe.setHandler([probeAnswer](const RecordedRequest &) { return probeAnswer; });
        gateway.setHandler([](const RecordedRequest &) { return reply(success); });
        ConsoleCapture console;
        // The gateway accepts this login, yet the result stays false: the probe reports what it
        // found, and the accepted login does not turn it into an online network.
        QCOMPARE(await(portal::isInternetOk(campusEndpoints(gateway, probe), m_accounts,
                                            ConsoleReporter::instance())),
                 std::optional(false));
        QCOMPARE(gateway.requests().size(), 1);
        // Built with the program's own function, since the exact form on the wire is already fixed
        // by loginTargetOnTheWire.
        QCOMPARE(gateway.requests().first().target, portal::loginTarget(username, password));
        // The probe's failure writes nothing by itself; a console line would have to come from a
        // login that went wrong.
        QVERIFY(console.lines().isEmpty());
    }

    // The last column is the order in which the steps must run. Steps missing from it matter as
    // much as those listed: they show what the decision must not start.
    void checkDecision_data()
    {
        QTest::addColumn<QString>("password");
        QTest::addColumn<Step>("probe");
        QTest::addColumn<Step>("login");
        QTest::addColumn<LosesInterest>("losesInterest");
        QTest::addColumn<std::optional<CheckResult>>("result"); // nullopt: no outcome
        QTest::addColumn<QString>("status");
        QTest::addColumn<QString>("error"); // empty: none escapes
        QTest::addColumn<QStringList>("steps");
        const auto never = LosesInterest::Never;
        const QString login = u"login student "_qs + canary;
        QTest::newRow("online") << canary << Step::Online << Step::Accepted << never
                                << std::optional(CheckResult::Online) << u"网络正常"_qs << QString()
                                << QStringList{u"probe"_qs, u"online"_qs};
        QTest::newRow("offline, login accepted")
            << canary << Step::Offline << Step::Accepted << never << std::optional(CheckResult::Reconnected)
            << u"重连成功"_qs << QString() << QStringList{u"probe"_qs, u"offline"_qs, login};
        QTest::newRow("offline, login refused")
            << canary << Step::Offline << Step::Refused << never << std::optional(CheckResult::LoginFailed)
            << u"重连失败"_qs << QString() << QStringList{u"probe"_qs, u"offline"_qs, login};
        // The probe and the login are set to succeed, so only the empty password can keep them out
        // of the recorded steps.
        QTest::newRow("account incomplete: nothing is sent")
            << QString() << Step::Online << Step::Accepted << never
            << std::optional(CheckResult::AccountIncomplete) << u"配置缺失"_qs << QString()
            << QStringList{u"account incomplete"_qs};
        // The offline step is already recorded when the login throws, so it is announced before
        // the login starts. The error leaves the check as it is and is not turned into a failed
        // login.
        QTest::newRow("an error escapes the login")
            << canary << Step::Offline << Step::Throws << never << std::optional<CheckResult>() << QString()
            << u"login exploded"_qs << QStringList{u"probe"_qs, u"offline"_qs, login};
        QTest::newRow("an error escapes the probe")
            << canary << Step::Throws << Step::Accepted << never << std::optional<CheckResult>() << QString()
            << u"probe exploded"_qs << QStringList{u"probe"_qs};
        // Neither offline nor a login is recorded after the probe: the decision asks whether it is
        // still wanted before it announces what the probe found.
        QTest::newRow("gone during the probe: no login")
            << canary << Step::Offline << Step::Accepted << LosesInterest::DuringProbe
            << std::optional<CheckResult>() << QString() << QString() << QStringList{u"probe"_qs};
        QTest::newRow("gone during the probe that found it online")
            << canary << Step::Online << Step::Accepted << LosesInterest::DuringProbe
            << std::optional<CheckResult>() << QString() << QString() << QStringList{u"probe"_qs};
        // The login has been sent and is accepted, but its result is dropped: a check that nobody
        // wants any more gives no outcome, not a reconnection.
        QTest::newRow("gone during the login")
            << canary << Step::Offline << Step::Accepted << LosesInterest::DuringLogin
            << std::optional<CheckResult>() << QString() << QString()
            << QStringList{u"probe"_qs, u"offline"_qs, login};
    }
    void checkDecision()
    {
        QFETCH(QString, password);
        QFETCH(Step, probe);
        QFETCH(Step, login);
        QFETCH(LosesInterest, losesInterest);
        QFETCH(std::optional<CheckResult>, result);
        QFETCH(QString, status);
        QFETCH(QString, error);
        QFETCH(QStringList, steps);

        // The steps are copied into lambdas and moved into the check, so the record and the flag
        // are shared: the test and all the lambdas see the same list and the same value.
        auto taken = std::make_shared<QStringList>();
        auto wanted = std::make_shared<bool>(true);
        portal::CheckSteps check;
        check.isInternetOk = [=] {
            *taken << u"probe"_qs;
            // The zero timer fires when the event loop next turns, while the step is in its wait.
            // The flag therefore still holds when the step starts and is down by the time the
            // check resumes.
            if (losesInterest == LosesInterest::DuringProbe)
                QTimer::singleShot(0, [wanted] { *wanted = false; });
            return afterAWait(probe, u"probe"_qs);
        };
        check.login = [=](QString username, QString pass) {
            *taken << u"login "_qs + username + u' ' + pass;
            if (losesInterest == LosesInterest::DuringLogin)
                QTimer::singleShot(0, [wanted] { *wanted = false; });
            return afterAWait(login, u"login"_qs);
        };
        check.stillWanted = [wanted] { return *wanted; };
        check.accountIncomplete = [taken] { *taken << u"account incomplete"_qs; };
        check.online = [taken] { *taken << u"online"_qs; };
        check.offline = [taken] { *taken << u"offline"_qs; };

        // Runs the check to its end and keeps an escaped error as a value, so that rows with and
        // without an error go through the same comparisons.
        const auto outcome = finish(portal::check(Account{u"student"_qs, password}, std::move(check)));
        QVERIFY(outcome.done);
        // Compared before the error and the result, so it also holds for rows that end in an
        // exception or without an outcome.
        QCOMPARE(*taken, steps);
        QCOMPARE(outcome.error.value_or(QString()), error);
        // An escaped error leaves no value behind, so the remaining checks do not apply.
        if (!error.isEmpty())
            return;
        // There are two layers of optional: the outer one says that the coroutine returned, the
        // inner one whether it had an outcome to give. A check that lost interest returns an empty
        // inner one.
        QVERIFY(outcome.value.has_value());
        const std::optional<CheckOutcome> &found = *outcome.value;
        QCOMPARE(found.has_value(), result.has_value());
        if (!found)
            return;
        QCOMPARE(found->result, *result);
        // The status it leaves, as both loops word it.
        const RunStatus left = RunStatus::after(*found);
        QCOMPARE(windowStatusText(left), status);
        QCOMPARE(headlessStatusText(left.state), status);
        // Only a failure says why, and never with the password.
        const bool failed = *result == CheckResult::LoginFailed || *result == CheckResult::AccountIncomplete;
        QCOMPARE(found->reason.isEmpty(), !failed);
        QVERIFY(!found->reason.contains(canary));
    }

    void probeOutlivesItsProvider()
    {
        // Held by pointer and apart from the shared provider, so that it can be destroyed in
        // mid-probe without closing the settings that other tests use.
        auto accounts = std::make_unique<AccountSettingsProvider>(defaultStores);
        QVERIFY(await(accounts->open()));
        ScriptedServer gateway, probe;
        // The 300 ms before the connection drops leave time to destroy the provider while the
        // probe is still waiting.
        probe.setHandler([](const RecordedRequest &) { return dropped(300ms); });
        gateway.setHandler([](const RecordedRequest &) { return reply(success); });
        // The coroutine starts here without being awaited; its progress is read from the tracked
        // outcome while the event loop runs.
        auto outcome = track(
            portal::isInternetOk(campusEndpoints(gateway, probe), *accounts, ConsoleReporter::instance()));
        // The provider may go only once the request has arrived. Reset earlier, it might be gone
        // before the probe was under way, which is another case.
        QTRY_COMPARE(probe.requests().size(), 1);
        accounts.reset(); // while the probe waits for its answer
        QTRY_VERIFY(outcome->done);
        // The probe's error path finds the settings closed: no login with an account that is gone.
        QCOMPARE(outcome->error, std::optional(u"账号设置已关闭"_qs));
        // The gateway would have accepted a login, so only the probe's own decision keeps this at
        // zero.
        QCOMPARE(gateway.requests().size(), 0);
    }

    // Two things fail in a row here, the probe and then the login that it sends, but only the
    // login's failure is written. The line must hold neither the password nor the gateway's
    // address.
    void probeErrorWithUnreachableGatewayWritesOneLine()
    {
        m_settings->writeAccount(u"student"_qs, canary);
        ScriptedServer probe;
        probe.setHandler([](const RecordedRequest &) { return dropped(); });
        const Endpoints endpoints{nowhere, probe.authority(), QUrl(), {}};
        ConsoleCapture console;
        QCOMPARE(await(portal::isInternetOk(endpoints, m_accounts, ConsoleReporter::instance())),
                 std::optional(false));
        QCOMPARE(console.lines().size(), 1);
        QVERIFY(console.lines().first().startsWith(u"登录异常: "_qs));
        QVERIFY(!console.anyContains(canary));
        QVERIFY(!console.anyContains(u"127.0.0.1"_qs));
    }
};

QTEST_GUILESS_MAIN(PortalTest)
#include "tst_portal.moc"
