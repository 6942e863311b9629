/*
 * Runs net::get() against servers on the loopback interface and checks both sides of an exchange:
 * the response or error text that comes back, and the requests that really reached a server. Most
 * tests script a ScriptedServer, build a request with requestFor() and wait for its end through
 * run(); those with several exchanges at once or a flooding server use track() and keep the event
 * loop turning themselves. Plain QTcpServers stand in where a test needs a silent, closed,
 * dual-family or endless peer. Many URLs carry a canary in place of a password, which must arrive
 * unchanged and stay out of error texts and standard error.
 */
#include "Await.h"
#include "ScriptedServer.h"

#include "net/Exchange.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryFile>
#include <QTest>

#include <algorithm>
#include <cstdio>
#include <unistd.h>

using namespace quorvik;
using namespace quorvik::net;
using quorvik::test::Answer;
using quorvik::test::RecordedRequest;
using quorvik::test::ScriptedServer;
using namespace std::chrono_literals;

namespace {

// Every request carries it; no error description may.
const QString canary = QStringLiteral("CanaryPw%26x");

// What one exchange ended with: its response, or else why not. One that
// does not end gives no response, which fails the test that waits on it.
struct Outcome
{
    // Empty whenever the exchange failed or did not end, in which case the error text says why;
    // tests look at this first and read the body only after.
    std::optional<Response> response;
    QString error;
};

// Blocks until the exchange ends, so a test can be written as straight code. The request is taken
// by value, which lets a test run the same one again, with changes, as https() does.
Outcome run(Request request)
{
    constexpr int limitMs = 30000; // well past every time limit here
    quorvik::test::TaskOutcome<Response> ended = quorvik::test::finish(get(std::move(request)), limitMs);
    // A distinct text for an exchange that hangs: it matches none of the errors the tests expect,
    // so the tests of failures notice it too.
    if (!ended.done)
        return {std::nullopt, QStringLiteral("did not end within %1 ms").arg(limitMs)};
    return {std::move(ended.value), ended.error.value_or(QString())};
}

Request requestFor(const QUrl &url)
{
    Request request;
    request.url = url;
    // Long enough for a loopback reply on a slow machine, and well below the 30 seconds that run()
    // waits, so a time limit that works always ends the exchange first.
    request.timeLimit = 3s;
    return request;
}

QString withCanary(const QString &path)
{
    // The canary already contains a percent sequence. "/login" becomes
    // "/login?upass=CanaryPw%26x", and "%26" must neither be decoded to "&" nor encoded again to
    // "%2526".
    return path + QStringLiteral("?upass=") + canary;
}

// The answers a server gives, one per request, in order.
void script(ScriptedServer &server, QList<QByteArray> replies)
{
    // The position lives inside the mutable closure and moves on with each request. Past the end
    // of the list value() gives the 500 reply, so one request too many gets an answer that can be
    // recognised instead of a stall.
    server.setHandler([replies = std::move(replies), next = 0](const RecordedRequest &) mutable {
        return Answer{replies.value(next++, ScriptedServer::httpReply(500, "script ended"))};
    });
}

QByteArray redirect(int status, const QByteArray &location)
{
    // The redirect has a body of its own, so a hop whose body was handed out as the final one
    // would differ from the text a test expects.
    return ScriptedServer::httpReply(status, "\"result\":1", {{"Location", location}});
}

constexpr qsizetype MiB = 1024 * 1024;

QByteArray chunked(const QByteArray &body)
{
    QByteArray reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
    constexpr qsizetype chunk = 64 * 1024;
    // Each piece is preceded by its size in hexadecimal: 1 MiB + 1 byte gives sixteen chunks
    // marked 10000 and one marked 1. The chunk of size 0 then ends the body without any
    // Content-Length.
    for (qsizetype at = 0; at < body.size(); at += chunk) {
        const QByteArray piece = body.mid(at, chunk);
        reply += QByteArray::number(piece.size(), 16) + "\r\n" + piece + "\r\n";
    }
    return reply + "0\r\n\r\n";
}

// "deflate" is the zlib format, which qCompress writes after a 4-byte length.
QByteArray deflated(const QByteArray &body)
{
    return qCompress(body, 9).mid(4);
}

} // namespace

// Qt Test runs the slots in the order declared here and calls a _data slot before the test it
// belongs to. Each test creates its own servers, so the request counts it compares start at zero.
class TestExchange : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void sendsCallerHeadersInOrder();
    void addsNoHeadersOfItsOwnBeyondTheBasics_data();
    void addsNoHeadersOfItsOwnBeyondTheBasics();
    void followsRedirects_data();
    void followsRedirects();
    void statusesAreAnswers_data();
    void statusesAreAnswers();
    void failures_data();
    void failures();
    void connectionRefused();
    void timeLimitDropsLateReply();
    void lateRedirectIsNotFollowed();
    void abandonedRequestIsAborted();
    void https();
    void redirectsFromHttps_data();
    void redirectsFromHttps();
    void proxyInTheEnvironmentIsIgnored();
    void addressFamily_data();
    void addressFamily();
    void pinnedAddressNeedsNoLookup();
    void pinnedAnswerEndsWithItsExchange();
    void boundInterface_data();
    void boundInterface();
    void bodySizeIsBounded_data();
    void bodySizeIsBounded();
    void endlessBodyIsRefusedWhileArriving();
    void exchangesAtOnceEachEndWithTheirOwnReply();
    void hostileReplyIsCutOff_data();
    void hostileReplyIsCutOff();
    void nothingReachesStandardError();
};

