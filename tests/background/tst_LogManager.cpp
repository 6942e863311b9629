/*
 * Checks what one write to a LogManager leaves behind: a time-stamped line in its history, the
 * same line on the console for warnings and errors, and an entry in the developer log without the
 * stamp. The write tests build their own LogManager, most with an injected clock so that stamps
 * can be compared exactly. The recorder and the console capture are created before the write and
 * read after it. Further tests cover the limit on the history, the order and failures of
 * listeners, and the default clock.
 */
#include "ConsoleCapture.h"
#include "DeveloperLogRecorder.h"

#include "background/LogManager.h"
#include "platform/DeveloperLog.h"

#include <QRegularExpression>
#include <QTest>

#include <stdexcept>

using namespace quorvik;
using quorvik::test::DeveloperLogRecorder;
using namespace Qt::Literals::StringLiterals;

namespace {
// A clock that starts at `start` and moves one second on every reading.
LogManager::Clock tickingClock(QDateTime start)
{
    // The lambda must be mutable because it advances its own captured time. Started at 09:05:03,
    // it gives 09:05:03, then 09:05:04, so a test can tell how many readings came before a given
    // one.
    return [next = start]() mutable {
        const QDateTime now = next;
        next = next.addSecs(1);
        return now;
    };
}

const QDateTime nineFiveThree(QDate(2024, 3, 1), QTime(9, 5, 3));
} // namespace

