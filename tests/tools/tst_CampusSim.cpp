/*
 * Drives the campus simulator as a child process over real sockets and checks what a client would
 * see: captive redirects, login replies, dropped sessions, the version over TLS, the log and the
 * seeded faults. One simulator serves most tests, and init() ends its session before each of them.
 * Its counters run on across tests, so a test reads a counter first and compares the difference.
 * Tests that need other options start processes of their own.
 */
#include "CampusSimProcess.h"

#include <QElapsedTimer>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslConfiguration>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QTest>

using namespace Qt::StringLiterals;

namespace {

// Recognisable pieces of the account's password: no log line may hold them.
const QString Password = u"Kanarie&Geheim+42 \u00FC%"_s;
// The space has to travel as %20. The row "wrong user" sends only the part before it.
const QString User = u"s2024 li"_s;

// Encodes the UTF-8 bytes of everything but letters, digits and "-._~", so "+42 ü%" becomes
// "%2B42%20%C3%BC%25".
QByteArray encoded(const QString &value)
{
    return QUrl::toPercentEncoding(value);
}

// Inserts both values exactly as given, so callers encode them first, or leave them broken on
// purpose. Field order and fixed values are those the simulator accepts; refusedLogins_data()
// spoils them one at a time.
QByteArray loginQuery(const QByteArray &user, const QByteArray &password)
{
    return "callback=bv1003&DDDDD=" + user + "&upass=" + password
        + "&0MKKey=480917&R1=0&R3=0&R6=0&para=00&v6ip=&v=3196";
}

// What a request brought back. A status of 0 means that no HTTP status was received; rawLogin()
// fills in only status and body.
struct Fetched
{
    QNetworkReply::NetworkError error = QNetworkReply::NoError;
    int status = 0;
    QByteArray body;
    QByteArray contentType;
    QByteArray location;
};

} // namespace

class CampusSimTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase();
    void init();

    void loginThenProbeServesText();
    void refusedLogins_data();
    void refusedLogins();
    void dropsEndTheSession_data();
    void dropsEndTheSession();
    void dropsOnItsOwnPeriod();
    void versionOverTrustedTlsOnly();
    void passwordNeverReachesTheLog();
    void nonLoopbackBindIsRefused_data();
    void nonLoopbackBindIsRefused();
    void chaosIsSeededAndThrowsEveryFault();

private:
    Fetched get(const QUrl &url, const QList<QSslCertificate> &trusted = {});
    Fetched login(const QByteArray &query)
    {
        return get(QUrl::fromEncoded(m_sim.gateway.toLatin1() + "/brevalt/login?" + query, QUrl::StrictMode));
    }
    Fetched probe() { return get(QUrl(m_sim.probe + u"/connecttest.txt"_s)); }
    Fetched rawLogin(const QByteArray &query);
    QJsonObject state(quorvik::test::CampusSimProcess &sim);

    // Receives the certificate the simulator writes. Declared before m_sim, so it is destroyed
    // after it.
    QTemporaryDir m_dir;
    QString m_certPath;
    quorvik::test::CampusSimProcess m_sim;
};

// Blocks in an event loop for up to 10 s. The manager is new for each call, so no connection,
// cookie or TLS session carries over from an earlier request.
Fetched CampusSimTest::get(const QUrl &url, const QList<QSslCertificate> &trusted)
{
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    QNetworkRequest request(url);
    // Redirects are results here: followed automatically, the 302 and its Location would be lost
    // to the tests.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    if (!trusted.isEmpty()) {
        QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
        // Replaces the list of authorities instead of adding to it, so only the given certificates
        // can vouch for the server.
        tls.setCaCertificates(trusted);
        request.setSslConfiguration(tls);
    }
    QNetworkReply *reply = manager.get(request);
    QSignalSpy finished(reply, &QNetworkReply::finished);
    Fetched result;
    // On a timeout the reply is still owned by the manager, which deletes it on return.
    if (!finished.wait(10000)) {
        result.error = QNetworkReply::TimeoutError;
        return result;
    }
    result.error = reply->error();
    result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    result.body = reply->readAll();
    result.contentType = reply->rawHeader("Content-Type");
    result.location = reply->rawHeader("Location");
    delete reply;
    return result;
}