void TestExchange::sendsCallerHeadersInOrder()
{
    ScriptedServer server;
    QVERIFY(server.isListening());
    // The redirect makes the client send two requests, and the loop below holds both to the same
    // headers and order.
    script(server, {redirect(302, "/next"), ScriptedServer::httpReply(200, "ok")});
    Request request = requestFor(server.url(withCanary(QStringLiteral("/login"))));
    request.headers = {
        {"User-Agent", "curl/7.88.1"}, {"Accept", "*/*"}, {"Connection", "close"}, {"X-Last", "1"}};

    const Outcome outcome = run(request);
    QVERIFY2(outcome.response, qPrintable(outcome.error));
    QCOMPARE(outcome.response->body, QByteArray("ok"));
    QCOMPARE(server.requests().size(), 2);
    // The target is compared as raw bytes, which shows that the encoded password was passed
    // through untouched.
    QCOMPARE(server.requests()[0].target, (QStringLiteral("/login?upass=") + canary).toUtf8());
    for (const RecordedRequest &recorded : server.requests()) {
        QCOMPARE(recorded.method, QByteArray("GET"));
        qsizetype previous = -1;
        // Both indexes start at -1, so a missing header fails the same test as one out of order:
        // -1 is not above -1. Other headers, such as Host, may stand between the caller's without
        // harm.
        for (const Header &header : std::as_const(request.headers)) {
            qsizetype index = -1;
            for (qsizetype i = 0; i < recorded.headers.size(); ++i)
                if (recorded.headers[i].first.compare(header.name, Qt::CaseInsensitive) == 0) {
                    // The search goes on after a match in order to catch a header that the client
                    // adds beside the caller's own.
                    QVERIFY2(index < 0, "header sent twice");
                    index = i;
                }
            QVERIFY2(index > previous, qPrintable(QString::fromLatin1(recorded.raw)));
            QCOMPARE(recorded.headers[index].second, header.value);
            previous = index;
        }
    }
}

// The rows differ in what the caller gives. In "probe" and "none" a User-Agent or Connection
// header would have to come from the client itself, and so fails.
void TestExchange::addsNoHeadersOfItsOwnBeyondTheBasics_data()
{
    QTest::addColumn<QList<Header>>("headers");
    QTest::newRow("login") << QList<Header>{
        {"User-Agent", "curl/7.88.1"}, {"Accept", "*/*"}, {"Connection", "close"}};
    QTest::newRow("probe") << QList<Header>{{"Cache-Control", "no-cache"}};
    QTest::newRow("none") << QList<Header>{};
}

void TestExchange::addsNoHeadersOfItsOwnBeyondTheBasics()
{
    QFETCH(QList<Header>, headers);

    ScriptedServer server;
    QVERIFY(server.isListening());
    script(server, {ScriptedServer::httpReply(200, "ok")});
    Request request = requestFor(server.url(QStringLiteral("/")));
    request.headers = headers;
    QVERIFY2(run(request).response, "no reply");

    QCOMPARE(server.requests().size(), 1);
    const RecordedRequest &recorded = server.requests().first();
    // Host, Accept and Accept-Encoding may appear without being asked for. Names are compared in
    // lower case because HTTP does not distinguish their case.
    QByteArrayList allowed{"host", "accept", "accept-encoding"};
    for (const Header &header : std::as_const(headers))
        allowed << header.name.toLower();
    for (const auto &[name, value] : recorded.headers)
        QVERIFY2(allowed.contains(name.toLower()), qPrintable(QString::fromLatin1(recorded.raw)));
    // The authority includes the port, which the Host header must repeat since it is not the
    // default one.
    QCOMPARE(recorded.header("Host"), server.authority().toUtf8());
    QVERIFY(recorded.raw.startsWith("GET / HTTP/1.1\r\n"));
}

void TestExchange::followsRedirects_data()
{
    QTest::addColumn<QList<QByteArray>>("replies");
    QTest::addColumn<QByteArrayList>("targets"); // request targets that reached the server
    QTest::addColumn<QString>("error");          // empty: the final reply is the 200 "done"

    const QByteArray done = ScriptedServer::httpReply(200, "done");
    // Resolved against /a/start: ".." leaves the directory /a/, which gives /b/end, and the query
    // of the Location is kept.
    QTest::newRow("relative") << QList<QByteArray>{redirect(302, "../b/end?x=1"), done}
                              << QByteArrayList{"/a/start", "/b/end?x=1"} << QString();
    // Five redirects are the most that are followed, which makes six requests with the first. All
    // five redirect statuses count alike.
    QTest::newRow("five of every kind")
        << QList<QByteArray>{redirect(301, "/1"), redirect(302, "/2"), redirect(303, "/3"),
                             redirect(307, "/4"), redirect(308, "/5"), done}
        << QByteArrayList{"/a/start", "/1", "/2", "/3", "/4", "/5"} << QString();
    // The sixth redirect is received but not followed: /6 is missing from the targets and "done"
    // is never asked for.
    QTest::newRow("sixth redirect") << QList<QByteArray>{redirect(302, "/1"),
                                                         redirect(302, "/2"),
                                                         redirect(302, "/3"),
                                                         redirect(302, "/4"),
                                                         redirect(302, "/5"),
                                                         redirect(302, "/6"),
                                                         done}
                                    << QByteArrayList{"/a/start", "/1", "/2", "/3", "/4", "/5"}
                                    << QStringLiteral("重定向次数过多");
    // The second redirect to /1 is recognised before it is followed, so /1 is requested only once.
    QTest::newRow("back to an earlier redirect target")
        << QList<QByteArray>{redirect(302, "/1"), redirect(302, "/2"), redirect(302, "/1"), done}
        << QByteArrayList{"/a/start", "/1", "/2"} << QStringLiteral("重定向循环");
    // Only redirect targets are remembered, not the address the exchange began with. A server may
    // therefore send the client away and back to /a/start once, and the third reply is the final
    // one.
    QTest::newRow("back to the first address")
        << QList<QByteArray>{redirect(302, "/1"), redirect(302, "/a/start"), done}
        << QByteArrayList{"/a/start", "/1", "/a/start"} << QString();
    // The body looks like a gateway's answer, but a redirect that names no target is an error,
    // whatever it carries.
    QTest::newRow("no Location") << QList<QByteArray>{ScriptedServer::httpReply(302,
                                                                                "bv1003({\"result\":1})"),
                                                      done}
                                 << QByteArrayList{"/a/start"} << QStringLiteral("重定向没有 Location 头");
}

