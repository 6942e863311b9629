/*
 * Runs the update check against a scripted HTTPS server and compares the text it hands back. Tests
 * first set the server's handler, then await the check and look at the result: an announcement of
 * a newer version, the up-to-date message, the failure message, or nothing at all. One server
 * object is shared by the tests and table rows, so its request log can't be assumed empty when a
 * row starts.
 */
#include "Await.h"
#include "LoopbackEndpoints.h"
#include "ScriptedServer.h"

#include "update/UpdateCheck.h"
#include "update/VersionNumber.h"

#include <quorvik/BuildConstants.h>

#include <QElapsedTimer>
#include <QTest>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

namespace {

// The rows are written against the version being built.
const QString ownVersion = QString::fromLatin1(build::version);

QString versionText(qint64 major, qint64 minor, qint64 patch)
{
    return u"%1.%2.%3"_qs.arg(major).arg(minor).arg(patch);
}

// These say "already the latest version" and "update check failed, please check the network
// connection". Tests compare whole messages, so any change of wording in the check must be
// repeated here.
const QString latest = QStringLiteral("当前已是最新版本");
const QString failed = QStringLiteral("检查更新失败，请检查网络连接");

} // namespace

class UpdateCheckTest : public QObject
{
    Q_OBJECT

    ScriptedServer m_server{ScriptedServer::Mode::Https};

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY(m_server.isListening());
        // The table below dereferences the parsed version unchecked. Qt Test skips the other tests
        // when initTestCase fails, which makes that safe to rely on.
        QVERIFY2(parseVersion(ownVersion), build::version);
    }

    void bodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        const VersionNumber own = *parseVersion(ownVersion);
        const qint64 major = own.major, minor = own.minor, patch = own.patch;
        // Lowers the last part that is above zero: 1.8.3 gives 1.8.2, 1.8.0 gives 1.7.99 and 2.0.0
        // gives 1.99.99.
        const QString older = patch > 0 ? versionText(major, minor, patch - 1)
            : minor > 0                 ? versionText(major, minor - 1, 99)
                                        : versionText(major - 1, 99, 99);
        // Ten to the number of digits of the minor number: newer, but smaller as text.
        qint64 longerMinor = 1;
        // Minor 8 gives 10 and minor 12 gives 100. For minor 0 the loop does not run and 1
        // remains, which is still newer.
        for (qint64 rest = minor; rest > 0; rest /= 10)
            longerMinor *= 10;
        const QString newerMinor = versionText(major, minor + 1, 0);
        // Says that version %1 is available and can be downloaded from %2. The two-argument arg()
        // fills both places in one pass, so a percent sign in the first value can't be taken for a
        // place marker.
        const QString newer = QStringLiteral("有新版本可用: %1,请到%2下载");
        const QString base = m_server.url(u"/releases/"_qs).toString();
        auto row = [](const char *name, const QString &body, const QString &message) {
            QTest::newRow(name) << body.toUtf8() << message;
        };
        // The parser itself rejects blanks, so the check has to trim the body first; the message
        // shows the trimmed text.
        row("newer minor with blanks", u' ' + newerMinor + u'\n', newer.arg(newerMinor, base));
        row("own version", ownVersion, latest);
        // The missing patch counts as 0: for own version 1.8.3, "1.8" means 1.8.0, which is not
        // newer.
        row("own version without patch", u"%1.%2"_qs.arg(major).arg(minor), latest);
        row("own pre-release", ownVersion + u"-beta.2"_qs, latest);
        row("own version with build", ownVersion + u"+7"_qs, latest);
        row("older", older, latest);
        const QString moreDigits = versionText(major, longerMinor, 0);
        row("minor with more digits", moreDigits, newer.arg(moreDigits, base));
        const QString nextMajor = QString::number(major + 1);
        row("next major alone", nextMajor, newer.arg(nextMajor, base));
        const QString nextPatch = versionText(major, minor, patch + 1);
        row("next patch", nextPatch, newer.arg(nextPatch, base));
        // The fourth piece plays no part in the comparison but must survive in the message, so the
        // fetched text is shown, not one rebuilt from the three numbers.
        const QString fourPieces = newerMinor + u".1"_qs;
        row("four pieces shown as fetched", fourPieces, newer.arg(fourPieces, base));
        // From here on the body is no version. Despite status 200 the user gets the failure
        // message, not silence.
        row("empty", QString(), failed);
        row("leading v", u'v' + newerMinor, failed);
        row("trailing word", newerMinor + u" beta"_qs, failed);
        row("two dots", u"%1..%2"_qs.arg(major).arg(minor + 1), failed);
    }
    void bodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        // The body is captured by value because the server, and with it the handler, outlives this
        // function's locals.
        m_server.setHandler([body](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(200, body, {{"Content-Type", "text/plain"}})};
        });
        // Earlier rows have left requests in the log, so only the growth counts: one check must
        // make exactly one request.
        const qsizetype before = m_server.requests().size();
        const auto shown = await(fetchAndCompareVersion(updateEndpoints(m_server), ownVersion));
        // There are two layers: the outer value says whether await got a result, the inner
        // optional is the check's own answer.
        QVERIFY(shown);
        QCOMPARE(*shown, std::optional<QString>(message));
        QCOMPARE(m_server.requests().size(), before + 1);
        QCOMPARE(m_server.requests().last().target, QByteArray("/releases/version.txt"));
    }

    void otherStatusesAreSilent_data()
    {
        QTest::addColumn<int>("status");
        QTest::newRow("404") << 404;
        QTest::newRow("500") << 500;
    }
    void otherStatusesAreSilent()
    {
        QFETCH(int, status);
        // The body is a high version number, so a check that ignored the status would announce it
        // and fail the test.
        m_server.setHandler([status](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(status, "99.0.0")};
        });
        const auto shown = await(fetchAndCompareVersion(updateEndpoints(m_server), ownVersion));
        QVERIFY(shown);
        QCOMPARE(*shown, std::nullopt);
    }

    // A newer version that comes only after the time limit is never seen:
    // the check has given up by then.
    void answerAfterTheTimeLimit()
    {
        m_server.setHandler([](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(200, "99.0.0"), updateCheckTimeLimit + 1500ms};
        });
        QElapsedTimer clock;
        clock.start();
        // The wait must outlast the check's own time limit, or await would end before the failure
        // message arrives.
        const auto shown = await(fetchAndCompareVersion(updateEndpoints(m_server), ownVersion), 30000);
        QVERIFY(shown);
        QCOMPARE(*shown, std::optional<QString>(failed));
        // Shows that the failure came from waiting, not from an immediate error. The 100 leaves
        // room for a timer that fires slightly early. elapsed() is in milliseconds, so the limit's
        // count() must be too.
        QVERIFY(clock.elapsed() >= updateCheckTimeLimit.count() - 100);
    }

    void untrustedCertificate()
    {
        m_server.setHandler(
            [](const RecordedRequest &) { return Answer{ScriptedServer::httpReply(200, "99.0.0")}; });
        Endpoints e = updateEndpoints(m_server);
        // Without the extra certificates the client has no ground to accept the server's, so the
        // connection fails before the valid answer counts. Only this local copy of the endpoints
        // is changed.
        e.extraUpdateCaCertificates.clear();
        const auto shown = await(fetchAndCompareVersion(e, ownVersion));
        QVERIFY(shown);
        QCOMPARE(*shown, std::optional<QString>(failed));
    }

    void redirectToPlainHttpFails()
    {
        // A second server, local to this test, so its log starts empty. It would offer a readable
        // version if the redirect were followed.
        ScriptedServer plain;
        QVERIFY(plain.isListening());
        plain.setHandler(
            [](const RecordedRequest &) { return Answer{ScriptedServer::httpReply(200, "2.0.0")}; });
        const QByteArray location = plain.url(u"/releases/version.txt"_qs).toEncoded();
        m_server.setHandler([location](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(302, "", {{"Location", location}})};
        });
        const auto shown = await(fetchAndCompareVersion(updateEndpoints(m_server), ownVersion));
        QVERIFY(shown);
        QCOMPARE(*shown, std::optional<QString>(failed));
        // The message alone would not show whether the plain address was contacted; the empty log
        // does.
        QCOMPARE(plain.requests().size(), 0);
    }

    void invalidUtf8UnderUtf8Charset()
    {
        m_server.setHandler([](const RecordedRequest &) {
            // The byte FF never occurs in valid UTF-8. A check that merely dropped it would read
            // 99.0.0 and announce an update. The escape has to end the literal, since a hex digit
            // after it would become part of it.
            return Answer{ScriptedServer::httpReply(200, "99.0.0\xFF",
                                                    {{"Content-Type", "text/plain; charset=utf-8"}})};
        });
        const auto shown = await(fetchAndCompareVersion(updateEndpoints(m_server), ownVersion));
        QVERIFY(shown);
        QCOMPARE(*shown, std::optional<QString>(failed));
    }
};

// Provides a main() with a QCoreApplication, enough for network and timer events without a
// display. The .moc include is needed because the Q_OBJECT class is defined in a source file.
QTEST_GUILESS_MAIN(UpdateCheckTest)
#include "tst_update_check.moc"