// For request targets that QUrl refuses to send as they are.
Fetched CampusSimTest::rawLogin(const QByteArray &query)
{
    QTcpSocket socket;
    const QUrl gateway(m_sim.gateway);
    socket.connectToHost(gateway.host(), quint16(gateway.port()));
    Fetched result;
    if (!socket.waitForConnected(5000))
        return result;
    socket.write("GET /brevalt/login?" + query + " HTTP/1.1\r\nHost: " + gateway.authority().toLatin1()
                 + "\r\nConnection: close\r\n\r\n");
    QByteArray raw;
    // Reads until the server closes, as "Connection: close" asks it to, or until nothing comes for
    // 5 s. The read after the loop takes what arrived together with the close.
    while (socket.state() == QAbstractSocket::ConnectedState && socket.waitForReadyRead(5000))
        raw += socket.readAll();
    raw += socket.readAll();
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    if (!raw.startsWith("HTTP/1.1 ") || headEnd < 0)
        return result;
    // In "HTTP/1.1 200 OK" the status starts at offset 9, after "HTTP/1.1 ", and is three digits
    // long.
    result.status = raw.mid(9, 3).toInt();
    result.body = raw.sliced(headEnd + 4);
    return result;
}

// A body that is not a JSON object gives an empty one, whose values read as false and 0.
QJsonObject CampusSimTest::state(quorvik::test::CampusSimProcess &sim)
{
    return QJsonDocument::fromJson(get(QUrl(sim.gateway + u"/control/state"_s)).body).object();
}

// Runs once, before all tests. The certificate path and the version given here are what
// versionOverTrustedTlsOnly() relies on.
void CampusSimTest::initTestCase()
{
    QVERIFY(m_dir.isValid());
    m_certPath = m_dir.filePath(u"update.pem"_s);
    QVERIFY(m_sim.start({u"--user"_s, User, u"--password"_s, Password, u"--latest-version"_s, u"2.0.1-rc.1"_s,
                         u"--cert-out"_s, m_certPath}));
}

// Qt Test calls this before every test function and again for every data row. A session left from
// an earlier row would turn the expected 302 of a probe into a 200.
void CampusSimTest::init()
{
    get(QUrl(m_sim.gateway + u"/control/drop"_s));
    QCOMPARE(state(m_sim).value(u"loggedIn"_s).toBool(), false);
}

// The order matters: the probe has to be captured before the login, so that its later 200 can only
// come from that login.
void CampusSimTest::loginThenProbeServesText()
{
    const Fetched captured = probe();
    QCOMPARE(captured.status, 302);
    QCOMPARE(captured.location, m_sim.gateway.toLatin1() + '/');
    const Fetched portal = get(QUrl::fromEncoded(captured.location));
    QCOMPARE(portal.status, 200);
    QVERIFY(portal.contentType.startsWith("text/html"));
    QVERIFY(portal.body.contains("<form"));

    const qint64 okBefore = state(m_sim).value(u"loginsOk"_s).toInteger();
    const Fetched reply = login(loginQuery(encoded(User), encoded(Password)));
    QCOMPARE(reply.status, 200);
    // The reply is a script call: the JSON object stands wrapped in the callback's name.
    QVERIFY2(reply.body.startsWith("bv1003({") && reply.body.endsWith("})"), reply.body);
    QVERIFY2(reply.body.contains("\"result\":1"), reply.body);

    const Fetched online = probe();
    QCOMPARE(online.status, 200);
    QCOMPARE(online.body, "Microsoft Connect Test");
    QCOMPARE(online.contentType, "text/plain");
    const QJsonObject after = state(m_sim);
    QCOMPARE(after.value(u"loggedIn"_s).toBool(), true);
    QCOMPARE(after.value(u"loginsOk"_s).toInteger(), okBefore + 1);
}

