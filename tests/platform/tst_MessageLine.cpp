// The line of an outgoing message between the headless program and its
// controller: one JSON object, keys in their given order, texts written as
// Qt's JSON writer writes them.
#include "platform/MessageLine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quorvik;

// Compares whole lines byte for byte, so spacing, key order, escapes and the closing line break
// are all part of what is checked. The first test uses lines written out by hand, the second takes
// Qt's own output as the measure.
class TestMessageLine : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void encodesOneLineWithTheKeysInTheirOrder_data()
    {
        QTest::addColumn<QString>("method");
        QTest::addColumn<MessageArgs>("args");
        QTest::addColumn<QByteArray>("line");
        // In sorted order "fail" would come first and "status" last; the expected line keeps the
        // order given.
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
        // Without arguments "args" is still written, as an empty object.
        QTest::newRow("no args") << QStringLiteral("m") << MessageArgs{}
                                 << QByteArray("{\"method\":\"m\",\"args\":{}}\n");
        // Method, key and value are all escaped. A line break inside a text becomes \n in two
        // characters, so the only real one is at the end of the line. The slash and ü stay as they
        // are.
        QTest::newRow("escapes") << QStringLiteral("q\"uote")
                                 << MessageArgs{{QStringLiteral("a\\b"),
                                                 QString::fromUtf8("line\nfeed\r\ttab\x01\x1f\b\f/ü")}}
                                 << QByteArray("{\"method\":\"q\\\"uote\",\"args\":{\"a\\\\b\":"
                                               "\"line\\nfeed\\r\\ttab\\u0001\\u001f\\b\\f/ü\"}}\n");
        // 9007199254740993 is 2^53 + 1, which a double cannot hold: passing through one would give
        // ...992. An undefined value is written as null, so its key is not lost.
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
        // A high and a low surrogate, each alone. The "y" between them matters, as side by side
        // they would form one valid character.
        QTest::newRow("unpaired surrogates")
            << (QStringLiteral("x") + QChar(0xd800) + QStringLiteral("y") + QChar(0xdc00));
        // Mixes characters that need escaping with three-byte ones, so a switch between copying
        // and escaping happens in the middle of the text.
        QTest::newRow("escapes among wide text") << QString::fromUtf8("网\"\\\n\x01\x7f络");
        QTest::newRow("empty") << QString();
    }
    void encodesTextAsQtJsonDoes()
    {
        QFETCH(QString, text);
        // The text is wrapped in an array because a JSON document holds an array or object at its
        // top level. Cutting off the first and last byte leaves the quoted literal: ["x"] has 5
        // bytes, and the 3 from index 1 are "x" with its quotes.
        const QByteArray array = QJsonDocument(QJsonArray{text}).toJson(QJsonDocument::Compact);
        const QByteArray literal = array.sliced(1, array.size() - 2);
        QCOMPARE(messageLine::encode(QStringLiteral("m"), {{QStringLiteral("k"), text}}),
                 "{\"method\":\"m\",\"args\":{\"k\":" + literal + "}}\n");
        // encodeString() returns the literal with its quotes, the same bytes that encode() puts
        // after the key.
        QCOMPARE(messageLine::encodeString(text), literal);
    }
};

QTEST_GUILESS_MAIN(TestMessageLine)
#include "tst_MessageLine.moc"
