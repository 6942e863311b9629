/*
 * Checks where developer log entries go: to the innermost recorder while one exists, otherwise to
 * the Qt logging category quorvik.devlog, if a filter rule has switched it on. The message handler
 * and the filter rules belong to the whole process, so init() and cleanup() reset them around each
 * test. Tests that look at the category install captureMessage, which collects what Qt emits in
 * the shared list captured. They then write entries built by entry() and compare the type,
 * category and text that arrived.
 */
#include "DeveloperLogRecorder.h"

#include "platform/DeveloperLog.h"

#include <QLoggingCategory>
#include <QTest>

using namespace quorvik;

namespace {
// One message as Qt's handler received it, with the category copied out of the context.
struct CapturedMessage
{
    QtMsgType type;
    QString category;
    QString text;
};
// Has to be global: Qt takes a plain function pointer as message handler, which cannot carry a
// reference to a test's own list. init() empties it.
QList<CapturedMessage> captured;

void captureMessage(QtMsgType type, const QMessageLogContext &context, const QString &text)
{
    captured.append({type, QString::fromUtf8(context.category), text});
}

// All fields but the level and the stack trace are fixed, so tests can look for known text:
// sequence number 7 appears as "#7", and the time as 2024-03-01T09:05:03.250.
DeveloperLogEntry entry(int level, std::optional<QString> stackTrace = std::nullopt)
{
    return {QStringLiteral("[WARNING] x"),
            level,
            7,
            QDateTime(QDate(2024, 3, 1), QTime(9, 5, 3, 250)),
            QStringLiteral("Quorvik"),
            std::move(stackTrace)};
}
} // namespace

class TestDeveloperLog : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        captured.clear();
        QLoggingCategory::setFilterRules(QString());
    }
    void cleanup()
    {
        // Null puts Qt's default handler back, so later output, including that of a failed test,
        // is not swallowed by captureMessage.
        qInstallMessageHandler(nullptr);
        QLoggingCategory::setFilterRules(QString());
    }

    // A sink takes the entries instead of the category; the one it replaced
    // comes back when it goes.
    void sinkReceivesEveryFieldAndCanBeRestored()
    {
        qInstallMessageHandler(captureMessage);
        // With the category on, an entry that slipped past the recorder would reach captured,
        // which makes the count of 0 below meaningful.
        QLoggingCategory::setFilterRules(QStringLiteral("quorvik.devlog=true"));
        {
            // The scopes set the order: inner replaces outer, its end brings outer back, and the
            // end of outer brings the category back.
            test::DeveloperLogRecorder outer;
            {
                test::DeveloperLogRecorder inner;
                developerLog::write(entry(1500, QStringLiteral("somewhere (file.cpp:12)")));
                QCOMPARE(inner.entries.size(), 1);
                const DeveloperLogEntry &recorded = inner.entries[0];
                QCOMPARE(recorded.message, QStringLiteral("[WARNING] x"));
                QCOMPARE(recorded.level, 1500);
                QCOMPARE(recorded.sequenceNumber, 7);
                QCOMPARE(recorded.time, QDateTime(QDate(2024, 3, 1), QTime(9, 5, 3, 250)));
                QCOMPARE(recorded.sourceName, QStringLiteral("Quorvik"));
                QCOMPARE(recorded.stackTrace,
                         std::optional<QString>(QStringLiteral("somewhere (file.cpp:12)")));
            }
            // The entry written while inner was in place went to inner alone.
            QVERIFY(outer.entries.isEmpty());
            developerLog::write(entry(1000));
            QCOMPARE(outer.entries.size(), 1);
            QCOMPARE(outer.entries[0].level, 1000);
            QCOMPARE(captured.size(), 0);
        }
        developerLog::write(entry(1000));
        QCOMPARE(captured.size(), 1);
    }

    void categoryIsOffUntilSwitchedOn()
    {
        // Rules from the environment could switch the category on by themselves, and the empty
        // rules set in init() would not undo that.
        if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
            QSKIP("QT_LOGGING_RULES is set in this environment");
        qInstallMessageHandler(captureMessage);
        developerLog::write(entry(2000));
        QCOMPARE(captured.size(), 0);
    }

    // A writer may skip an entry that would go nowhere: it goes somewhere
    // only with a sink, or for the levels a rule switched on.
    void wantsOnlyWhatGoesSomewhere()
    {
        if (qEnvironmentVariableIsSet("QT_LOGGING_RULES"))
            QSKIP("QT_LOGGING_RULES is set in this environment");
        qInstallMessageHandler(captureMessage);
        for (const int level : {500, 1000, 1500, 2000})
            QVERIFY2(!developerLog::wants(level), qPrintable(QString::number(level)));
        {
            test::DeveloperLogRecorder recorder;
            QVERIFY(developerLog::wants(1000));
        }
        // Switches on one type, not a threshold: 1500 is wanted, while 1000 below it and 2000
        // above it are not.
        QLoggingCategory::setFilterRules(QStringLiteral("quorvik.devlog.warning=true"));
        QVERIFY(developerLog::wants(1500));
        QVERIFY(!developerLog::wants(1000));
        QVERIFY(!developerLog::wants(2000));
        // write() applies the same filter as wants(): of these two entries only the warning
        // arrives.
        developerLog::write(entry(1000));
        developerLog::write(entry(1500));
        QCOMPARE(captured.size(), 1);
        QCOMPARE(int(captured[0].type), int(QtWarningMsg));
    }

    void categoryMapsLevelsAndCarriesTheFields_data()
    {
        // The type is held as an int, so the comparison is between plain numbers.
        QTest::addColumn<int>("level");
        QTest::addColumn<int>("expectedType");
        QTest::newRow("error") << 2000 << int(QtCriticalMsg);
        QTest::newRow("warning") << 1500 << int(QtWarningMsg);
        QTest::newRow("info") << 1000 << int(QtInfoMsg);
        QTest::newRow("debug") << 500 << int(QtDebugMsg);
    }
    void categoryMapsLevelsAndCarriesTheFields()
    {
        QFETCH(int, level);
        QFETCH(int, expectedType);
        qInstallMessageHandler(captureMessage);
        QLoggingCategory::setFilterRules(QStringLiteral("quorvik.devlog=true"));

        // The same entry without and with a stack trace, giving captured[0] and captured[1].
        developerLog::write(entry(level));
        developerLog::write(entry(level, QStringLiteral("fn (a.cpp:3)")));

        QCOMPARE(captured.size(), 2);
        QCOMPARE(int(captured[0].type), expectedType);
        QCOMPARE(captured[0].category, QStringLiteral("quorvik.devlog"));
        const QString text = captured[0].text;
        QVERIFY2(text.contains(QStringLiteral("Quorvik")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("#7")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("level %1").arg(level)), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("2024-03-01T09:05:03.250")), qPrintable(text));
        // The message must be the very end of the text, which also shows that no stack trace line
        // is added when there is none.
        QVERIFY2(text.endsWith(QStringLiteral(": [WARNING] x")), qPrintable(text));
        // The trace follows on a line of its own, indented by four spaces and introduced by "at".
        QVERIFY2(captured[1].text.endsWith(QStringLiteral("\n    at fn (a.cpp:3)")),
                 qPrintable(captured[1].text));
    }
};

QTEST_GUILESS_MAIN(TestDeveloperLog)
#include "tst_DeveloperLog.moc"