void TestExchange::followsRedirects()
{
    QFETCH(QList<QByteArray>, replies);
    QFETCH(QByteArrayList, targets);
    QFETCH(QString, error);

    ScriptedServer server;
    QVERIFY(server.isListening());
    script(server, replies);
    const Outcome outcome = run(requestFor(server.url(QStringLiteral("/a/start"))));

    QByteArrayList sent;
    for (const RecordedRequest &recorded : server.requests())
        sent << recorded.target;
    // Compared before the outcome, so that a wrong hop shows as a difference between the lists and
    // not merely as an unexpected error.
    QCOMPARE(sent, targets);
    if (error.isEmpty()) {
        QVERIFY2(outcome.response, qPrintable(outcome.error));
        QCOMPARE(outcome.response->status, 200);
        QCOMPARE(outcome.response->body, QByteArray("done"));
    } else {
        QVERIFY(!outcome.response);
        QCOMPARE(outcome.error, error);
    }
}

// Any final status with a valid status line is a response for the caller to judge; only redirects
// are acted on by the exchange itself.
void TestExchange::statusesAreAnswers_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<int>("status");
    QTest::addColumn<std::optional<QByteArray>>("contentType");

    QTest::newRow("200 typed") << ScriptedServer::httpReply(200, "x",
                                                            {{"Content-Type", "text/plain; charset=utf-8"}})
                               << 200 << std::optional<QByteArray>("text/plain; charset=utf-8");
    // A header that is not there must come back as a null optional and not as an empty value,
    // since the two decode differently.
    QTest::newRow("200 untyped") << ScriptedServer::httpReply(200, "x") << 200 << std::optional<QByteArray>();
    QTest::newRow("204") << QByteArray("HTTP/1.1 204 No Content\r\nConnection: close\r\n\r\n") << 204
                         << std::optional<QByteArray>();
    QTest::newRow("404") << ScriptedServer::httpReply(404, "x") << 404 << std::optional<QByteArray>();
    QTest::newRow("500") << ScriptedServer::httpReply(500, "x") << 500 << std::optional<QByteArray>();
    // Five bytes arrive of the fifty announced. For an error status the exchange still gives the
    // status; the same cut with a 200 is a failure, as the "200 cut off" row of failures_data()
    // shows.
    QTest::newRow("404 cut off") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 50\r\n\r\nshort")
                                 << 404 << std::optional<QByteArray>();
}

void TestExchange::statusesAreAnswers()
{
    QFETCH(QByteArray, reply);
    QFETCH(int, status);
    QFETCH(std::optional<QByteArray>, contentType);

    ScriptedServer server;
    QVERIFY(server.isListening());
    script(server, {reply});
    const Outcome outcome = run(requestFor(server.url(QStringLiteral("/"))));
    QVERIFY2(outcome.response, qPrintable(outcome.error));
    QCOMPARE(outcome.response->status, status);
    QCOMPARE(outcome.response->contentType, contentType);
}