// Qt Test runs the private slots as tests, in the order declared; a slot ending in _data fills the
// table for the slot of the same name.
class TestLogManager : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The global name and the accessor must give the same object, hence the comparison of
    // addresses. No test here writes to that object, so its history stays empty.
    void theGlobalInstanceStartsEmpty()
    {
        QCOMPARE(&logManager, &LogManager::_instance());
        QCOMPARE(logManager.getLatestLog(), QString());
        QCOMPARE(LogManager().getLatestLog(), QString());
    }

    // The time column is where the clock starts and so what the stamp must show; the line column
    // is expected in the history and, where onConsole is true, on the console too.
    void eachWriteGoesThreeWays_data()
    {
        QTest::addColumn<QString>("writer");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QTime>("time");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("developerMessage");
        QTest::addColumn<int>("level");
        QTest::addColumn<bool>("onConsole");

        const QTime t(9, 5, 3);
        QTest::newRow("log") << u"log"_s << u"x"_s << t << u"[09:05:03] x"_s << u"x"_s << 1000 << false;
        QTest::newRow("warning") << u"logWarning"_s << u"x"_s << t << u"[09:05:03] [WARNING] x"_s
                                 << u"[WARNING] x"_s << 1500 << true;
        QTest::newRow("error") << u"logError"_s << u"boom"_s << t << u"[09:05:03] [ERROR] boom"_s
                               << u"[ERROR] boom"_s << 2000 << true;
        // The writer here is only a label that selects the logError overload taking a trace. The
        // line equals that of a plain error: the trace appears in the developer entry alone.
        QTest::newRow("error with stack trace")
            << u"logErrorWithTrace"_s << u"boom"_s << t << u"[09:05:03] [ERROR] boom"_s << u"[ERROR] boom"_s
            << 2000 << true;
        // Empty text is still written: the line keeps the space after the stamp, and the developer
        // log gets an entry with an empty message.
        QTest::newRow("empty log") << u"log"_s << u""_s << t << u"[09:05:03] "_s << u""_s << 1000 << false;
        QTest::newRow("empty warning")
            << u"logWarning"_s << u""_s << t << u"[09:05:03] [WARNING] "_s << u"[WARNING] "_s << 1500 << true;
        QTest::newRow("Chinese text")
            << u"log"_s << u"后台任务 - 启动"_s << t << u"[09:05:03] 后台任务 - 启动"_s
            << u"后台任务 - 启动"_s << 1000 << false;
        QTest::newRow("midnight") << u"log"_s << u"m"_s << QTime(0, 0, 0) << u"[00:00:00] m"_s << u"m"_s
                                  << 1000 << false;
        // The second clock reading falls on the next day, 2 March at 00:00:00, which is why the
        // entry's time is compared as a full date and time.
        QTest::newRow("last second of the day")
            << u"logError"_s << u"e"_s << QTime(23, 59, 59) << u"[23:59:59] [ERROR] e"_s << u"[ERROR] e"_s
            << 2000 << true;
    }
    void eachWriteGoesThreeWays()
    {
        QFETCH(QString, writer);
        QFETCH(QString, message);
        QFETCH(QTime, time);
        QFETCH(QString, line);
        QFETCH(QString, developerMessage);
        QFETCH(int, level);
        QFETCH(bool, onConsole);
        const QDateTime start(QDate(2024, 3, 1), time);
        const QString stackTrace = QStringLiteral("backgroundTask (Task.cpp:42)");
        DeveloperLogRecorder developerLog;
        test::ConsoleCapture console;
        LogManager log(tickingClock(start));

        if (writer == QLatin1String("log"))
            log.log(message);
        else if (writer == QLatin1String("logWarning"))
            log.logWarning(message);
        else if (writer == QLatin1String("logError"))
            log.logError(message);
        else
            log.logError(message, stackTrace);

        QCOMPARE(log.getLatestLog(), line);
        QCOMPARE(log.lines(), QStringList{line});
        QCOMPARE(console.lines(), onConsole ? QStringList{line} : QStringList{});

        QCOMPARE(developerLog.entries.size(), 1);
        const DeveloperLogEntry &entry = developerLog.entries[0];
        QCOMPARE(entry.message, developerMessage);
        QCOMPARE(entry.level, level);
        QCOMPARE(entry.sequenceNumber, 1);
        QCOMPARE(entry.sourceName, QStringLiteral("Quorvik"));
        // The entry's time is a second reading of the clock, after the stamp's.
        QCOMPARE(entry.time, start.addSecs(1));
        // Without a trace the entry's field must hold no value at all, not an empty string.
        if (writer == QLatin1String("logErrorWithTrace"))
            QCOMPARE(entry.stackTrace, std::optional<QString>(stackTrace));
        else
            QVERIFY(!entry.stackTrace);
    }

    void historyKeepsTheNewest100Lines()
    {
        DeveloperLogRecorder developerLog;
        LogManager log([] { return nineFiveThree; });
        for (int i = 1; i <= 102; ++i)
            log.log(QStringLiteral("line %1").arg(i));

        QCOMPARE(log.lines().size(), 100);
        QCOMPARE(log.lines().first(), QStringLiteral("[09:05:03] line 3"));
        QCOMPARE(log.lines()[97], QStringLiteral("[09:05:03] line 100"));
        QCOMPARE(log.getLatestLog(), QStringLiteral("[09:05:03] line 102"));
        QCOMPARE(developerLog.entries.size(), 102);
        // The number rises with the history and stops at its limit: writes 100, 101 and 102 all
        // carry 100, so it does not identify an entry. The developer log itself still receives all
        // 102.
        for (int i = 0; i < 102; ++i)
            QCOMPARE(developerLog.entries[i].sequenceNumber, qMin(i + 1, 100));
        QCOMPARE(developerLog.entries[100].message, QStringLiteral("line 101"));
    }

    void listenersRunInOrderAndAFailingOneStopsNothing()
    {
        DeveloperLogRecorder developerLog;
        test::ConsoleCapture console;
        LogManager log([] { return nineFiveThree; });
        QStringList calls;
        const auto first =
            log.addListener([&] { calls << QStringLiteral("first saw ") + log.getLatestLog(); });
        log.addListener([&] {
            calls << QStringLiteral("throwing");
            throw std::runtime_error("bad listener");
        });
        log.addListener([&] {
            calls << QStringLiteral("non-standard");
            throw 42;
        });
        log.addListener([&] {
            // The count of entries shows the order within a write: the line is already in the
            // history when listeners run, but the developer entry follows them, so the first write
            // reports 0 and the second 1.
            calls << QStringLiteral("last saw ") + log.getLatestLog()
                    + QStringLiteral(", entries %1").arg(developerLog.entries.size());
        });

        // Each call expects one message, and the test fails if it never comes, so both are set
        // before every write. An exception not derived from std::exception has no text to add.
        QTest::ignoreMessage(QtWarningMsg, "日志监听器出错: bad listener");
        QTest::ignoreMessage(QtWarningMsg, "日志监听器出错");
        log.logWarning(QStringLiteral("w"));

        QCOMPARE(calls,
                 (QStringList{QStringLiteral("first saw [09:05:03] [WARNING] w"), QStringLiteral("throwing"),
                              QStringLiteral("non-standard"),
                              QStringLiteral("last saw [09:05:03] [WARNING] w, entries 0")}));
        QCOMPARE(developerLog.entries.size(), 1);
        QCOMPARE(console.lines(), QStringList{QStringLiteral("[09:05:03] [WARNING] w")});

        calls.clear();
        log.removeListener(first);
        QTest::ignoreMessage(QtWarningMsg, "日志监听器出错: bad listener");
        QTest::ignoreMessage(QtWarningMsg, "日志监听器出错");
        log.log(QStringLiteral("i"));
        QCOMPARE(calls.size(), 3);
        QCOMPARE(calls.last(), QStringLiteral("last saw [09:05:03] i, entries 1"));
        QCOMPARE(log.lines().size(), 2);
    }

    void stampIsTheHostsLocalTimeOfDay()
    {
        // A zone eight hours east of UTC, without daylight saving, so that a
        // stamp in UTC would show.
        const QByteArray savedZone = qgetenv("TZ");
        // POSIX reverses the sign: -8 means eight hours ahead of UTC. The bounds add those hours
        // to UTC themselves and so don't depend on this variable.
        qputenv("TZ", "<+08>-8");
        const QDateTime before = QDateTime::currentDateTimeUtc().addSecs(8 * 3600);
        LogManager log;
        log.log(QStringLiteral("now"));
        const QDateTime after = QDateTime::currentDateTimeUtc().addSecs(8 * 3600);
        // Restored before the first check, since a failing QVERIFY returns at once and would leave
        // the zone changed for the process. A null value means the variable was not set, which
        // differs from set but empty.
        if (savedZone.isNull())
            qunsetenv("TZ");
        else
            qputenv("TZ", savedZone);

        const QRegularExpressionMatch match =
            QRegularExpression(QStringLiteral(R"(^\[(\d\d):(\d\d):(\d\d)\] now$)")).match(log.getLatestLog());
        QVERIFY2(match.hasMatch(), qPrintable(log.getLatestLog()));
        const QTime stamp(match.captured(1).toInt(), match.captured(2).toInt(), match.captured(3).toInt());
        // The stamp has whole seconds only. With a start at 10:00:00.700 and a stamp of 10:00:00,
        // the lower bound must drop its milliseconds or the check would fail.
        const QTime from = before.time().addMSecs(-before.time().msec());
        // Times of day can't be ordered across midnight, so such a run is skipped.
        if (after.time() < from)
            QSKIP("the day changed during the test");
        QVERIFY2(stamp >= from && stamp <= after.time(), qPrintable(log.getLatestLog()));
    }
};

QTEST_GUILESS_MAIN(TestLogManager)
#include "tst_LogManager.moc"
