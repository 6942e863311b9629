// The autostart entry in a configuration folder of the test's own, with a
// system folder of its own beside it.
#include "base/Error.h"
#include "platform/Autostart.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QMap>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvik;
using namespace Qt::StringLiterals;

namespace {

// A file that cannot be opened reads as empty, the same as an empty file, so a missing entry shows
// up as failed content checks.
QByteArray readFile(const QString &path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Makes the parent folders first, so a test can place a file anywhere below its temporary folder.
// True only when every byte was accepted.
bool writeFile(const QString &path, const QByteArray &text)
{
    // Sections 0 to -2 drop the last path component: "config/autostart/x" gives
    // "config/autostart". The result of mkpath is not checked here, because opening the file fails
    // when its folder is absent.
    QDir().mkpath(path.section(u'/', 0, -2));
    QFile file(path);
    return file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(text) == text.size();
}

// The keys of a desktop entry's [Desktop Entry] group.
QMap<QByteArray, QByteArray> mainGroup(const QByteArray &text)
{
    QMap<QByteArray, QByteArray> values;
    bool inGroup = false;
    for (const QByteArray &line : text.split('\n')) {
        // Any header line switches the group on or off, so keys of a later group such as [Desktop
        // Action quit] are left out. A line starting with '=' has no key and is skipped.
        if (line.startsWith('['))
            inGroup = line == "[Desktop Entry]";
        else if (const qsizetype equals = line.indexOf('='); inGroup && equals > 0)
            values.insert(line.first(equals), line.sliced(equals + 1));
    }
    return values;
}

// desktop-file-validate's verdict: empty when it accepts the file.
QString validationProblems(const QString &path)
{
    QProcess validate;
    validate.start(u"desktop-file-validate"_s, {path});
    // False both when the program cannot be started and when it takes over ten seconds. The text
    // returned is not empty, so callers fail instead of taking silence for acceptance.
    if (!validate.waitForFinished(10000))
        return u"desktop-file-validate did not run"_s;
    const QString said =
        QString::fromUtf8(validate.readAllStandardOutput() + validate.readAllStandardError());
    // Output counts as a problem even with exit code 0, so mere warnings fail the test too.
    return validate.exitCode() == 0 && said.trimmed().isEmpty() ? QString() : said;
}

} // namespace

// Each test function, and each data row, starts from an empty temporary folder: init() replaces
// the folder and points both XDG variables into it, so the real user's autostart entries are not
// touched.
class TestAutostart : public QObject
{
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    QString m_system;

private Q_SLOTS:
    void init()
    {
        // Replacing the pointer deletes the previous test's folder with everything in it.
        m_dir = std::make_unique<QTemporaryDir>();
        m_system = m_dir->filePath(u"system"_s);
        // The folder's name is new each time, so both variables must be set again before the test
        // calls Autostart. Neither folder exists yet at this point.
        qputenv("XDG_CONFIG_HOME", m_dir->filePath(u"config"_s).toUtf8());
        qputenv("XDG_CONFIG_DIRS", m_system.toUtf8());
    }

    void entryAppearsAndDisappears()
    {
        const QString path = Autostart::entryPath();
        QCOMPARE(path, m_dir->filePath(u"config/autostart/org.quorvik.Quorvik.desktop"_s));
        QVERIFY(!Autostart::isEnabled());

        Autostart::setEnabled(true);
        QVERIFY(Autostart::isEnabled());
        // The line breaks on both sides pin the whole line: a longer command, or a key that merely
        // ends in Exec, would not match.
        QVERIFY(readFile(path).contains("\nExec=quorvik --minimized\n"));
        const QString problems = validationProblems(path);
        QVERIFY2(problems.isEmpty(), qPrintable(problems));
        Autostart::setEnabled(true); // again: still one entry, still on
        QVERIFY(Autostart::isEnabled());

        Autostart::setEnabled(false);
        QVERIFY(!QFile::exists(path));
        QVERIFY(!Autostart::isEnabled());
        Autostart::setEnabled(false); // nothing left to remove
        QVERIFY(!QFile::exists(path));
    }

