/*
 * Checks that a LastResult remembers one input with its result and calls the given function again
 * only when the input differs. Each helper owns a function-local thread_local LastResult, so what
 * is remembered belongs to one call site and one thread. Counters in two of the functions handed
 * over tell the tests whether a result was worked out or reused. The last test keeps a local
 * LastResult instead and makes its function throw once.
 */
#include "base/LastResult.h"

#include <QString>
#include <QTest>

#include <thread>

using namespace quorvik;

namespace {

int computations = 0;

QString shouted(const QString &text)
{
    thread_local LastResult<QString, QString> last;
    return last(text, [](const QString &input) {
        ++computations;
        return input.toUpper();
    });
}

int lengthOf(const QString &text)
{
    thread_local LastResult<QString, int> last;
    return last(text, [](const QString &input) { return int(input.size()); });
}

// Two call sites handing over functions of one type.
int upperComputations = 0;

QString upper(const QString &text)
{
    ++upperComputations;
    return text.toUpper();
}

QString lower(const QString &text)
{
    return text.toLower();
}

QString upperOf(const QString &text)
{
    thread_local LastResult<QString, QString> last;
    return last(text, &upper);
}

QString lowerOf(const QString &text)
{
    thread_local LastResult<QString, QString> last;
    return last(text, &lower);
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
        // Only one input is remembered: "b" displaces "a", so the count goes to 2 here and to 3
        // when "a" comes back.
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

    // Both functions are a QString (*)(const QString &). A result kept per function type would be
    // shared, and lowerOf would answer "AB" for the same input.
    void callSitesWithFunctionsOfOneTypeKeepTheirOwn()
    {
        QCOMPARE(upperOf(QStringLiteral("Ab")), QStringLiteral("AB"));
        QCOMPARE(lowerOf(QStringLiteral("Ab")), QStringLiteral("ab"));
        QCOMPARE(upperOf(QStringLiteral("Ab")), QStringLiteral("AB"));
        QCOMPARE(upperComputations, 1);
    }

    void aFailureKeepsNothing()
    {
        int calls = 0;
        LastResult<int, int> last;
        const auto failing = [&calls, &last](int input) {
            return last(input, [&calls](int value) {
                if (++calls == 1)
                    throw std::runtime_error("first time");
                return value * 2;
            });
        };
        // The throw must leave 7 unremembered, so the next call runs the function again and gets
        // 14 on call 2.
        QVERIFY_THROWS_EXCEPTION(std::runtime_error, failing(7));
        QCOMPARE(failing(7), 14);
        QCOMPARE(calls, 2);
    }
};

QTEST_GUILESS_MAIN(LastResultTest)
#include "tst_LastResult.moc"