// Each row departs from the accepted query in one respect. The copies in QByteArray(right) are
// needed because replace() changes its object in place.
void CampusSimTest::refusedLogins_data()
{
    QTest::addColumn<QByteArray>("query");
    const QByteArray user = encoded(User);
    const QByteArray password = encoded(Password);
    const QByteArray right = loginQuery(user, password);

    QTest::newRow("wrong password") << loginQuery(user, encoded(u"Geheim-falsch"_s));
    QTest::newRow("wrong user") << loginQuery(encoded(u"s2024"_s), password);
    QTest::newRow("empty password") << loginQuery(user, {});
    // The bare "&" ends the password at "Kanarie" and makes "Geheim+42" a parameter of its own.
    QTest::newRow("password unencoded") << loginQuery(user, "Kanarie&Geheim+42");
    // Only the plus is left bare. Read as a space it gives "Geheim 42" where "Geheim+42" is right.
    QTest::newRow("plus for space is a space") << loginQuery(user, QByteArray(password).replace("%2B", "+"));
    QTest::newRow("user not UTF-8") << loginQuery("%FF", password);
    QTest::newRow("missing v") << QByteArray(right).replace("&v=3196", "");
    QTest::newRow("missing callback") << QByteArray(right).replace("callback=bv1003&", "");
    QTest::newRow("empty v6ip left out") << QByteArray(right).replace("&v6ip=", "");
    // Written out by hand, since loginQuery() fixes the order: the same names and values in
    // another order are refused as well.
    QTest::newRow("account swapped") << "callback=bv1003&upass=" + password + "&DDDDD=" + user
            + "&0MKKey=480917&R1=0&R3=0&R6=0&para=00&v6ip=&v=3196";
    QTest::newRow("wrong key") << QByteArray(right).replace("0MKKey=480917", "0MKKey=480918");
    QTest::newRow("wrong callback") << QByteArray(right).replace("bv1003", "bv1004");
    QTest::newRow("v6ip with value") << QByteArray(right).replace("v6ip=", "v6ip=::1");
    QTest::newRow("extra parameter") << right + "&x=1";
    QTest::newRow("name in other case") << QByteArray(right).replace("DDDDD=", "ddddd=");
    QTest::newRow("no query") << QByteArray();
    // Sent over a raw socket: QUrl would not send these as written.
    QTest::newRow("raw: bad escape") << loginQuery(user, "Geheim%G1");
    // "&0MKKey" follows directly, so the escape has one digit where two are needed.
    QTest::newRow("raw: cut escape") << loginQuery(user, "Geheim%4");
}

// A refusal is still an HTTP 200; only "result" in the body tells it from a success. Each must
// count as exactly one failed login and leave the probe captured.
void CampusSimTest::refusedLogins()
{
    QFETCH(QByteArray, query);
    const qint64 failedBefore = state(m_sim).value(u"loginsFailed"_s).toInteger();

    const Fetched reply =
        QByteArray(QTest::currentDataTag()).startsWith("raw:") ? rawLogin(query) : login(query);
    QCOMPARE(reply.status, 200);
    // The wrapper is bv1003 even for the rows whose query lacks the callback or names another one.
    QVERIFY2(reply.body.startsWith("bv1003({") && reply.body.endsWith("})"), reply.body);
    QVERIFY2(reply.body.contains("\"result\":0"), reply.body);
    QVERIFY2(!reply.body.contains("\"result\":1"), reply.body);
    QVERIFY(reply.body.contains("\"msg\":"));

    const QJsonObject after = state(m_sim);
    QCOMPARE(after.value(u"loggedIn"_s).toBool(), false);
    QCOMPARE(after.value(u"loginsFailed"_s).toInteger(), failedBefore + 1);
    QCOMPARE(probe().status, 302);
}

void CampusSimTest::dropsEndTheSession_data()
{
    QTest::addColumn<bool>("throughStdin");
    QTest::newRow("control endpoint") << false;
    QTest::newRow("standard input") << true;
}

void CampusSimTest::dropsEndTheSession()
{
    QFETCH(bool, throughStdin);
    QVERIFY(login(loginQuery(encoded(User), encoded(Password))).body.contains("\"result\":1"));
    QCOMPARE(probe().status, 200);
    const qint64 dropsBefore = state(m_sim).value(u"drops"_s).toInteger();

    if (throughStdin)
        m_sim.process.write("drop\n");
    else
        QCOMPARE(get(QUrl(m_sim.gateway + u"/control/drop"_s)).status, 200);

    // Polled, because a line on standard input gets no answer and may be handled after the next
    // HTTP request. Every try fetches the state anew.
    QTRY_COMPARE(state(m_sim).value(u"drops"_s).toInteger(), dropsBefore + 1);
    QCOMPARE(state(m_sim).value(u"loggedIn"_s).toBool(), false);
    const Fetched captured = probe();
    QCOMPARE(captured.status, 302);
    QCOMPARE(captured.location, m_sim.gateway.toLatin1() + '/');
}