void TestExchange::failures_data()
{
    QTest::addColumn<Answer>("answer");
    QTest::addColumn<QString>("error"); // a part of the description

    // libcurl refuses a status below 100 without giving it.
    QTest::newRow("status 99") << Answer{"HTTP/1.1 099 Odd\r\nContent-Length: 0\r\n\r\n"}
                               << QStringLiteral("状态行无效");
    QTest::newRow("status 0") << Answer{"HTTP/1.1 000 Odd\r\nContent-Length: 0\r\n\r\n"}
                              << QStringLiteral("状态行无效");
    // No bytes at all: the server closes the connection once it has the request.
    QTest::newRow("dropped") << Answer{{}, 0ms, Answer::Drop} << QStringLiteral("关闭了连接");
    QTest::newRow("200 cut off") << Answer{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\nshort"}
                                 << QStringLiteral("响应不完整");
}

void TestExchange::failures()
{
    QFETCH(Answer, answer);
    QFETCH(QString, error);

    ScriptedServer server;
    QVERIFY(server.isListening());
    // The same answer for every request, so the result does not depend on whether the client tries
    // again.
    server.setHandler([answer](const RecordedRequest &) { return answer; });
    const QUrl url = server.url(withCanary(QStringLiteral("/login")));
    const Outcome outcome = run(requestFor(url));
    QVERIFY(!outcome.response);
    // Only a part is compared, because the description may say more around it. Whatever it adds,
    // the next two checks keep the password and the server's address out of it.
    QVERIFY2(outcome.error.contains(error), qPrintable(outcome.error));
    QVERIFY(!outcome.error.contains(canary));
    QVERIFY(!outcome.error.contains(server.authority()));
}

void TestExchange::connectionRefused()
{
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    // The port has to be read while the server still listens. Closing it then leaves a port that
    // was free a moment ago and on which nobody answers.
    const QUrl url(QStringLiteral("http://127.0.0.1:%1/login?upass=%2").arg(closed.serverPort()).arg(canary));
    closed.close();

    const Outcome outcome = run(requestFor(url));
    QVERIFY(!outcome.response);
    QCOMPARE(outcome.error, QStringLiteral("连接被拒绝"));
}

void TestExchange::timeLimitDropsLateReply()
{
    ScriptedServer server;
    QVERIFY(server.isListening());
    QElapsedTimer clock;
    qint64 replySentAt = -1;
    server.setHandler([&](const RecordedRequest &) {
        // The reply is due 1200 ms after the request came in, 200 ms past the limit of 1 s. The
        // handler notes that moment so the outcome can be compared with it.
        replySentAt = clock.elapsed() + 1200;
        return Answer{ScriptedServer::httpReply(200, "late"), 1200ms};
    });
    Request request = requestFor(server.url(withCanary(QStringLiteral("/login"))));
    request.timeLimit = 1s;

    clock.start();
    const Outcome outcome = run(request);
    const qint64 failedAt = clock.elapsed();
    QVERIFY(!outcome.response);
    QCOMPARE(outcome.error, QStringLiteral("时限内没有完整的响应"));
    QVERIFY(replySentAt > 0);
    // An outcome given only when the reply arrives would be too late, even if it carried the right
    // error text.
    QVERIFY2(failedAt < replySentAt, qPrintable(QString::number(failedAt)));
    // The lower bound shows that the full limit was granted; the 10 ms below 1000 allow for the
    // rounding of timers.
    QVERIFY2(failedAt >= 990, qPrintable(QString::number(failedAt)));

    // The late reply arrives and is dropped; nothing resumes a second time.
    QTest::qWait(800);
    QCOMPARE(server.requests().size(), 1);
}

void TestExchange::lateRedirectIsNotFollowed()
{
    ScriptedServer server;
    ScriptedServer target;
    QVERIFY(server.isListening());
    QVERIFY(target.isListening());
    QElapsedTimer clock;
    qint64 redirectSentAt = -1;
    server.setHandler([&](const RecordedRequest &) {
        // With a limit of 300 ms the redirect, due at 600 ms, comes well after the outcome and
        // meets an exchange that nobody waits for any more.
        redirectSentAt = clock.elapsed() + 600;
        return Answer{redirect(302, target.url(QStringLiteral("/next")).toEncoded()), 600ms};
    });
    target.setHandler([](const RecordedRequest &) { return Answer{ScriptedServer::httpReply(200, "next")}; });
    Request request = requestFor(server.url(QStringLiteral("/start")));
    request.timeLimit = 300ms;

    clock.start();
    const Outcome outcome = run(request);
    QCOMPARE(outcome.error, QStringLiteral("时限内没有完整的响应"));
    // Makes sure the outcome really came before the redirect went out. Otherwise the wait below
    // would prove nothing.
    QVERIFY(redirectSentAt > clock.elapsed());

    // The redirect arrives after the outcome was given: nobody follows it.
    QTest::qWait(int(redirectSentAt - clock.elapsed()) + 800);
    QCOMPARE(server.requests().size(), 1);
    // The target answers whatever reaches it, so a count of zero means that the late redirect was
    // not followed.
    QCOMPARE(target.requests().size(), 0);
}

void TestExchange::abandonedRequestIsAborted()
{
    QElapsedTimer clock;
    qint64 closedAt = -1;
    QTcpServer silent; // accepts and reads, never answers
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    connect(&silent, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = silent.nextPendingConnection();
        connect(socket, &QTcpSocket::readyRead, socket, [socket] { socket->readAll(); });
        // The moment the client closes its side is the only sign here that the transfer itself was
        // given up, as no reply is ever sent.
        connect(socket, &QTcpSocket::disconnected, socket, [&] { closedAt = clock.elapsed(); });
    });
    Request request = requestFor(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(silent.serverPort())));
    request.timeLimit = 500ms;

    clock.start();
    QCOMPARE(run(request).error, QStringLiteral("时限内没有完整的响应"));
    // Closing the connection together with the outcome would already have set this.
    QCOMPARE(closedAt, -1); // the time limit gives the outcome; the request runs on
    QVERIFY(QTest::qWaitFor([&] { return closedAt >= 0; }, 10000));
    // A grace after the time limit: not before, less the 5 % that a coarse
    // timer may fire early, and not long after.
    const qint64 due = (request.timeLimit + transferGrace).count();
    QVERIFY2(closedAt >= due * 95 / 100, qPrintable(QString::number(closedAt)));
    QVERIFY2(closedAt < due + 1000, qPrintable(QString::number(closedAt)));
}

void TestExchange::https()
{
    ScriptedServer server(ScriptedServer::Mode::Https);
    QVERIFY(server.isListening());
    QVERIFY(!server.certificate().isNull());
    script(server, {ScriptedServer::httpReply(200, "1.9.0"), ScriptedServer::httpReply(200, "1.9.0")});
    Request request = requestFor(server.url(withCanary(QStringLiteral("/version.txt"))));

    // The test certificate is not among those the system trusts, so the exchange must fail as long
    // as the request does not bring it along.
    const Outcome untrusted = run(request);
    QVERIFY(!untrusted.response);
    QCOMPARE(untrusted.error, QStringLiteral("TLS 握手失败"));

    // A certificate added for trust must be the right one: that of another server does not let
    // this one through.
    ScriptedServer other(ScriptedServer::Mode::Https);
    request.extraCaCertificates = {other.certificate().toPem()};
    QCOMPARE(run(request).error, QStringLiteral("TLS 握手失败"));
    // Both failures happened in the handshake, before any HTTP was sent, so the password in the
    // URL never left the client.
    QVERIFY(server.requests().isEmpty());

    // The same request succeeds once it carries the server's own certificate, so the two refusals
    // before were due to trust alone and leave nothing behind that blocks a later exchange.
    request.extraCaCertificates = {server.certificate().toPem()};
    const Outcome trusted = run(request);
    QVERIFY2(trusted.response, qPrintable(trusted.error));
    QCOMPARE(trusted.response->body, QByteArray("1.9.0"));
}

void TestExchange::redirectsFromHttps_data()
{
    QTest::addColumn<bool>("toPlainHttp");
    QTest::newRow("to plain HTTP") << true;
    QTest::newRow("to HTTPS") << false;
}

