/*
 * Checks the in-process service host that other tests can use in place of a real controller.
 * Outgoing calls, post() and stopService(), are recorded and read back through postedMessages()
 * and stopRequests(). Incoming messages are simulated with deliver() and deliverError(), which
 * call the handlers given to subscribe(). Failures can be set up beforehand for posting and
 * subscribing; a call that fails throws Error and leaves nothing behind.
 */
#include "base/Error.h"
#include "InProcessServiceHost.h"

#include <QJsonArray>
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
        // Each request is recorded, so a second stop neither replaces the first nor is dropped,
        // and their order is kept.
        host.stopService(ServiceStop::Requested);
        host.stopService(ServiceStop::Failed);

        QCOMPARE(host.postedMessages().size(), 2);
        // The keys are not in alphabetical order, so a host that sorted them would fail the
        // comparison.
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
        // The predicate sees each message and picks which ones fail: "a" with one argument goes
        // through, "b" with two throws the given text.
        host.setPostFailure([](const ServiceMessage &m) { return m.args.size() == 2; },
                            QStringLiteral("controller gone"));
        host.post(QStringLiteral("a"), {{QStringLiteral("k"), 1}});
        try {
            host.post(QStringLiteral("b"), {{QStringLiteral("k"), 1}, {QStringLiteral("l"), 2}});
            QFAIL("post did not throw");
        } catch (const Error &error) {
            QCOMPARE(error.description(), QStringLiteral("controller gone"));
        }
        // Still 1: the message whose post threw was not recorded.
        QCOMPARE(host.postedMessages().size(), 1);
        QCOMPARE(host.postedMessages()[0].method, QStringLiteral("a"));

        host.setSubscribeFailure(QStringLiteral("no subscriptions"));
        bool called = false;
        QVERIFY_THROWS_EXCEPTION(
            Error,
            host.subscribe(QStringLiteral("stopService"), [&](const QJsonObject &) { called = true; }, {}));
        // The failure is lifted before delivering, so the handler stays silent because the failed
        // subscription was never kept. Delivering a name nobody subscribed to is not an error.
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
        // The rule the rows spell out: an object, null or missing arguments reach the data
        // handler, and any other value reaches the error handler. For a name without a
        // subscription neither is called, even if the arguments are bad.
        QTest::newRow("args object") << stop << QJsonValue(QJsonObject{{QStringLiteral("a"), 1}}) << 1 << 0;
        QTest::newRow("args empty object") << stop << QJsonValue(QJsonObject{}) << 1 << 0;
        QTest::newRow("args null") << stop << QJsonValue(QJsonValue::Null) << 1 << 0;
        QTest::newRow("args missing") << stop << QJsonValue(QJsonValue::Undefined) << 1 << 0;
        QTest::newRow("args a string") << stop << QJsonValue(QStringLiteral("x")) << 0 << 1;
        QTest::newRow("args a number") << stop << QJsonValue(5) << 0 << 1;
        QTest::newRow("args an array") << stop << QJsonValue(QJsonArray{1}) << 0 << 1;
        // False is a value of the wrong kind, not an absent one, so it is an error where null is
        // not.
        QTest::newRow("args false") << stop << QJsonValue(false) << 0 << 1;
        QTest::newRow("other name, object") << other << QJsonValue(QJsonObject{}) << 0 << 0;
        QTest::newRow("other name, string") << other << QJsonValue(QStringLiteral("x")) << 0 << 0;
        // Names are matched with case. The arguments are null, which would have been accepted
        // under the right name.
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

        // The handlers have run by the time this returns: the counts are compared at once, with no
        // event loop in between.
        host.deliver(method, args);

        QCOMPARE(received.size(), dataCalls);
        QCOMPARE(errors.size(), errorCalls);
        // Guards the index, since the list is empty in the other rows. For null and missing
        // arguments toObject() gives an empty object, so the handler must have received exactly
        // that.
        if (dataCalls)
            QCOMPARE(received[0], args.toObject());
        if (errorCalls)
            QCOMPARE(errors[0], QStringLiteral("stopService 的参数不是键值表"));
    }

    void unreadableMessageReachesTheErrorHandler()
    {
        InProcessServiceHost host;
        QStringList errors;
        // No data handler is given, so only the error handler can respond. The error has no method
        // name, yet it still reaches this subscription.
        host.subscribe(QStringLiteral("stopService"), {},
                       [&](const Error &e) { errors.append(e.description()); });
        host.deliverError(Error(QStringLiteral("消息行不是有效的 JSON")));
        QCOMPARE(errors, QStringList{QStringLiteral("消息行不是有效的 JSON")});
    }
};

QTEST_GUILESS_MAIN(TestInProcessServiceHost)
#include "tst_InProcessServiceHost.moc"