// Uses its own process, since --drop-every would end the shared session in the middle of other
// tests. "u" and "p" need no encoding.
void CampusSimTest::dropsOnItsOwnPeriod()
{
    quorvik::test::CampusSimProcess sim;
    QVERIFY(sim.start({u"--user"_s, u"u"_s, u"--password"_s, u"p"_s, u"--drop-every"_s, u"1"_s}));
    const Fetched reply = get(QUrl::fromEncoded(
        sim.gateway.toLatin1() + "/brevalt/login?" + loginQuery("u", "p"), QUrl::StrictMode));
    QVERIFY(reply.body.contains("\"result\":1"));
    QTRY_COMPARE_WITH_TIMEOUT(state(sim).value(u"drops"_s).toInteger(), 1, 5000);
    QCOMPARE(state(sim).value(u"loggedIn"_s).toBool(), false);
}

void CampusSimTest::versionOverTrustedTlsOnly()
{
    const QList<QSslCertificate> certificate = QSslCertificate::fromPath(m_certPath);
    // Must hold before the fetch: with an empty list get() would keep the default authorities, and
    // the trust in this certificate would go untested.
    QCOMPARE(certificate.size(), 1);

    const Fetched trusted = get(QUrl(m_sim.update + u"version.txt"_s), certificate);
    QCOMPARE(trusted.error, QNetworkReply::NoError);
    QCOMPARE(trusted.status, 200);
    QCOMPARE(trusted.body.trimmed(), "2.0.1-rc.1");

    const Fetched untrusted = get(QUrl(m_sim.update + u"version.txt"_s));
    QCOMPARE(untrusted.error, QNetworkReply::SslHandshakeFailedError);
}

// Sends the password right, unencoded, wrong and with a second upass, so that accepted and refused
// requests both pass through the log.
void CampusSimTest::passwordNeverReachesTheLog()
{
    QVERIFY(login(loginQuery(encoded(User), encoded(Password))).body.contains("\"result\":1"));
    login(loginQuery(encoded(User), "Kanarie&Geheim+42"));
    login(loginQuery(encoded(User), encoded(u"Geheim-falsch"_s)));
    login(loginQuery(encoded(User), encoded(Password)) + "&upass=Geheim");
    // The last request's line shows that the log has caught up.
    login("marker-of-the-last-request");
    QTRY_VERIFY(m_sim.errors.contains("marker-of-the-last-request"));

    // Shows first that logins were logged and masked; without that, the missing secrets below
    // would prove nothing.
    QVERIFY(m_sim.errors.contains("upass=***"));
    QVERIFY(m_sim.errors.contains("login ok"));
    // The words are searched one by one because they survive encoding: "Kanarie" is found in
    // "Kanarie&Geheim" as well as in "Kanarie%26Geheim".
    for (const QByteArray &secret : {QByteArray("Kanarie"), QByteArray("Geheim"), encoded(Password)})
        QVERIFY2(!m_sim.errors.contains(secret), secret);
}

void CampusSimTest::nonLoopbackBindIsRefused_data()
{
    QTest::addColumn<QString>("address");
    QTest::newRow("any IPv4") << u"0.0.0.0"_s;
    QTest::newRow("any IPv6") << u"::"_s;
    QTest::newRow("documentation range") << u"192.0.2.1"_s;
    // Refused although the name commonly stands for loopback: the option has to be a literal
    // address.
    QTest::newRow("host name") << u"localhost"_s;
}

// Starts a plain ChildProcess because this run is expected to end with exit code 2, without ever
// reporting that it is ready.
void CampusSimTest::nonLoopbackBindIsRefused()
{
    QFETCH(QString, address);
    quorvik::test::ChildProcess sim;
    sim.start(QStringLiteral(QUORVIK_CAMPUS_SIM_PATH), {u"--bind"_s, address});
    QCOMPARE(sim.waitForExit(10000), 2);
    QVERIFY(!sim.output.contains("ready"));
    QVERIFY(sim.errors.contains("only loopback"));
}