// A redirect may stay on HTTPS but not step down to plain HTTP, where the request would be
// readable on the way.
void TestExchange::redirectsFromHttps()
{
    QFETCH(bool, toPlainHttp);
    ScriptedServer secure(ScriptedServer::Mode::Https);
    ScriptedServer plain;
    QVERIFY(secure.isListening());
    QVERIFY(plain.isListening());
    const QUrl next = toPlainHttp ? plain.url(QStringLiteral("/next")) : secure.url(QStringLiteral("/next"));
    script(secure, {redirect(302, next.toEncoded()), ScriptedServer::httpReply(200, "secure")});
    // The plain server would answer, so a step down that was followed would show as a successful
    // response and not hide behind a connection error.
    plain.setHandler([](const RecordedRequest &) { return Answer{ScriptedServer::httpReply(200, "plain")}; });
    Request request = requestFor(secure.url(QStringLiteral("/start")));
    request.extraCaCertificates = {secure.certificate().toPem()};

    const Outcome outcome = run(request);
    // Holds for both rows: in one the plain server must be avoided, in the other it is not
    // involved.
    QCOMPARE(plain.requests().size(), 0);
    if (toPlainHttp) {
        QVERIFY(!outcome.response);
        QCOMPARE(outcome.error, QStringLiteral("从 HTTPS 重定向到明文 HTTP"));
        QCOMPARE(secure.requests().size(), 1);
    } else {
        QVERIFY2(outcome.response, qPrintable(outcome.error));
        QCOMPARE(outcome.response->body, QByteArray("secure"));
        QCOMPARE(secure.requests().size(), 2);
    }
}

void TestExchange::proxyInTheEnvironmentIsIgnored()
{
    ScriptedServer proxy;
    ScriptedServer target;
    QVERIFY(proxy.isListening());
    QVERIFY(target.isListening());
    // The two servers answer with different bodies, so a request that took the proxy shows in the
    // body as well as in the count.
    proxy.setHandler(
        [](const RecordedRequest &) { return Answer{ScriptedServer::httpReply(200, "proxied")}; });
    target.setHandler(
        [](const RecordedRequest &) { return Answer{ScriptedServer::httpReply(200, "direct")}; });
    const QByteArray proxyUrl = QStringLiteral("http://%1").arg(proxy.authority()).toUtf8();
    // Left to itself the client would take every one of these, loopback included.
    const QList<QByteArray> variables{"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"};
    // HTTP_PROXY in capitals is not in the list because libcurl does not read that spelling. The
    // variables are changed for the whole process and are removed again after the loop.
    for (const QByteArray &name : variables)
        qputenv(name.constData(), proxyUrl);

    // The second exchange runs in the same process after the first has ended, and must go direct
    // as well.
    for (int i = 0; i < 2; ++i) {
        const Outcome outcome = run(requestFor(target.url(QStringLiteral("/probe"))));
        QVERIFY2(outcome.response, qPrintable(outcome.error));
        QCOMPARE(outcome.response->body, QByteArray("direct"));
    }
    for (const QByteArray &name : variables)
        qunsetenv(name.constData());
    QVERIFY(proxy.requests().isEmpty());
    QCOMPARE(target.requests().size(), 2);
}

namespace {

// Two loopback servers on one port, one for each address family.
struct DualStack
{
    QTcpServer v4;
    QTcpServer v6;
    quint16 port = 0;

    // Takes whatever port is free on IPv6 and then tries the same one on IPv4. If that is in use
    // there, the IPv6 side is closed and another port is tried, up to 20 times. Without an IPv6
    // loopback it gives up at once, and the caller skips the test.
    bool listen()
    {
        for (int attempt = 0; attempt < 20; ++attempt) {
            if (!v6.listen(QHostAddress::LocalHostIPv6))
                return false;
            if (v4.listen(QHostAddress::LocalHost, v6.serverPort())) {
                port = v4.serverPort();
                return true;
            }
            v6.close();
        }
        return false;
    }
};

// Each server gets a body of its own, which later tells over which address family the client came.
void answerEach(QTcpServer &server, const QByteArray &body)
{
    QObject::connect(&server, &QTcpServer::newConnection, &server, [&server, body] {
        while (QTcpSocket *socket = server.nextPendingConnection())
            QObject::connect(socket, &QTcpSocket::readyRead, socket, [socket, body] {
                if (socket->readAll().contains("\r\n\r\n")) {
                    socket->write(ScriptedServer::httpReply(200, body));
                    socket->disconnectFromHost();
                }
            });
    });
}

} // namespace

// Rows use a name or a literal address. A name can be looked up in the wanted family, while a
// literal belongs to one family and fails with the other. An IPv6 literal stands in brackets in a
// URL, which keeps its colons apart from the port.
void TestExchange::addressFamily_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<Request::AddressFamily>("family");
    QTest::addColumn<QByteArray>("body"); // the reply's, or empty
    QTest::addColumn<QString>("error");   // when there is no reply
    const QString noV4 = QStringLiteral("主机没有 IPv4 地址");
    const QString noV6 = QStringLiteral("主机没有 IPv6 地址");
    QTest::newRow("name, IPv4 only") << QStringLiteral("localhost") << Request::AddressFamily::V4
                                     << QByteArray("v4") << QString();
    QTest::newRow("name, IPv6 only") << QStringLiteral("localhost") << Request::AddressFamily::V6
                                     << QByteArray("v6") << QString();
    QTest::newRow("IPv4 literal, IPv4")
        << QStringLiteral("127.0.0.1") << Request::AddressFamily::V4 << QByteArray("v4") << QString();
    QTest::newRow("IPv4 literal, IPv6 only")
        << QStringLiteral("127.0.0.1") << Request::AddressFamily::V6 << QByteArray() << noV6;
    QTest::newRow("IPv6 literal, either")
        << QStringLiteral("[::1]") << Request::AddressFamily::Any << QByteArray("v6") << QString();
    QTest::newRow("IPv6 literal, IPv4 only")
        << QStringLiteral("[::1]") << Request::AddressFamily::V4 << QByteArray() << noV4;
}

