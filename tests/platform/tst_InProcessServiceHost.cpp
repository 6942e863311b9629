#include "base/Error.h"
#include "InProcessServiceHost.h"
#include "platform/MessageLine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

using namespace quorvik;

class TestInProcessServiceHost : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void recordsPostsInOrderWithTheirKeyOrder()
    {
        InProcessServiceHost host;
        host.post(QStringLiteral("updateCounters"),
                  {{QStringLiteral("normal"), 1},
                   {QStringLiteral("fail"), 0},
                   {QStringLiteral("status"), QStringLiteral("网络正常")}});
        host.post(QStringLiteral("updateCounters"),
                  {{QStringLiteral("status"), QStringLiteral("服务已停止")}});
        host.stopService(ServiceStop::Requested);
        host.stopService(ServiceStop::Failed);

        QCOMPARE(host.postedMessages().size(), 2);
        const MessageArgs expected{{QStringLiteral("normal"), 1},
                                   {QStringLiteral("fail"), 0},
                                   {QStringLiteral("status"), QStringLiteral("网络正常")}};
        QCOMPARE(host.postedMessages()[0].method, QStringLiteral("updateCounters"));
        QCOMPARE(host.postedMessages()[0].args, expected);
        QCOMPARE(host.postedMessages()[1].args.size(), 1);
        QCOMPARE(host.stopRequests(), (QList<ServiceStop>{ServiceStop::Requested, ServiceStop::Failed}));
    }

    void injectedFailuresThrowAndRecordNothing()
    {
        InProcessServiceHost host;
        host.setPostFailure([](const ServiceMessage &m) { return m.args.size() == 2; },
                            QStringLiteral("controller gone"));
        host.post(QStringLiteral("a"), {{QStringLiteral("k"), 1}});
        try {
            host.post(QStringLiteral("b"), {{QStringLiteral("k"), 1}, {QStringLiteral("l"), 2}});
            QFAIL("post did not throw");
        } catch (const Error &error) {
            QCOMPARE(error.description(), QStringLiteral("controller gone"));
        }
        QCOMPARE(host.postedMessages().size(), 1);
        QCOMPARE(host.postedMessages()[0].method, QStringLiteral("a"));

        host.setSubscribeFailure(QStringLiteral("no subscriptions"));
        bool called = false;
        QVERIFY_THROWS_EXCEPTION(
            Error,
            host.subscribe(QStringLiteral("stopService"), [&](const QJsonObject &) { called = true; }, {}));
        host.setSubscribeFailure(std::nullopt);
        host.deliver(QStringLiteral("stopService"));
        QVERIFY(!called);
    }

    void deliveryFollowsTheMessageRule_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<QJsonValue>("args");
        QTest::addColumn<int>("dataCalls");
        QTest::addColumn<int>("errorCalls");
        const QString stop = QStringLiteral("stopService");
        const QString other = QStringLiteral("somethingElse");
        QTest::newRow("args object") << stop << QJsonValue(QJsonObject{{QStringLiteral("a"), 1}}) << 1 << 0;
        QTest::newRow("args empty object") << stop << QJsonValue(QJsonObject{}) << 1 << 0;
        QTest::newRow("args null") << stop << QJsonValue(QJsonValue::Null) << 1 << 0;
        QTest::newRow("args missing") << stop << QJsonValue(QJsonValue::Undefined) << 1 << 0;
        QTest::newRow("args a string") << stop << QJsonValue(QStringLiteral("x")) << 0 << 1;
        QTest::newRow("args a number") << stop << QJsonValue(5) << 0 << 1;
        QTest::newRow("args an array") << stop << QJsonValue(QJsonArray{1}) << 0 << 1;
        QTest::newRow("args false") << stop << QJsonValue(false) << 0 << 1;
        QTest::newRow("other name, object") << other << QJsonValue(QJsonObject{}) << 0 << 0;
        QTest::newRow("other name, string") << other << QJsonValue(QStringLiteral("x")) << 0 << 0;
        QTest::newRow("name in other case") << QStringLiteral("stopservice") << QJsonValue() << 0 << 0;
    }
    void deliveryFollowsTheMessageRule()
    {
        QFETCH(QString, method);
        QFETCH(QJsonValue, args);
        QFETCH(int, dataCalls);
        QFETCH(int, errorCalls);
        InProcessServiceHost host;
        QList<QJsonObject> received;
        QStringList errors;
        host.subscribe(
            QStringLiteral("stopService"), [&](const QJsonObject &a) { received.append(a); },
            [&](const Error &e) { errors.append(e.description()); });

        host.deliver(method, args);

        QCOMPARE(received.size(), dataCalls);
        QCOMPARE(errors.size(), errorCalls);
        if (dataCalls)
            QCOMPARE(received[0], args.toObject());
        if (errorCalls)
            QCOMPARE(errors[0], QStringLiteral("the arguments of stopService are not a map"));
    }

    void unreadableMessageReachesTheErrorHandler()
    {
        InProcessServiceHost host;
        QStringList errors;
        host.subscribe(QStringLiteral("stopService"), {},
                       [&](const Error &e) { errors.append(e.description()); });
        host.deliverError(Error(QStringLiteral("a message line is not valid JSON")));
        QCOMPARE(errors, QStringList{QStringLiteral("a message line is not valid JSON")});
    }

    void encodesOneLineWithTheKeysInTheirOrder_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<MessageArgs>("args");
        QTest::addColumn<QByteArray>("line");
        QTest::newRow("counters") << QStringLiteral("updateCounters")
                                  << MessageArgs{{QStringLiteral("normal"), qint64(3)},
                                                 {QStringLiteral("reconnect"), qint64(0)},
                                                 {QStringLiteral("fail"), qint64(12)},
                                                 {QStringLiteral("status"), QStringLiteral("网络正常")},
                                                 {QStringLiteral("latestLog"),
                                                  QStringLiteral("[09:05:03] x")}}
                                  << QByteArray("{\"method\":\"updateCounters\",\"args\":{\"normal\":3,"
                                                "\"reconnect\":0,\"fail\":12,\"status\":\"网络正常\","
                                                "\"latestLog\":\"[09:05:03] x\"}}\n");
        QTest::newRow("no args") << QStringLiteral("m") << MessageArgs{}
                                 << QByteArray("{\"method\":\"m\",\"args\":{}}\n");
        QTest::newRow("escapes") << QStringLiteral("q\"uote")
                                 << MessageArgs{{QStringLiteral("a\\b"),
                                                 QString::fromUtf8("line\nfeed\r\ttab\x01\x1f\b\f/ü")}}
                                 << QByteArray("{\"method\":\"q\\\"uote\",\"args\":{\"a\\\\b\":"
                                               "\"line\\nfeed\\r\\ttab\\u0001\\u001f\\b\\f/ü\"}}\n");
        QTest::newRow("other values")
            << QStringLiteral("m")
            << MessageArgs{{QStringLiteral("z"), true},
                           {QStringLiteral("big"), qint64(9007199254740993)},
                           {QStringLiteral("neg"), qint64(-4)},
                           {QStringLiteral("half"), 0.5},
                           {QStringLiteral("null"), QJsonValue()},
                           {QStringLiteral("undefined"), QJsonValue(QJsonValue::Undefined)},
                           {QStringLiteral("object"),
                            QJsonObject{{QStringLiteral("k"), QStringLiteral("v\n")}}}}
            << QByteArray("{\"method\":\"m\",\"args\":{\"z\":true,\"big\":9007199254740993,\"neg\":-4,"
                          "\"half\":0.5,\"null\":null,\"undefined\":null,\"object\":{\"k\":\"v\\n\"}}}\n");
    }
    void encodesOneLineWithTheKeysInTheirOrder()
    {
        QFETCH(QString, method);
        QFETCH(MessageArgs, args);
        QFETCH(QByteArray, line);
        QCOMPARE(messageLine::encode(method, args), line);
    }

    // Texts are written as Qt's JSON writer writes them, whatever they hold.
    void encodesTextAsQtJsonDoes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::newRow("two and three bytes") << QStringLiteral("ü网é络 ß");
        QTest::newRow("beyond the basic plane") << QStringLiteral("a😀b𝄞");
        QTest::newRow("unpaired surrogates")
            << (QStringLiteral("x") + QChar(0xd800) + QStringLiteral("y") + QChar(0xdc00));
        QTest::newRow("escapes among wide text") << QString::fromUtf8("网\"\\\n\x01\x7f络");
        QTest::newRow("empty") << QString();
    }
    void encodesTextAsQtJsonDoes()
    {
        QFETCH(QString, text);
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        const QByteArray literal = array.sliced(1, array.size() - 2);
        QCOMPARE(messageLine::encode(QStringLiteral("m"), {{QStringLiteral("k"), text}}),
                 "{\"method\":\"m\",\"args\":{\"k\":" + literal + "}}\n");
        QCOMPARE(messageLine::encodeString(text), literal);
    }
};

QTEST_GUILESS_MAIN(TestInProcessServiceHost)
#include "tst_InProcessServiceHost.moc"
