#include "base/LastResult.h"

#include <QString>
#include <QTest>

#include <thread>

using namespace quorvik;

namespace {

int computations = 0;

QString shouted(const QString &text)
{
    return lastResult(text, [](const QString &input) {
        ++computations;
        return input.toUpper();
    });
}

int lengthOf(const QString &text)
{
    return lastResult(text, [](const QString &input) { return int(input.size()); });
}

} // namespace

class LastResultTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void worksOutAgainOnlyForANewInput()
    {
        computations = 0;
        QCOMPARE(shouted(QStringLiteral("a")), QStringLiteral("A"));
        QCOMPARE(shouted(QStringLiteral("a")), QStringLiteral("A"));
        QCOMPARE(computations, 1);
        QCOMPARE(shouted(QStringLiteral("b")), QStringLiteral("B"));
        QCOMPARE(shouted(QStringLiteral("a")), QStringLiteral("A"));
        QCOMPARE(computations, 3);
        // Another call site keeps its own last result for the same input.
        QCOMPARE(lengthOf(QStringLiteral("a")), 1);
        QCOMPARE(shouted(QStringLiteral("a")), QStringLiteral("A"));
        QCOMPARE(computations, 3);
        // So does another thread.
        QString elsewhere;
        std::thread([&] { elsewhere = shouted(QStringLiteral("a")); }).join();
        QCOMPARE(elsewhere, QStringLiteral("A"));
        QCOMPARE(computations, 4);
    }

    void aFailureKeepsNothing()
    {
        int calls = 0;
        const auto failing = [&calls](int input) {
            return lastResult(input, [&calls](int value) {
                if (++calls == 1)
                    throw std::runtime_error("first time");
                return value * 2;
            });
        };
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, failing(7));
        QCOMPARE(failing(7), 14);
        QCOMPARE(calls, 2);
    }
};

QTEST_GUILESS_MAIN(LastResultTest)
#include "tst_LastResult.moc"