void TestExchange::addressFamily()
{
    QFETCH(QString, host);
    QFETCH(Request::AddressFamily, family);
    QFETCH(QByteArray, body);
    QFETCH(QString, error);

    DualStack servers;
    // A machine without IPv6 is no fault of the client, so the test is skipped there.
    if (!servers.listen())
        QSKIP("no IPv6 loopback, or no port free on both families");
    answerEach(servers.v4, "v4");
    answerEach(servers.v6, "v6");
    Request request = requestFor(QUrl(QStringLiteral("http://%1:%2/").arg(host).arg(servers.port)));
    request.addressFamily = family;

    const Outcome outcome = run(request);
    // An empty body column marks the rows that expect an error. Both servers are listening in
    // these as well, so the failure comes from the family asked for and not from a closed port.
    if (body.isEmpty()) {
        QVERIFY(!outcome.response);
        QCOMPARE(outcome.error, error);
    } else {
        QVERIFY2(outcome.response, qPrintable(outcome.error));
        QCOMPARE(outcome.response->body, body);
    }
}

void TestExchange::pinnedAddressNeedsNoLookup()
{
    // A name that has no address anywhere: only the pinned answer can reach the server.
    ScriptedServer server;
    QVERIFY(server.isListening());
    script(server, {ScriptedServer::httpReply(200, "pinned")});
    const quint16 port = server.url(QStringLiteral("/")).port();
    // The top-level domain "invalid" is reserved and never resolves in the public DNS.
    Request request = requestFor(QUrl(QStringLiteral("http://probe.invalid:%1/connecttest.txt").arg(port)));
    // The entry has libcurl's form host:port:address. It applies to that very port only, which is
    // why the port is put into the URL and the entry alike.
    request.resolve = {QStringLiteral("probe.invalid:%1:127.0.0.1").arg(port).toUtf8()};

    const Outcome outcome = run(request);
    QVERIFY2(outcome.response, qPrintable(outcome.error));
    QCOMPARE(outcome.response->body, QByteArray("pinned"));
    QCOMPARE(server.requests().size(), 1);
    // The pinned address decides only where the connection goes; the server still sees the name
    // from the URL.
    QCOMPARE(server.requests().first().header("Host"), QStringLiteral("probe.invalid:%1").arg(port).toUtf8());
}

// A given answer holds for its own exchange only: the next one of the same
// host and port without it is looked up again ("localhost": /etc/hosts).
void TestExchange::pinnedAnswerEndsWithItsExchange()
{
    ScriptedServer usual(QHostAddress::LocalHost, 0);
    QVERIFY(usual.isListening());
    const quint16 port = usual.url(QStringLiteral("/")).port();
    ScriptedServer pinned(QHostAddress(QStringLiteral("127.0.0.3")), port);
    QVERIFY(pinned.isListening());
    script(usual, {ScriptedServer::httpReply(200, "usual")});
    script(pinned, {ScriptedServer::httpReply(200, "pinned"), ScriptedServer::httpReply(200, "pinned")});
    Request request = requestFor(QUrl(QStringLiteral("http://localhost:%1/").arg(port)));
    // Keeps a lookup of "localhost" from giving ::1, where neither server listens.
    request.addressFamily = Request::AddressFamily::V4;
    Request withAnswer = request;
    withAnswer.resolve = {QStringLiteral("localhost:%1:127.0.0.3").arg(port).toUtf8()};

    QList<QByteArray> bodies;
    // The order matters: an answer that stayed in a cache would make the second exchange say
    // "pinned", and a looked-up address that overruled the given one would make the third say
    // "usual".
    for (const Request &each : {withAnswer, request, withAnswer}) {
        const Outcome outcome = run(each);
        QVERIFY2(outcome.response, qPrintable(outcome.error));
        bodies << outcome.response->body;
    }
    QCOMPARE(bodies, (QList<QByteArray>{"pinned", "usual", "pinned"}));
}

void TestExchange::boundInterface_data()
{
    QTest::addColumn<QString>("interfaceName");
    QTest::addColumn<QString>("error"); // empty: answered
    QTest::newRow("loopback") << QStringLiteral("lo") << QString();
    // Twelve characters, within the 15 that Linux allows for an interface name, so the name is
    // valid and simply belongs to no interface.
    QTest::newRow("missing") << QStringLiteral("qvk-missing0")
                             << QStringLiteral("网络接口不存在: qvk-missing0");
}

void TestExchange::boundInterface()
{
    QFETCH(QString, interfaceName);
    QFETCH(QString, error);

    ScriptedServer server;
    QVERIFY(server.isListening());
    script(server, {ScriptedServer::httpReply(200, "bound")});
    Request request = requestFor(server.url(withCanary(QStringLiteral("/login"))));
    request.interfaceName = interfaceName;

    const Outcome outcome = run(request);
    if (error.isEmpty()) {
        QVERIFY2(outcome.response, qPrintable(outcome.error));
        QCOMPARE(outcome.response->body, QByteArray("bound"));
    } else {
        QVERIFY(!outcome.response);
        QCOMPARE(outcome.error, error);
        // The missing interface ends the exchange before anything is sent; there is no fallback to
        // the ordinary route, which would have reached this server.
        QVERIFY(server.requests().isEmpty());
    }
}