namespace {

// What came back for one raw probe request: its shape, not its bytes.
QString replyClass(QTcpSocket &socket)
{
    QByteArray raw;
    QElapsedTimer clock;
    clock.start();
    // Under the program's 1 s limit; a reply still missing then is a late one.
    while (clock.elapsed() < 900 && socket.state() == QAbstractSocket::ConnectedState) {
        // Waits in slices of 50 ms, so that the 900 ms limit is looked at even while nothing
        // arrives.
        socket.waitForReadyRead(50);
        raw += socket.readAll();
    }
    raw += socket.readAll();
    // Without a single byte, the connection decides: still open means the answer is late, closed
    // means it was cut off.
    if (raw.isEmpty())
        return socket.state() == QAbstractSocket::ConnectedState ? u"late"_s : u"reset"_s;
    if (!raw.startsWith("HTTP/1.1 "))
        return u"garbage"_s;
    const qsizetype headEnd = raw.indexOf("\r\n\r\n");
    // If the head never ended, headEnd is -1 and the head is taken as empty, leaving the status
    // alone as the shape.
    const QByteArray head = raw.first(std::max<qsizetype>(headEnd, 0));
    QString shape = QString::fromLatin1(raw.mid(9, 3));
    for (const QByteArray &line : head.split('\n')) {
        if (line.startsWith("Content-Type:") || line.startsWith("Location:"))
            shape += u' ' + QString::fromLatin1(line.trimmed());
    }
    // The 4 is the length of the blank line's "\r\n\r\n". A body of exactly 1048576 bytes does not
    // count as beyond 1 MiB. C3 opens a two-byte UTF-8 character that 28 cannot complete.
    const qsizetype body = raw.size() - headEnd - 4;
    if (body > 1024 * 1024)
        shape += u" body beyond 1 MiB"_s;
    else if (raw.endsWith("\xC3\x28"))
        shape += u" invalid UTF-8"_s;
    return shape;
}

} // namespace

// Sends the same 100 probes to three simulators, two with seed 11 and one with seed 12, and
// compares the sequences of reply shapes.
void CampusSimTest::chaosIsSeededAndThrowsEveryFault()
{
    quorvik::test::CampusSimProcess first, second, other;
    QVERIFY(first.start({u"--chaos"_s, u"11"_s}));
    QVERIFY(second.start({u"--chaos"_s, u"11"_s}));
    QVERIFY(other.start({u"--chaos"_s, u"12"_s}));
    quorvik::test::CampusSimProcess *sims[] = {&first, &second, &other};

    QStringList seen[3];
    for (int i = 0; i < 100; ++i) {
        // New sockets in every round, so a reset or late reply cannot spill into the next request.
        QTcpSocket sockets[3];
        for (int s = 0; s < 3; ++s) {
            const QUrl probe(sims[s]->probe);
            sockets[s].connectToHost(probe.host(), quint16(probe.port()));
            QVERIFY(sockets[s].waitForConnected(5000));
            sockets[s].write("GET /connecttest.txt HTTP/1.1\r\nHost: " + probe.authority().toLatin1()
                             + "\r\n\r\n");
        }
        // Each process has its own gateway address; without the placeholder the Location lines of
        // equal faults would differ.
        for (int s = 0; s < 3; ++s)
            seen[s] << replyClass(sockets[s]).replace(sims[s]->gateway, u"GATEWAY"_s);
    }
    QCOMPARE(seen[0], seen[1]); // the same seed, the same faults in the same order
    QVERIFY(seen[0] != seen[2]);

    for (const QString &shape :
         {u"late"_s, u"reset"_s, u"garbage"_s, u"302 Content-Type: text/html Location: GATEWAY/"_s,
          u"302 Content-Type: text/html Location: /chaos/loop-a"_s,
          u"302 Content-Type: text/html Location: /chaos/hop/1"_s,
          u"200 Content-Type: text/plain body beyond 1 MiB"_s,
          u"200 Content-Type: text/plain; charset=utf-8 invalid UTF-8"_s, u"200 Content-Type: text/plain;"_s})
        QVERIFY2(seen[0].contains(shape), qPrintable(shape + u" never seen in: "_s + seen[0].join(u" | ")));
    // The simulator's own count for each fault; a failure prints the name of the one that never
    // came.
    const QJsonObject faults = state(first).value(u"chaos"_s).toObject();
    for (auto it = faults.begin(); it != faults.end(); ++it)
        QVERIFY2(it.value().toInteger() > 0, qPrintable(it.key()));

    // The redirect targets go on for ever, or past any client's limit.
    QCOMPARE(get(QUrl(first.probe + u"/chaos/loop-a"_s)).location, "/chaos/loop-b");
    QCOMPARE(get(QUrl(first.probe + u"/chaos/loop-b"_s)).location, "/chaos/loop-a");
    // Every hop leads to the next number, so a client that only remembers visited addresses would
    // never stop.
    QCOMPARE(get(QUrl(first.gateway + u"/chaos/hop/7"_s)).location, "/chaos/hop/8");
}

QTEST_GUILESS_MAIN(CampusSimTest)
#include "tst_CampusSim.moc"
