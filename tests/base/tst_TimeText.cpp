/*
 * Checks dateTimeText and clockTimeText against what Qt's own toString gives for the same value. A
 * row holds only the input, since Qt works out the expected text at run time.
 */
#include "base/TimeText.h"

#include <QTest>

using namespace quorvik;

class TimeTextTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Written by hand, read as QDateTime::toString would have written it.
    void matchesQtsFormats_data()
    {
        QTest::addColumn<QDateTime>("at");
        const QTime nineFiveThree(9, 5, 3, 250);
        QTest::newRow("morning") << QDateTime(QDate(2024, 3, 1), nineFiveThree);
        QTest::newRow("midnight") << QDateTime(QDate(2026, 12, 17), QTime(0, 0, 0));
        QTest::newRow("last second") << QDateTime(QDate(1999, 12, 31), QTime(23, 59, 59, 999));
        QTest::newRow("three-digit year") << QDateTime(QDate(999, 1, 2), QTime(1, 2, 3));
        QTest::newRow("year 9999") << QDateTime(QDate(9999, 12, 31), QTime(12, 0, 0));
        QTest::newRow("year 10000") << QDateTime(QDate(10000, 1, 1), QTime(12, 0, 0));
        QTest::newRow("before year 0") << QDateTime(QDate(-44, 3, 15), QTime(12, 0, 0));
        // Same date and time as "morning" but in UTC: the text has to stay 09:05:03, with no shift
        // to local time.
        QTest::newRow("UTC") << QDateTime(QDate(2024, 3, 1), nineFiveThree, Qt::UTC);
        // Qt writes a null date and time as an empty string, so both functions must give one too.
        QTest::newRow("invalid") << QDateTime();
    }
    void matchesQtsFormats()
    {
        QFETCH(QDateTime, at);
        QCOMPARE(dateTimeText(at), at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
        QCOMPARE(clockTimeText(at.time()), at.time().toString(QStringLiteral("HH:mm:ss")));
    }
};

QTEST_GUILESS_MAIN(TimeTextTest)
#include "tst_TimeText.moc"