void TestExchange::bodySizeIsBounded_data()
{
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("body"); // the body the exchange gives; empty: it fails
    const QByteArray limit(MiB, 'a');
    const QByteArray over(MiB + 1, 'b');
    // An empty body column means that the exchange must fail; no row expects an empty body as its
    // result.
    const QByteArray tooLarge;

    // Exactly the limit is still accepted, one byte more is not.
    QTest::newRow("1 MiB") << ScriptedServer::httpReply(200, limit) << limit;
    QTest::newRow("1 MiB + 1") << ScriptedServer::httpReply(200, over) << tooLarge;
    // No length is announced, so only counting the bytes as they arrive can find the body too
    // large; the chunked row below needs the same.
    QTest::newRow("1 MiB + 1, no Content-Length")
        << QByteArray("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + over) << tooLarge;
    QTest::newRow("1 MiB + 1, chunked") << chunked(over) << tooLarge;
    // Unlike a body cut short, one that is too large is an error for a 404 as well.
    QTest::newRow("404 of 1 MiB + 1") << ScriptedServer::httpReply(404, over) << tooLarge;
    // The limit holds for each hop: this redirect fails on its own body and is not followed,
    // although its Location is valid.
    QTest::newRow("redirect of 1 MiB + 1")
        << ScriptedServer::httpReply(302, over, {{"Location", "/next"}}) << tooLarge;

    // Compressed: the decompressed size counts, not the few KiB on the wire.
    const QByteArray bomb(8 * MiB, 'c');
    // Confirms that the row is worth having: 8 MiB shrink to less than 64 KiB, so a limit on the
    // received bytes alone would let them pass.
    QVERIFY(deflated(bomb).size() < 64 * 1024);
    QTest::newRow("deflate, 1 MiB inflated")
        << ScriptedServer::httpReply(200, deflated(limit), {{"Content-Encoding", "deflate"}}) << limit;
    QTest::newRow("deflate, 1 MiB + 1 inflated")
        << ScriptedServer::httpReply(200, deflated(over), {{"Content-Encoding", "deflate"}}) << tooLarge;
    QTest::newRow("deflate, 8 MiB inflated")
        << ScriptedServer::httpReply(200, deflated(bomb), {{"Content-Encoding", "deflate"}}) << tooLarge;
}

void TestExchange::bodySizeIsBounded()
{
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, body);

    ScriptedServer server;
    QVERIFY(server.isListening());
    script(server, {reply, ScriptedServer::httpReply(200, "after the redirect")});
    const Outcome outcome = run(requestFor(server.url(withCanary(QStringLiteral("/login")))));
    // For the redirect row this shows that /next was not requested; for the others, that a refused
    // body is not asked for again.
    QCOMPARE(server.requests().size(), 1);
    if (body.isEmpty()) {
        QVERIFY(!outcome.response);
        QCOMPARE(outcome.error, QStringLiteral("响应过大"));
    } else {
        QVERIFY2(outcome.response, qPrintable(outcome.error));
        // Sizes first, so that a body cut short shows as two numbers; the check of the content
        // below says only whether it is the same.
        QCOMPARE(outcome.response->body.size(), body.size());
        QVERIFY(outcome.response->body == body);
    }
}

void TestExchange::endlessBodyIsRefusedWhileArriving()
{
    // A server that sends a body without end (bounded here at 256 MiB) and
    // never closes: only a limit enforced while reading ends the exchange
    // before its time limit.
    QTcpServer endless;
    QVERIFY(endless.listen(QHostAddress::LocalHost));
    qint64 written = 0;
    bool clientClosed = false;
    connect(&endless, &QTcpServer::newConnection, this, [&] {
        QTcpSocket *socket = endless.nextPendingConnection();
        // Keeps about 256 KiB queued and stops there, so memory stays small while the client is
        // slow. It is called again each time the socket has written something, which makes the
        // stream go on for as long as the client reads.
        auto feed = [socket, &written] {
            while (socket->bytesToWrite() < 256 * 1024 && written < 256 * MiB) {
                const QByteArray piece(64 * 1024, 'x');
                socket->write(piece);
                written += piece.size();
            }
        };
        connect(socket, &QTcpSocket::readyRead, socket, [socket, feed] {
            if (socket->readAll().contains("\r\n\r\n")) {
                // Neither a length nor chunks: such a body lasts until the connection closes,
                // which this server never does by itself.
                socket->write("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\n\r\n");
                feed();
            }
        });
        connect(socket, &QTcpSocket::bytesWritten, socket, feed);
        connect(socket, &QTcpSocket::disconnected, socket, [&clientClosed] { clientClosed = true; });
    });
    Request request = requestFor(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(endless.serverPort())));
    // Time for far more than 1 MiB over loopback, so a slow machine does not turn the expected
    // error into the one for the time limit.
    request.timeLimit = 8s;

    const Outcome outcome = run(request);
    QVERIFY(!outcome.response);
    QCOMPARE(outcome.error, QStringLiteral("响应过大"));
    // Refusing the body is not enough: the connection has to be closed too, or the server would go
    // on sending.
    QVERIFY(QTest::qWaitFor([&] { return clientClosed; }, 5000));
    // Reaching 256 MiB would mean that the supply ran out and not that the client stopped it.
    QVERIFY2(written < 256 * MiB, qPrintable(QString::number(written)));
}

void TestExchange::exchangesAtOnceEachEndWithTheirOwnReply()
{
    // Several transfers in flight on the one multi handle at once: replies
    // that come late and in order reversed, one far larger than a read, and
    // a refused connection among them. Each ends with its own reply.
    ScriptedServer server;
    QVERIFY(server.isListening());
    const QByteArray large = QByteArray(512 * 1024, 'l') + "end";
    server.setHandler([&large](const RecordedRequest &request) {
        // The target carries the number of the request, "/2" for instance, so the reply fits the
        // request whatever the order of arrival.
        const int n = request.target.mid(1).toInt();
        Answer answer;
        // Requests 0 to 3 are answered after 160, 120, 80 and 40 ms.
        answer.delay = std::chrono::milliseconds(40 * (4 - n)); // the last sent is answered first
        answer.bytes =
            n == 2 ? chunked(large) : ScriptedServer::httpReply(200, "reply " + QByteArray::number(n));
        return answer;
    });
    QTcpServer closed;
    QVERIFY(closed.listen(QHostAddress::LocalHost));
    // Read before the close, as in connectionRefused(), so that the port is known but nobody
    // answers on it.
    const quint16 closedPort = closed.serverPort();
    closed.close();

    // Each task reports into a shared outcome of its own, so all four can be started before the
    // first one is waited for.
    QList<std::shared_ptr<quorvik::test::TaskOutcome<Response>>> outcomes;
    for (int n = 0; n < 4; ++n)
        outcomes.append(quorvik::test::track(get(requestFor(server.url(QStringLiteral("/%1").arg(n))))));
    const auto refused =
        quorvik::test::track(get(requestFor(QUrl(QStringLiteral("http://127.0.0.1:%1/").arg(closedPort)))));
    // The refused connection is part of the condition: its early failure must neither end the
    // other exchanges nor be lost among them.
    const auto allDone = [&] {
        return refused->done
            && std::all_of(outcomes.begin(), outcomes.end(), [](auto &o) { return o->done; });
    };
    QVERIFY(QTest::qWaitFor(allDone, 10000));

    QCOMPARE(refused->error.value_or(QString()), QStringLiteral("连接被拒绝"));
    for (int n = 0; n < 4; ++n) {
        // The error is checked first, since the lines below dereference the value, which is there
        // only on success.
        QVERIFY2(!outcomes[n]->error, qPrintable(outcomes[n]->error.value_or(QString())));
        QCOMPARE(outcomes[n]->value->status, 200);
        QCOMPARE(outcomes[n]->value->body, n == 2 ? large : "reply " + QByteArray::number(n));
    }
    // Four and not five: the refused request went to the closed port.
    QCOMPARE(server.requests().size(), 4);
}