    void readsTheFileEachTime_data()
    {
        // Each row's text is appended to an enabled entry, so it belongs to the main group unless
        // it opens a group of its own.
        QTest::addColumn<QByteArray>("extra");
        QTest::addColumn<bool>("enabled");
        QTest::newRow("as written") << QByteArray() << true;
        QTest::newRow("hidden") << QByteArray("Hidden=true\n") << false;
        QTest::newRow("hidden, spaced") << QByteArray("Hidden = true\n") << false;
        QTest::newRow("not hidden") << QByteArray("Hidden=false\n") << true;
        QTest::newRow("disabled in GNOME") << QByteArray("X-GNOME-Autostart-enabled=false\n") << false;
        // The new header puts this Hidden key in the action's group, where it must not switch the
        // entry off.
        QTest::newRow("hidden only in another group")
            << QByteArray("[Desktop Action quit]\nName=Quit\nExec=quorvik\nHidden=true\n") << true;
    }
    void readsTheFileEachTime()
    {
        QFETCH(QByteArray, extra);
        QFETCH(bool, enabled);
        // Switches the entry on first and then overwrites the file directly, so the answer has to
        // come from the file and not from the last setEnabled() call.
        Autostart::setEnabled(true);
        // As the desktop's own settings would change it.
        QByteArray text = Autostart::entryText().replace("X-GNOME-Autostart-enabled=true\n", "");
        // The GNOME key was taken out above, so the row that sets it to false does not leave the
        // key in the file twice.
        QVERIFY(writeFile(Autostart::entryPath(), text + extra));
        QCOMPARE(Autostart::isEnabled(), enabled);
    }

    void systemEntryIsHiddenForThisUserOnly()
    {
        const QString systemEntry = m_system + u"/autostart/org.quorvik.Quorvik.desktop"_s;
        QVERIFY(writeFile(systemEntry, Autostart::entryText()));
        // No entry of the user's own exists yet: the system's entry alone counts as enabled.
        QVERIFY(Autostart::isEnabled());

        // Deleting the user's file is not enough here, since the system entry would still apply.
        // The user's folder has to hold a valid entry that overrides it, while the system file
        // keeps its content.
        Autostart::setEnabled(false);
        QVERIFY(!Autostart::isEnabled());
        QCOMPARE(readFile(systemEntry), Autostart::entryText());
        const QString problems = validationProblems(Autostart::entryPath());
        QVERIFY2(problems.isEmpty(), qPrintable(problems));

        Autostart::setEnabled(true);
        QVERIFY(Autostart::isEnabled());
    }

    void unwritableFolderIsAnError_data()
    {
        QTest::addColumn<QString>("inTheWay"); // a file or folder where the program writes
        QTest::addColumn<QString>("named");
        // Both rows block the write with the wrong kind of file rather than with permissions, so
        // they fail for root as well.
        QTest::newRow("a file for the folder") << u"config/autostart"_s << u"config/autostart"_s;
        // Writing "x" below the entry's path turns that path itself into a folder, which cannot be
        // opened as a file.
        QTest::newRow("a folder for the entry") << u"config/autostart/org.quorvik.Quorvik.desktop/x"_s
                                                << u"config/autostart/org.quorvik.Quorvik.desktop"_s;
    }
    void unwritableFolderIsAnError()
    {
        QFETCH(QString, inTheWay);
        QFETCH(QString, named);
        QVERIFY(writeFile(m_dir->filePath(inTheWay), "x"));
        try {
            Autostart::setEnabled(true);
            QFAIL("no error");
        } catch (const Error &error) {
            // The message has to name the path that is blocked: the folder in the first row, the
            // entry in the second.
            QVERIFY2(error.description().contains(m_dir->filePath(named)), qPrintable(error.description()));
        }
        QVERIFY(!Autostart::isEnabled());
    }

    // The entry shows the program as its menu entry does.
    void entryNamesTheProgramAsTheMenuEntry()
    {
        const QMap<QByteArray, QByteArray> written = mainGroup(Autostart::entryText());
        const QMap<QByteArray, QByteArray> menu =
            mainGroup(readFile(QStringLiteral(QUORVIK_SOURCE_DIR "/packaging/org.quorvik.Quorvik.desktop")));
        for (const char *key :
             {"Type", "Name", "Name[zh_CN]", "Comment", "Comment[zh_CN]", "Icon", "Terminal"}) {
            // A missing key reads as an empty value, so without this check a key absent from both
            // files would compare as equal.
            QVERIFY2(!menu.value(key).isEmpty(), key);
            QCOMPARE(written.value(key), menu.value(key));
        }
    }
};

QTEST_GUILESS_MAIN(TestAutostart)
#include "tst_Autostart.moc"
