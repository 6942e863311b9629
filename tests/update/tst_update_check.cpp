#include "ScriptedServer.h"

#include "update/UpdateCheck.h"

#include <QElapsedTimer>
#include <QTest>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

namespace {

// The running program's version in this table: the rows are written against it.
const QString ownVersion = QStringLiteral("1.8.0");

std::optional<QString> check(const Endpoints &endpoints)
{
    bool done = false;
    std::optional<QString> message;
    [](Endpoints e, std::optional<QString> &out, bool &finished) -> QCoro::Task<void> {
        out = co_await fetchAndCompareVersion(std::move(e), ownVersion);
        finished = true;
    }(endpoints, message, done);
    if (!QTest::qWaitFor([&] { return done; }, 15000))
        qFatal("update check did not finish");
    return message;
}

const QString latest = QStringLiteral("当前已是最新版本");
const QString failed = QStringLiteral("检查更新失败，请检查网络连接");

} // namespace

class UpdateCheckTest : public QObject
{
    Q_OBJECT

    ScriptedServer m_server{ScriptedServer::Mode::Https};

    Endpoints endpoints(const QString &base = QStringLiteral("/releases/"))
    {
        Endpoints e{u"127.0.0.1:9"_qs, u"127.0.0.1:9"_qs, m_server.url(base), {m_server.certificate().toPem()}};
        return e;
    }

private Q_SLOTS:
    void initTestCase() { QVERIFY(m_server.isListening()); }

    void bodies_data()
    {
        QTest::addColumn<QByteArray>("body");
        QTest::addColumn<QString>("message");
        const QString newer = QStringLiteral("有新版本可用: %1,请到%2下载");
        const QString base = m_server.url(u"/releases/"_qs).toString();
        QTest::newRow("1.9.0 with blanks") << QByteArray(" 1.9.0\n") << newer.arg(u"1.9.0"_qs, base);
        QTest::newRow("1.8.0") << QByteArray("1.8.0") << latest;
        QTest::newRow("1.8") << QByteArray("1.8") << latest;
        QTest::newRow("1.8.0-beta.2") << QByteArray("1.8.0-beta.2") << latest;
        QTest::newRow("1.8.0+7") << QByteArray("1.8.0+7") << latest;
        QTest::newRow("older") << QByteArray("1.7.99") << latest;
        QTest::newRow("1.10.0") << QByteArray("1.10.0") << newer.arg(u"1.10.0"_qs, base);
        QTest::newRow("2") << QByteArray("2") << newer.arg(u"2"_qs, base);
        QTest::newRow("1.8.1") << QByteArray("1.8.1") << newer.arg(u"1.8.1"_qs, base);
        QTest::newRow("1.9.0.1 as fetched") << QByteArray("1.9.0.1") << newer.arg(u"1.9.0.1"_qs, base);
        QTest::newRow("empty") << QByteArray("") << failed;
        QTest::newRow("leading v") << QByteArray("v1.9") << failed;
        QTest::newRow("trailing word") << QByteArray("1.9 beta") << failed;
        QTest::newRow("two dots") << QByteArray("1..9") << failed;
    }
    void bodies()
    {
        QFETCH(QByteArray, body);
        QFETCH(QString, message);
        m_server.setHandler([body](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(200, body, {{"Content-Type", "text/plain"}})};
        });
        const qsizetype before = m_server.requests().size();
        QCOMPARE(check(endpoints()), std::optional<QString>(message));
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
        m_server.setHandler([status](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(status, "2.0.0")};
        });
        QCOMPARE(check(endpoints()), std::nullopt);
    }

    void serverThatNeverAnswers()
    {
        m_server.setHandler([](const RecordedRequest &) { return Answer{{}, 0ms, Answer::Hang}; });
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(check(endpoints()), std::optional<QString>(failed));
        QVERIFY(clock.elapsed() >= 4900);
        QVERIFY(clock.elapsed() < 6500);
    }

    void untrustedCertificate()
    {
        m_server.setHandler([](const RecordedRequest &) { return Answer{ScriptedServer::httpReply(200, "2.0.0")}; });
        Endpoints e = endpoints();
        e.extraUpdateCaCertificates.clear();
        QCOMPARE(check(e), std::optional<QString>(failed));
    }

    void redirectToPlainHttpFails()
    {
        ScriptedServer plain;
        QVERIFY(plain.isListening());
        plain.setHandler([](const RecordedRequest &) { return Answer{ScriptedServer::httpReply(200, "2.0.0")}; });
        const QByteArray location = plain.url(u"/releases/version.txt"_qs).toEncoded();
        m_server.setHandler([location](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(302, "", {{"Location", location}})};
        });
        QCOMPARE(check(endpoints()), std::optional<QString>(failed));
        QCOMPARE(plain.requests().size(), 0);
    }

    void invalidUtf8UnderUtf8Charset()
    {
        m_server.setHandler([](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(200, "1.9.0\xFF", {{"Content-Type", "text/plain; charset=utf-8"}})};
        });
        QCOMPARE(check(endpoints()), std::optional<QString>(failed));
    }
};

QTEST_GUILESS_MAIN(UpdateCheckTest)
#include "tst_update_check.moc"