void TestExchange::hostileReplyIsCutOff_data()
{
    QTest::addColumn<Answer::Action>("hostility");
    QTest::addColumn<ScriptedServer::Mode>("mode");
    QTest::newRow("endless trailers") << Answer::EndlessTrailers << ScriptedServer::Mode::Http;
    QTest::newRow("chunk-extension flood") << Answer::ChunkExtensionFlood << ScriptedServer::Mode::Http;
    QTest::newRow("endless empty gzip blocks") << Answer::EndlessEmptyGzip << ScriptedServer::Mode::Http;
    // The same flood inside TLS, where the bytes pass through decryption before the HTTP framing
    // is read; the bound must hold there too.
    QTest::newRow("chunk-extension flood, HTTPS")
        << Answer::ChunkExtensionFlood << ScriptedServer::Mode::Https;
}

// Framing without end and without a byte of body, as fast as the client
// reads: the exchange stops reading at its bound, long before its time limit,
// whether or not anything reached a callback.
void TestExchange::hostileReplyIsCutOff()
{
    QFETCH(Answer::Action, hostility);
    QFETCH(ScriptedServer::Mode, mode);

    ScriptedServer hostile(mode);
    QVERIFY(hostile.isListening());
    // The answer has no bytes of its own; the action alone decides what the server streams.
    hostile.setHandler([hostility](const RecordedRequest &) { return Answer{{}, 0ms, hostility}; });
    Request request = requestFor(hostile.url(withCanary(QStringLiteral("/login"))));
    if (mode == ScriptedServer::Mode::Https)
        request.extraCaCertificates = {hostile.certificate().toPem()};

    // Waited for with the event loop running throughout, so that the host
    // sends as fast as the client reads (QTest::qWaitFor sleeps between turns).
    const auto outcome = quorvik::test::track(get(request));
    QTRY_VERIFY_WITH_TIMEOUT(outcome->done, 10000);
    QVERIFY(!outcome->value);
    // The error must be the one for size. With only the time limit of 3 s to stop it, the exchange
    // would end as well, but with another text.
    QCOMPARE(outcome->error, QStringLiteral("响应过大"));
    // The server's stream ends only after the client has gone away, so this waits a little for the
    // close to arrive.
    QTRY_COMPARE(hostile.openStreams(), 0);
    // What went out is what was read, and what the sockets' buffers on both
    // sides still held when the client went away.
    QVERIFY2(hostile.streamedBytes() < 32 * MiB, qPrintable(QString::number(hostile.streamedBytes())));
}

// libcurl's verbose mode is on for every transfer, so that every byte
// received can be counted: its words, which hold the request and so the
// password, go to the exchange's own function alone, and no progress meter is
// drawn.
void TestExchange::nothingReachesStandardError()
{
    ScriptedServer server;
    QVERIFY(server.isListening());
    // Three replies for two exchanges: the first takes the redirect and "ok", the second gets the
    // empty one and fails. Both a success and a failure are thus watched for output.
    script(server, {redirect(302, "/next"), ScriptedServer::httpReply(200, "ok"), QByteArray()});
    QTemporaryFile captured;
    QVERIFY(captured.open());
    // Empties the buffer while it still belongs to the real standard error, so that earlier text
    // does not land in the file and fail the test.
    std::fflush(stderr);
    // Keeps the real standard error for later. The switch is made on the file descriptor itself,
    // so it also catches what C libraries write past Qt's message handling.
    const int standardError = ::dup(STDERR_FILENO);
    QVERIFY(standardError >= 0);
    ::dup2(captured.handle(), STDERR_FILENO);
    const Outcome answered = run(requestFor(server.url(withCanary(QStringLiteral("/login")))));
    const Outcome failed = run(requestFor(server.url(withCanary(QStringLiteral("/again")))));
    // Text still in the buffer has to reach the file before the descriptor is switched back, or it
    // would go unnoticed.
    std::fflush(stderr);
    ::dup2(standardError, STDERR_FILENO);
    ::close(standardError);

    // The checks wait until standard error is restored, because a failed one returns from the
    // function at once.
    QVERIFY2(answered.response, qPrintable(answered.error));
    QVERIFY(!failed.response);
    QCOMPARE(server.requests().size(), 3);
    // The duplicated descriptor shares its position with the file, so after any output reading
    // would start at the end and find nothing.
    captured.seek(0);
    const QByteArray written = captured.readAll();
    QVERIFY2(written.isEmpty(), written.constData());
}

// Runs the tests with a QCoreApplication, which gives the sockets and timers their event loop
// without needing a display.
QTEST_GUILESS_MAIN(TestExchange)
#include "tst_Exchange.moc"
