#include "Await.h"

#include "account/IniPreferenceStore.h"
#include "base/Error.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvik;

namespace {

void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// The description load() fails with, or nullopt when it succeeds.
std::optional<QString> loadError(IniPreferenceStore &store)
{
    try {
        store.load();
        return std::nullopt;
    } catch (const Error &error) {
        return error.description();
    }
}

} // namespace

class TestIniPreferenceStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("Quorvik.ini"));
        QFile::remove(m_path);
    }

    void missingFileLoadsEmptyAndIsCreatedOnPersist()
    {
        const QString path = m_dir.filePath(QStringLiteral("not-yet/Quorvik.ini"));
        IniPreferenceStore store(path);
        QCOMPARE(loadError(store), std::nullopt);
        QCOMPARE(store.value(QStringLiteral("username")), std::nullopt);

        store.setValue(QStringLiteral("username"), QStringLiteral("alice"));
        const auto persisted = test::finish(store.persist());
        QVERIFY(persisted.done);
        QCOMPARE(persisted.error, std::nullopt);

        IniPreferenceStore reread(path);
        reread.load();
        QCOMPARE(reread.value(QStringLiteral("username")), QStringLiteral("alice"));
    }

    void wellFormedFilesLoad_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("general section") << QByteArray("[General]\nusername=bob\n");
        QTest::newRow("no section header") << QByteArray("username=bob");
        QTest::newRow("comments and blank lines")
            << QByteArray("; a comment\n# another\n\n  \nusername = bob \n");
        QTest::newRow("CRLF line ends") << QByteArray("[General]\r\nusername=bob\r\n");
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFusername=bob\n");
        QTest::newRow("other sections") << QByteArray("username=bob\n[Window]\nsize=\"1, 2\"\n");
        QTest::newRow("escaped quote") << QByteArray("username=bob\nnote=a\\\"b\n");
    }

    void wellFormedFilesLoad()
    {
        QFETCH(QByteArray, bytes);
        writeFile(m_path, bytes);
        IniPreferenceStore store(m_path);
        QCOMPARE(loadError(store), std::nullopt);
        QCOMPARE(store.value(QStringLiteral("username")), QStringLiteral("bob"));
    }

    void malformedFilesFailToLoad_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("stray line") << QByteArray("username=bob\nthis is not an entry\n");
        QTest::newRow("only a stray line") << QByteArray("garbage");
        QTest::newRow("unclosed section") << QByteArray("[General\nusername=bob\n");
        QTest::newRow("entry without key") << QByteArray("=bob\n");
        QTest::newRow("unclosed quote") << QByteArray("password=\"abc\nusername=bob\n");
        QTest::newRow("line continuation") << QByteArray("password=abc\\\nusername=bob\n");
        QTest::newRow("invalid UTF-8") << QByteArray("username=b\xFF\xFEob\n");
        QTest::newRow("truncated UTF-8") << QByteArray("username=\xE4\xB8");
        QTest::newRow("binary") << QByteArray("\x00\x01\x02\xFF", 4);
    }

    void malformedFilesFailToLoad()
    {
        QFETCH(QByteArray, bytes);
        writeFile(m_path, bytes);
        IniPreferenceStore store(m_path);
        QCOMPARE(loadError(store),
                 QStringLiteral("the preference file %1 cannot be parsed").arg(m_path));
    }

    void unreadableFileFailsToLoad()
    {
        QVERIFY(QDir().mkpath(m_path)); // a folder where the file should be
        IniPreferenceStore store(m_path);
        QCOMPARE(loadError(store),
                 QStringLiteral("the preference file %1 cannot be read").arg(m_path));
        QVERIFY(QDir(m_path).removeRecursively());
    }

    // Hand-written entries read as their text, and keep it when the store
    // rewrites the file for another change.
    void handWrittenValues_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << QByteArray("password=secret") << QStringLiteral("secret");
        QTest::newRow("unquoted comma") << QByteArray("password=a,b") << QStringLiteral("a,b");
        QTest::newRow("comma and blanks")
            << QByteArray("password = a, b ,c ") << QStringLiteral("a, b ,c");
        QTest::newRow("quoted comma") << QByteArray("password=\"a,b\"") << QStringLiteral("a,b");
        QTest::newRow("escaped quotes") << QByteArray("password=\\\"q\\\"") << QStringLiteral("\"q\"");
        QTest::newRow("escaped backslash") << QByteArray("password=a\\\\b") << QStringLiteral("a\\b");
        QTest::newRow("variant-like text")
            << QByteArray("password=@Invalid()") << QStringLiteral("@Invalid()");
        QTest::newRow("empty") << QByteArray("password=") << QString();
        QTest::newRow("UTF-8") << QByteArray("password=密码") << QStringLiteral("密码");
    }

    void handWrittenValues()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        writeFile(m_path, "[General]\n" + line + "\n");

        IniPreferenceStore store(m_path);
        store.load();
        QCOMPARE(store.value(QStringLiteral("password")), expected);

        store.setValue(QStringLiteral("username"), QStringLiteral("bob"));
        QVERIFY(!test::finish(store.persist()).error);
        IniPreferenceStore reread(m_path);
        reread.load();
        QCOMPARE(reread.value(QStringLiteral("password")), expected);
    }

    void storedValuesReadBackExactly_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("comma") << QStringLiteral("a,b");
        QTest::newRow("quotes") << QStringLiteral("\"quoted\" 'single'");
        QTest::newRow("backslashes") << QStringLiteral("a\\b\\\\c\\");
        QTest::newRow("outer blanks") << QStringLiteral("  padded  ");
        QTest::newRow("comment marks") << QStringLiteral(";x#y");
        QTest::newRow("equals and at") << QStringLiteral("@a=b");
        QTest::newRow("line break") << QStringLiteral("a\nb");
        QTest::newRow("Chinese") << QStringLiteral("用户名");
        QTest::newRow("empty") << QString();
    }

    void storedValuesReadBackExactly()
    {
        QFETCH(QString, value);
        IniPreferenceStore store(m_path);
        store.load();
        store.setValue(QStringLiteral("username"), value);
        QVERIFY(!test::finish(store.persist()).error);

        IniPreferenceStore reread(m_path);
        QCOMPARE(loadError(reread), std::nullopt);
        QCOMPARE(reread.value(QStringLiteral("username")), value);
    }

    void removedEntryIsGoneFromTheFile()
    {
        writeFile(m_path, "[General]\nusername=bob\npassword=plain-secret\n");
        IniPreferenceStore store(m_path);
        store.load();
        store.remove(QStringLiteral("password"));
        QVERIFY(!test::finish(store.persist()).error);

        QFile file(m_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray bytes = file.readAll();
        QVERIFY(!bytes.contains("plain-secret"));
        QVERIFY(bytes.contains("username=bob"));
    }

    // A failed write is reported, and a later one that works is not reported
    // as failed.
    void persistFailsThenRecovers()
    {
        const QString folder = m_dir.filePath(QStringLiteral("blocked"));
        const QString path = folder + QStringLiteral("/Quorvik.ini");
        writeFile(folder, "a file where the folder should be");

        IniPreferenceStore store(path);
        store.load();
        store.setValue(QStringLiteral("username"), QStringLiteral("first"));
        QCOMPARE(test::finish(store.persist()).error,
                 QStringLiteral("the preference file %1 cannot be written").arg(path));

        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
        store.setValue(QStringLiteral("password"), QStringLiteral("second"));
        QCOMPARE(test::finish(store.persist()).error, std::nullopt);

        IniPreferenceStore reread(path);
        reread.load();
        QCOMPARE(reread.value(QStringLiteral("username")), QStringLiteral("first"));
        QCOMPARE(reread.value(QStringLiteral("password")), QStringLiteral("second"));
    }

private:
    QTemporaryDir m_dir;
    QString m_path;
};

QTEST_GUILESS_MAIN(TestIniPreferenceStore)
#include "tst_IniPreferenceStore.moc"
