/*
 * Checks a preference store that keeps its entries in an INI file, using real files in a temporary
 * directory. A typical test writes bytes, loads them through a store, changes an entry, persists
 * it, and then compares the file's bytes or reads it through a second store, so that nothing held
 * in memory by the first can hide a bad write. Load failures arrive as exceptions, which
 * loadError() turns into values; save results come through test::finish() or test::track().
 * Functions ending in _data supply the rows for the test of the same name. Tests that might block
 * carry a way out, a PipeRelease or a load on its own thread, so that they fail instead of
 * hanging.
 */
#include "Await.h"
#include "PathKind.h"

#include "account/IniPreferenceStore.h"
#include "base/Error.h"

#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLocalServer>
#include <QLockFile>
#include <QScopeGuard>
#include <QSettings>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvik;
using quorvik::test::kindAt;

namespace {

// Replaces whatever the file held. The QFile closes at the end of the function, so the bytes are
// written out before a store opens the path. QVERIFY leaves by a plain return, which is why this
// returns void; a failed open ends this helper, not the test that called it.
void writeFile(const QString &path, const QByteArray &bytes)
{
    QFile file(path);
    QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

QByteArray readFile(const QString &path)
{
    // The marker keeps a file that cannot be opened apart from an empty one, so a comparison with
    // expected bytes fails and shows why.
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// The description load() fails with, or nullopt when it succeeds.
std::optional<QString> loadError(IniPreferenceStore &store)
{
    // Only Error becomes a value. An exception of another type passes on to the caller, or out of
    // the future's get() when this runs through std::async.
    try {
        store.load();
        return std::nullopt;
    } catch (const Error &error) {
        return error.description();
    }
}

// Lets a reader that hangs in open() on a named pipe go, after `after`: it
// opens the writing end (which only succeeds while a reader is there) and
// closes it again, so that the reader sees an empty file. A reader that
// never hangs never needs it; one that did fails its test instead of hanging
// it, and released() says so.
class PipeRelease
{
public:
    PipeRelease(QString path, std::chrono::milliseconds after)
        : m_path(QFile::encodeName(path))
        , m_thread([this, after] { run(after); })
    {
    }
    ~PipeRelease()
    {
        {
            // The flag changes under the mutex so that the thread cannot test it, miss the change
            // and then sleep through the notification. The join has to come before the members are
            // destroyed, because run() uses them until it returns.
            const std::lock_guard guard(m_mutex);
            m_stop = true;
        }
        m_wake.notify_one();
        m_thread.join();
    }
    // Read from the test's thread while run() may be writing it, without the mutex; that is why
    // m_released is atomic and m_stop is not.
    bool released() const { return m_released; }

private:
    void run(std::chrono::milliseconds after)
    {
        std::unique_lock guard(m_mutex);
        const auto deadline = std::chrono::steady_clock::now() + after;
        // Waits out the delay before touching the pipe. A stop during this time ends the thread
        // without the path ever being opened, which is the course of a test whose reader does not
        // hang.
        while (!m_stop && std::chrono::steady_clock::now() < deadline) {
            m_wake.wait_until(guard, deadline, [this] { return m_stop; });
            if (m_stop)
                return;
        }
        // Until stopped, a reader that comes later is let go too.
        while (!m_stop) {
            // With O_NONBLOCK, opening a pipe for writing fails at once when no reader is there.
            // Without it the call would wait for a reader while holding the mutex, and the
            // destructor could never set m_stop.
            const int fd = ::open(m_path.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
            if (fd >= 0) {
                ::close(fd);
                m_released = true;
            }
            // Waiting gives up the mutex, which lets the destructor in. The 50 ms pause also sets
            // how soon a reader that arrives later is noticed.
            m_wake.wait_for(guard, std::chrono::milliseconds(50), [this] { return m_stop; });
        }
    }

    QByteArray m_path;
    std::mutex m_mutex;
    std::condition_variable m_wake;
    bool m_stop = false;
    std::atomic<bool> m_released = false;
    // Declared last because members are initialised in order of declaration: the thread starts
    // running at once and needs the path, the mutex, the condition and both flags to exist
    // already.
    std::thread m_thread;
};

// A well-formed file of the given size: an account, then comment lines.
QByteArray largeFile(qsizetype size)
{
    // The two header lines take 23 bytes, so the size asked for must be at least that for the
    // result to match it.
    QByteArray bytes("[General]\nusername=bob\n");
    // Each comment line is 80 bytes: 2 for the mark and blank, 77 of filler and 1 line end.
    const QByteArray comment = "; " + QByteArray(77, 'x') + '\n';
    while (bytes.size() + comment.size() <= size)
        bytes += comment;
    // Blank lines fill the rest to the exact byte. For 1048577 bytes, the 23 of the header and
    // 13106 comment lines make 1048503, and 74 line ends follow.
    return bytes + QByteArray(size - bytes.size(), '\n');
}

} // namespace

// Qt Test calls the private slots by way of the meta-object, so a new test only has to be declared
// among them. The rows and tests share one directory and one path, and what they leave beside
// m_path stays for the next.
class TestIniPreferenceStore : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("Quorvik.ini"));
        // Runs before each test and each data row, so they start without a preference file. The
        // result is ignored because there is often nothing to remove. A folder at this path, or a
        // lock file beside it, is not cleared here; the tests that make those remove them
        // themselves.
        QFile::remove(m_path);
    }

    void missingFileLoadsEmptyAndIsCreatedOnPersist()
    {
        // The folder does not exist either, so the save has to create it as well as the file.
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
            << QByteArray("; a comment\n# another\n\n  \nusername = bob\n");
        QTest::newRow("CRLF line ends") << QByteArray("[General]\r\nusername=bob\r\n");
        // If the mark were taken as part of the first key, "username" would be reported as
        // missing.
        QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFusername=bob\n");
        QTest::newRow("other sections") << QByteArray("username=bob\n[Window]\nsize=\"1, 2\"\n");
        // A quote opens a quoted value only as its first character. Here and in the next row it
        // comes after "a", so the file loads; the malformed row "unclosed quote" begins its value
        // with one and fails.
        QTest::newRow("escaped quote") << QByteArray("username=bob\nnote=a\\\"b\n");
        QTest::newRow("lone quote in a plain value") << QByteArray("note=a\"b\nusername=bob\n");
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
        // The backslash is the last character before the line end. The load fails as a whole,
        // instead of joining the two lines or keeping the backslash as text.
        QTest::newRow("line continuation") << QByteArray("password=abc\\\nusername=bob\n");
        QTest::newRow("invalid UTF-8") << QByteArray("username=b\xFF\xFEob\n");
        // The first two bytes of a three-byte character, cut off by the end of the file.
        QTest::newRow("truncated UTF-8") << QByteArray("username=\xE4\xB8");
        // The length is given because the data starts with a zero byte: taken as a C string it
        // would be empty, and an empty file loads without error.
        QTest::newRow("binary") << QByteArray("\x00\x01\x02\xFF", 4);
    }

    void malformedFilesFailToLoad()
    {
        QFETCH(QByteArray, bytes);
        writeFile(m_path, bytes);
        IniPreferenceStore store(m_path);
        QCOMPARE(loadError(store), QStringLiteral("无法解析配置文件 %1").arg(m_path));
    }

    void unreadableFileFailsToLoad()
    {
        QVERIFY(QDir().mkpath(m_path)); // a folder where the file should be
        IniPreferenceStore store(m_path);
        QCOMPARE(loadError(store), QStringLiteral("无法读取配置文件 %1").arg(m_path));
        // init() removes only files, so a folder left here would stand in the way of the tests
        // that follow.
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
        // One blank on each side of the equals sign is spacing and is dropped, while the blanks
        // around the second comma belong to the value.
        QTest::newRow("spacing around =") << QByteArray("password = a, b ,c") << QStringLiteral("a, b ,c");
        QTest::newRow("tab around =") << QByteArray("password\t=\tabc") << QStringLiteral("abc");
        QTest::newRow("semicolon") << QByteArray("password=abc;def") << QStringLiteral("abc;def");
        QTest::newRow("leading semicolon") << QByteArray("password=;abc") << QStringLiteral(";abc");
        QTest::newRow("backslashes") << QByteArray("password=x\\y\\z") << QStringLiteral("x\\y\\z");
        // Outside quotes a backslash is plain text: this is three characters, not "a" and a
        // backspace. Escapes are decoded only within quotes, as in "quoted escapes" below.
        QTest::newRow("backslash b") << QByteArray("password=a\\b") << QStringLiteral("a\\b");
        QTest::newRow("inner quotes") << QByteArray("password=a\"b\"c") << QStringLiteral("a\"b\"c");
        QTest::newRow("one inner quote") << QByteArray("password=a\"b") << QStringLiteral("a\"b");
        QTest::newRow("hash and equals") << QByteArray("password=#a=b") << QStringLiteral("#a=b");
        QTest::newRow("variant-like text")
            << QByteArray("password=@Invalid()") << QStringLiteral("@Invalid()");
        // The entry is there with an empty value, which differs from a missing entry: comparing
        // the optional with a string succeeds only if it holds one.
        QTest::newRow("empty") << QByteArray("password=") << QString();
        QTest::newRow("UTF-8") << QByteArray("password=密码") << QStringLiteral("密码");
        QTest::newRow("quoted comma") << QByteArray("password=\"a,b\"") << QStringLiteral("a,b");
        QTest::newRow("quoted blanks") << QByteArray("password=  \"  a b \"  ") << QStringLiteral("  a b ");
        // Inside the quotes the file has a doubled backslash, escaped quotes, \t, the hexadecimal
        // \x41 and the octal \102. They decode to one backslash, plain quotes, a tab, "A" and "B",
        // and the semicolon starts no comment.
        QTest::newRow("quoted escapes") << QByteArray("password=\"D\\\\u \\\"q\\\" \\t\\x41\\102;\"")
                                        << QStringLiteral("D\\u \"q\" \tAB;");
        QTest::newRow("quoted, then a comment")
            << QByteArray("password=\"a;b\" ; note") << QStringLiteral("a;b");
        // Within quotes a doubled at sign stands for one. The same text without quotes is
        // ambiguous, see "doubled at sign" below.
        QTest::newRow("quoted at signs") << QByteArray("password=\"@@x\"") << QStringLiteral("@x");
    }

    void handWrittenValues()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, expected);
        writeFile(m_path, "[General]\n" + line + "\n");

        IniPreferenceStore store(m_path);
        store.load();
        QCOMPARE(store.value(QStringLiteral("password")), expected);
        QCOMPARE(store.ambiguity(QStringLiteral("password")), std::nullopt);

        // Changing a different key forces a rewrite of the file, after which the second store must
        // still find the hand-written value.
        store.setValue(QStringLiteral("username"), QStringLiteral("bob"));
        QVERIFY(!test::finish(store.persist()).error);
        IniPreferenceStore reread(m_path);
        reread.load();
        QCOMPARE(reread.value(QStringLiteral("password")), expected);
    }

    // Text that could mean more than one value is not read: the entry reads
    // as missing, says why without quoting the value, and stays as written
    // when the file is rewritten for another change.
    void ambiguousValuesStayAsWritten_data()
    {
        QTest::addColumn<QByteArray>("lines");
        QTest::addColumn<int>("line");
        QTest::newRow("leading blanks") << QByteArray("password=  Kq7") << 2;
        // The blank after the equals sign has no partner before it, so it may be spacing or the
        // start of the value. "password = a, b ,c" has one on each side and reads.
        QTest::newRow("leading blank, no spacing before =") << QByteArray("password= Kq7") << 2;
        QTest::newRow("two blanks after spaced =") << QByteArray("password =  Kq7") << 2;
        QTest::newRow("trailing blank") << QByteArray("password=Kq7 ") << 2;
        // The file has two backslashes here, which can mean two as written or one that was
        // escaped.
        QTest::newRow("escaped backslash") << QByteArray("password=a\\\\Kq7") << 2;
        QTest::newRow("escaped quotes") << QByteArray("password=\\\"Kq7\\\"") << 2;
        QTest::newRow("doubled at sign") << QByteArray("password=@@Kq7") << 2;
        QTest::newRow("comment after a blank") << QByteArray("password=Kq7 ;note") << 2;
        QTest::newRow("text after the closing quote") << QByteArray("password=\"Kq7\"x") << 2;
        QTest::newRow("quoted list") << QByteArray("password=\"Kq7\", \"b\"") << 2;
        QTest::newRow("unknown escape in quotes") << QByteArray("password=\"\\yKq7\"") << 2;
        QTest::newRow("quoted encoded value") << QByteArray("password=\"@Kq7(x)\"") << 2;
        QTest::newRow("two lines") << QByteArray("password=Kq7\nother=1\npassword=Kq7b") << 2;
    }

    void ambiguousValuesStayAsWritten()
    {
        QFETCH(QByteArray, lines);
        QFETCH(int, line);
        const QByteArray text = "[General]\n" + lines + "\nusername=bob\n";
        writeFile(m_path, text);

        IniPreferenceStore store(m_path);
        QCOMPARE(loadError(store), std::nullopt);
        QCOMPARE(store.value(QStringLiteral("password")), std::nullopt);
        const std::optional<QString> why = store.ambiguity(QStringLiteral("password"));
        QVERIFY(why);
        // The text puts %2 before %1, but arg() fills the lowest number first: the line number
        // goes in, then the path. With the path last, a percent sign in it is not taken for a
        // placeholder.
        QVERIFY2(why->startsWith(
                     QStringLiteral("password 项 (%2 第 %1 行) 有不止一种读法: ").arg(line).arg(m_path)),
                 qPrintable(*why));
        // Each row's value contains "Kq7", so finding that text in the message would mean that it
        // gives away part of a password.
        QVERIFY2(!why->contains(QStringLiteral("Kq7")), qPrintable(*why));
        QCOMPARE(store.value(QStringLiteral("username")), QStringLiteral("bob"));
        QCOMPARE(store.ambiguity(QStringLiteral("username")), std::nullopt);

        store.setValue(QStringLiteral("username"), QStringLiteral("alice"));
        QVERIFY(!test::finish(store.persist()).error);
        // The comparison covers the whole file, so the ambiguous lines must survive byte for byte
        // while username changes.
        QByteArray expected = text;
        expected.replace("username=bob", "username=alice");
        QCOMPARE(readFile(m_path), expected);

        // A value set by the program replaces the entry.
        store.setValue(QStringLiteral("password"), QStringLiteral("  new"));
        // Setting a value clears the ambiguity at once, before anything is saved.
        QCOMPARE(store.ambiguity(QStringLiteral("password")), std::nullopt);
        QVERIFY(!test::finish(store.persist()).error);
        IniPreferenceStore reread(m_path);
        reread.load();
        // The two leading blanks would be ambiguous if written bare, so this also shows that the
        // store writes them in a form it can read back. In the row with two password lines,
        // neither old one may remain to compete.
        QCOMPARE(reread.value(QStringLiteral("password")), QStringLiteral("  new"));
    }

    // Files the earlier versions wrote through QSettings: a value that it wrote
    // as it is reads exactly; one it escaped without quotes is ambiguous, and
    // never reads as another value.
    void filesOfEarlierVersions_data()
    {
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("readsExactly");
        QTest::newRow("plain") << QStringLiteral("student01") << true;
        QTest::newRow("blanks inside") << QStringLiteral("a b") << true;
        QTest::newRow("Chinese") << QStringLiteral("学生") << true;
        QTest::newRow("empty") << QString() << true;
        QTest::newRow("comma (quoted)") << QStringLiteral("a,b") << true;
        QTest::newRow("semicolon (quoted)") << QStringLiteral("a;b") << true;
        QTest::newRow("outer blanks (quoted)") << QStringLiteral(" padded ") << true;
        QTest::newRow("quoted with escapes") << QStringLiteral("D\\u;\"x\"") << true;
        QTest::newRow("backslash") << QStringLiteral("DOMAIN\\user") << false;
        QTest::newRow("quote") << QStringLiteral("a\"b") << false;
        QTest::newRow("at sign") << QStringLiteral("@home") << false;
    }

    void filesOfEarlierVersions()
    {
        QFETCH(QString, value);
        QFETCH(bool, readsExactly);
        {
            QSettings earlier(m_path, QSettings::IniFormat);
            earlier.setValue(QStringLiteral("username"), value);
            // Writes the file now, so that status() reports on the write and not just on the
            // opening. The object is also gone before the store reads the file.
            earlier.sync();
            QCOMPARE(earlier.status(), QSettings::NoError);
        }
        IniPreferenceStore store(m_path);
        QCOMPARE(loadError(store), std::nullopt);
        if (readsExactly) {
            QCOMPARE(store.value(QStringLiteral("username")), value);
        } else {
            QCOMPARE(store.value(QStringLiteral("username")), std::nullopt);
            QVERIFY(store.ambiguity(QStringLiteral("username")));
        }
    }

    // Only the changed entries change: comments, other sections and the
    // file's line ends stay.
    void rewriteKeepsOtherLines_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("changed in place")
            << QByteArray("; mine\n[General]\nusername=bob\npassword=x\n\n[Window]\nsize=\"1, 2\"\n")
            << QByteArray("; mine\n[General]\nusername=alice\n\n[Window]\nsize=\"1, 2\"\n");
        // The new entry goes directly after the section's last one, ahead of the blank line that
        // separates the next section.
        QTest::newRow("added after the last entry")
            << QByteArray("[General]\nother=1\n\n[Window]\nw=2\n")
            << QByteArray("[General]\nother=1\nusername=alice\n\n[Window]\nw=2\n");
        // Entries ahead of any header count as the general section, so no header is added. The
        // file's last line has no line end, yet the rewritten one gets one.
        QTest::newRow("no section header")
            << QByteArray("other=1\npassword=x") << QByteArray("other=1\nusername=alice\n");
        // An entry placed above [Window] needs no header to be read, but one is written with it.
        // It cannot go below, where it would belong to Window.
        QTest::newRow("only another section")
            << QByteArray("[Window]\nw=2\n") << QByteArray("[General]\nusername=alice\n\n[Window]\nw=2\n");
        QTest::newRow("empty file") << QByteArray("") << QByteArray("[General]\nusername=alice\n");
        QTest::newRow("CRLF line ends") << QByteArray("[General]\r\nusername=bob\r\npassword=x\r\n")
                                        << QByteArray("[General]\r\nusername=alice\r\n");
        QTest::newRow("same keys in another section")
            << QByteArray("[General]\nusername=bob\n[Other]\nusername=keep\npassword=keep\n")
            << QByteArray("[General]\nusername=alice\n[Other]\nusername=keep\npassword=keep\n");
        // The first username line takes the new value and the second is dropped, so no stale
        // duplicate is left. Removing password takes out both of its lines.
        QTest::newRow("repeated entries") << QByteArray("username=a\npassword=x\nusername=b\npassword=y\n")
                                          << QByteArray("username=alice\n");
    }

    void rewriteKeepsOtherLines()
    {
        QFETCH(QByteArray, before);
        QFETCH(QByteArray, after);
        writeFile(m_path, before);
        IniPreferenceStore store(m_path);
        QCOMPARE(loadError(store), std::nullopt);
        store.setValue(QStringLiteral("username"), QStringLiteral("alice"));
        store.remove(QStringLiteral("password"));
        QVERIFY(!test::finish(store.persist()).error);
        QCOMPARE(readFile(m_path), after);
    }

    // "Group/name" is the entry name under [Group], as QSettings names it:
    // read there only, changed in place, added after the group's last entry
    // or as a new group at the end.
    void groupedKeys_data()
    {
        QTest::addColumn<QByteArray>("before");
        QTest::addColumn<std::optional<QString>>("read");  // Network/gateway before the change
        QTest::addColumn<std::optional<QString>>("value"); // set, or removed when nullopt
        QTest::addColumn<QByteArray>("after");
        const std::optional<QString> none;
        const std::optional<QString> local = QStringLiteral("127.0.0.1:8080");
        QTest::newRow("new group at the end")
            << QByteArray("[General]\nusername=bob\n") << none << local
            << QByteArray("[General]\nusername=bob\n\n[Network]\ngateway=127.0.0.1:8080\n");
        // The blank line already at the end serves as the separator, so no second one is added. An
        // empty file, as in the next row, gets none at all.
        QTest::newRow("new group after a blank line")
            << QByteArray("username=bob\n\n") << none << local
            << QByteArray("username=bob\n\n[Network]\ngateway=127.0.0.1:8080\n");
        QTest::newRow("empty file") << QByteArray() << none << local
                                    << QByteArray("[Network]\ngateway=127.0.0.1:8080\n");
        QTest::newRow("changed in place")
            << QByteArray("[Network]\ngateway=127.0.0.55\n; campus B\ninterface=eth0\n[Window]\nw=1\n")
            << std::optional(QStringLiteral("127.0.0.55")) << local
            << QByteArray("[Network]\ngateway=127.0.0.1:8080\n; campus B\ninterface=eth0\n[Window]\nw=1\n");
        QTest::newRow("added after the group's last entry")
            << QByteArray("[Network]\ninterface=eth0\n\n[Window]\nw=1\n") << none << local
            << QByteArray("[Network]\ninterface=eth0\ngateway=127.0.0.1:8080\n\n[Window]\nw=1\n");
        QTest::newRow("removed") << QByteArray(
            "username=bob\n[Network]\ngateway = 127.0.0.55\ninterface=eth0\n")
                                 << std::optional(QStringLiteral("127.0.0.55")) << none
                                 << QByteArray("username=bob\n[Network]\ninterface=eth0\n");
        // Neither the general gateway nor the one in [Other] answers for Network/gateway: it reads
        // as missing, and both lines stay when the new group is added.
        QTest::newRow("the same name elsewhere stays")
            << QByteArray("gateway=general\n[Other]\ngateway=other\n") << none << local
            << QByteArray("gateway=general\n[Other]\ngateway=other\n\n[Network]\ngateway=127.0.0.1:8080\n");
        // The quotes are not part of the value that is read, and the replacement is written
        // without them because it needs none. The new line takes over the file's CRLF ends.
        QTest::newRow("quoted value, CRLF") << QByteArray("[Network]\r\ngateway=\"[::1]:81\"\r\n")
                                            << std::optional(QStringLiteral("[::1]:81")) << local
                                            << QByteArray("[Network]\r\ngateway=127.0.0.1:8080\r\n");
    }

    void groupedKeys()
    {
        QFETCH(QByteArray, before);
        QFETCH(std::optional<QString>, read);
        QFETCH(std::optional<QString>, value);
        QFETCH(QByteArray, after);
        const QString key = QStringLiteral("Network/gateway");
        writeFile(m_path, before);
        IniPreferenceStore store(m_path);
        QCOMPARE(loadError(store), std::nullopt);
        QCOMPARE(store.value(key), read);
        if (value)
            store.setValue(key, *value);
        else
            store.remove(key);
        QVERIFY(!test::finish(store.persist()).error);
        QCOMPARE(readFile(m_path), after);

        IniPreferenceStore reread(m_path);
        reread.load();
        QCOMPARE(reread.value(key), value);
        // QSettings, the earlier reader and writer of the file, reads it the same.
        QCOMPARE(QSettings(m_path, QSettings::IniFormat).value(key).toString(), value.value_or(QString()));
    }

    // A write applies this store's changes to the file as it is then.
    void entriesWrittenMeanwhileAreKept()
    {
        writeFile(m_path, "[General]\nusername=bob\n");
        IniPreferenceStore store(m_path);
        store.load();
        // Plays another writer coming between this store's load and its save. If the save wrote
        // out what was loaded, other=1 would be lost.
        writeFile(m_path, "[General]\nusername=bob\nother=1\n");
        store.setValue(QStringLiteral("username"), QStringLiteral("alice"));
        QVERIFY(!test::finish(store.persist()).error);
        QCOMPARE(readFile(m_path), QByteArray("[General]\nusername=alice\nother=1\n"));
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
        // Written as it is, the break would end the entry and leave "b" as a stray line, which
        // fails to load.
        QTest::newRow("line break") << QStringLiteral("a\nb");
        QTest::newRow("Chinese") << QStringLiteral("用户名");
        QTest::newRow("empty") << QString();
        QTest::newRow("domain and user") << QStringLiteral("DOMAIN\\user");
        QTest::newRow("inner quote") << QStringLiteral("a\"b");
        QTest::newRow("semicolon") << QStringLiteral("a;b");
        QTest::newRow("leading comma") << QStringLiteral(",x");
        QTest::newRow("leading blanks") << QStringLiteral("  lead");
        QTest::newRow("leading tab") << QStringLiteral("\tlead");
        QTest::newRow("escapes as text") << QStringLiteral("\\\\ \\\"");
        QTest::newRow("at signs") << QStringLiteral("@@x");
        QTest::newRow("encoded-value form") << QStringLiteral("@Invalid()");
        QTest::newRow("blank before semicolon") << QStringLiteral("a ;b");
        // The literal is split because a hexadecimal escape takes in all the hex digits after it:
        // "\x01a" would be a single character. An escape in the file has the same problem, so the
        // writer must keep the control character apart from the "a" that follows.
        QTest::newRow("control before hex digit") << QStringLiteral("\x01"
                                                                    "a\x7f"
                                                                    "1");
    }

    // The program's own writes read back exactly, here and in QSettings.
    void storedValuesReadBackExactly()
    {
        QFETCH(QString, value);
        IniPreferenceStore store(m_path);
        // init() has removed the file, so this loads nothing and the save creates it.
        store.load();
        store.setValue(QStringLiteral("username"), value);
        QVERIFY(!test::finish(store.persist()).error);

        IniPreferenceStore reread(m_path);
        QCOMPARE(loadError(reread), std::nullopt);
        QCOMPARE(reread.value(QStringLiteral("username")), value);
        QCOMPARE(QSettings(m_path, QSettings::IniFormat).value(QStringLiteral("username")).toString(), value);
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
        // Looks at the raw bytes because a store would also report the entry as missing if the
        // secret were still there in a comment.
        QVERIFY(!bytes.contains("plain-secret"));
        QVERIFY(bytes.contains("username=bob"));
    }

    // Whatever is at the path, a load and a save end at once: anything but a
    // regular file of at most 1 MiB is refused, by name, with what it is,
    // and stays as it was: a save does not replace it with a file.
    void oddFilesAreRefusedAtOnce_data()
    {
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("why"); // after the file's name
        QTest::newRow("named pipe") << QStringLiteral("fifo") << QStringLiteral(" 是命名管道, 不是普通文件");
        // The link is followed, and the message names what it leads to. Reading this device never
        // reaches an end, so it has to be refused before its contents are read.
        QTest::newRow("link to /dev/zero")
            << QStringLiteral("zero") << QStringLiteral(" 是字符设备, 不是普通文件");
        QTest::newRow("socket") << QStringLiteral("socket") << QStringLiteral(" 是套接字, 不是普通文件");
        QTest::newRow("2 MiB file") << QStringLiteral("large") << QStringLiteral(" 大于 1 MiB");
        // One byte over the bound, 1048577, to pin down where it lies.
        QTest::newRow("1 MiB and a byte")
            << QStringLiteral("just too large") << QStringLiteral(" 大于 1 MiB");
    }
    void oddFilesAreRefusedAtOnce()
    {
        QFETCH(QString, plant);
        QFETCH(QString, why);
        // Has to live until the test ends, because closing the server removes its socket file and
        // the last comparison of kinds would then fail.
        QLocalServer socket;
        if (plant == u"fifo")
            QCOMPARE(::mkfifo(QFile::encodeName(m_path).constData(), 0600), 0);
        else if (plant == u"zero")
            QVERIFY(QFile::link(QStringLiteral("/dev/zero"), m_path));
        else if (plant == u"socket")
            QVERIFY(socket.listen(m_path));
        else
            writeFile(m_path, largeFile(plant == u"large" ? 2 * 1024 * 1024 : 1024 * 1024 + 1));
        const QString before = kindAt(m_path);
        // Runs on an early return from a failed check too. Objects are destroyed in reverse order,
        // so the release thread has stopped before the path is removed. For the link, only the
        // link goes.
        const auto cleanUp = qScopeGuard([this] { QFile::remove(m_path); });
        // Three seconds is longer than the 2 s allowed below, so a reader that had to be let go
        // fails on time as well. For a regular file the opening would succeed even without a
        // reader, so released() stays false there only because the test ends sooner.
        const PipeRelease release(m_path, std::chrono::seconds(3));

        IniPreferenceStore store(m_path);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(loadError(store), QStringLiteral("配置文件未读取: ") + m_path + why);
        QCOMPARE(store.value(QStringLiteral("username")), std::nullopt);

        // The failed load leaves the store usable: it takes a change, and the save must then
        // refuse the path by itself.
        store.setValue(QStringLiteral("username"), QStringLiteral("alice"));
        const auto persisted = test::finish(store.persist(), 5000);
        QVERIFY(persisted.done);
        QCOMPARE(persisted.error, QStringLiteral("配置文件未写入: ") + m_path + why);
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!release.released());
        QCOMPARE(kindAt(m_path), before);
    }

    // A lock file that is no regular file would hold the save up in reading
    // who holds it: the save is refused at once, by the lock's name.
    void oddLockFileIsRefusedAtOnce()
    {
        writeFile(m_path, "[General]\nusername=bob\n");
        const QString lockPath = m_path + QStringLiteral(".lock");
        QCOMPARE(::mkfifo(QFile::encodeName(lockPath).constData(), 0600), 0);
        // init() does not clear the lock path, and a pipe left there would make later saves to
        // m_path fail.
        const auto cleanUp = qScopeGuard([&lockPath] { QFile::remove(lockPath); });
        const PipeRelease release(lockPath, std::chrono::seconds(3));

        IniPreferenceStore store(m_path);
        store.load();
        store.setValue(QStringLiteral("username"), QStringLiteral("alice"));
        QElapsedTimer clock;
        clock.start();
        const auto persisted = test::finish(store.persist(), 5000);
        QVERIFY(persisted.done);
        QCOMPARE(persisted.error,
                 QStringLiteral("配置文件未写入: %1 是命名管道, 不是普通文件").arg(lockPath));
        QVERIFY2(clock.elapsed() < 2000, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(!release.released());
        QCOMPARE(kindAt(lockPath), QStringLiteral("fifo"));
        // The refusal comes before the preference file is touched, so its old contents are intact.
        QCOMPARE(readFile(m_path), QByteArray("[General]\nusername=bob\n"));
    }

    // The file is the one QSettings, which earlier versions wrote it with,
    // keeps for organisation and application "Quorvik".
    void defaultFileIsWhereQSettingsKeepsIt()
    {
        QCOMPARE(IniPreferenceStore().filePath(),
                 QSettings(QSettings::IniFormat, QSettings::UserScope, QStringLiteral("Quorvik"),
                           QStringLiteral("Quorvik"))
                     .fileName());
    }

    // The program never writes a file that it would then refuse to read.
    void saveThatWouldPassTheBoundIsRefused()
    {
        // The file starts at 1048476 bytes. "note=", 200 characters and a line end add 206, which
        // makes 1048682 and passes the bound of 1048576.
        writeFile(m_path, largeFile(1024 * 1024 - 100));
        IniPreferenceStore store(m_path);
        QCOMPARE(loadError(store), std::nullopt);
        store.setValue(QStringLiteral("note"), QString(200, u'x'));
        QCOMPARE(test::finish(store.persist()).error,
                 QStringLiteral("配置文件未写入: %1 写入后将大于 1 MiB").arg(m_path));
        QCOMPARE(readFile(m_path).size(), 1024 * 1024 - 100);
    }

    // Another process holding the file's lock holds a save up for a few
    // seconds, not for as long as it likes: the save then fails, naming the
    // lock, and the lock stays the holder's. What waits for the save (a load,
    // the end of the process) waits no longer; the change is written by the
    // next save once the lock is free.
    void heldLockHoldsASaveUpForSecondsOnly()
    {
        writeFile(m_path, "[General]\nusername=bob\n");
        const QString lockPath = m_path + QStringLiteral(".lock");
        // Two QLockFile objects exclude each other even within one process, so this one can play
        // the other process.
        QLockFile held(lockPath); // names a live process: never stale by its holder
        QVERIFY(held.lock());

        IniPreferenceStore store(m_path);
        store.load();
        store.setValue(QStringLiteral("username"), QStringLiteral("alice"));
        QElapsedTimer clock;
        clock.start();
        // Tracked and not waited for, so that the load below starts while the save is still held
        // up by the lock.
        auto persisted = test::track(store.persist());
        // Loaded on a thread of its own, so that a wait without end fails
        // this test instead of hanging it.
        IniPreferenceStore other(m_path);
        // The future's destructor waits for the thread, and it runs before that of "other", which
        // was declared earlier; the thread therefore never uses a destroyed store.
        auto loaded = std::async(std::launch::async, [&other] { return loadError(other); });
        const bool inTime = loaded.wait_for(std::chrono::seconds(8)) == std::future_status::ready;
        const qint64 waited = clock.elapsed();
        // A load that is still waiting must be let go before the check below returns, or the
        // future's destructor would wait for it without end.
        if (!inTime)
            held.unlock();
        QVERIFY2(inTime, "a load waited for the save for more than 8 s");
        QCOMPARE(loaded.get(), std::nullopt);
        // Brackets the 3 s limit: a shorter time would mean that the load did not wait for the
        // save, a longer one that the limit did not hold.
        QVERIFY2(waited >= 2500 && waited < 5000, qPrintable(QString::number(waited)));
        QCOMPARE(other.value(QStringLiteral("username")), QStringLiteral("bob"));
        // The load may return before the save's result gets here, so this keeps processing events
        // for up to a second.
        QTRY_VERIFY_WITH_TIMEOUT(persisted->done, 1000);
        QCOMPARE(
            persisted->error,
            QStringLiteral("配置文件未写入: %1 被另一个进程锁定 (%2), 3 秒内未解锁").arg(m_path, lockPath));
        // isLocked() gives only this object's own view, so the next line also checks that the
        // failed save has not deleted the lock file from disk.
        QVERIFY(held.isLocked());
        QVERIFY(QFileInfo::exists(lockPath));

        held.unlock();
        // No value is set again: the change from the failed save is still pending, and this save
        // writes it.
        QCOMPARE(test::finish(store.persist()).error, std::nullopt);
        QVERIFY(readFile(m_path).contains("username=alice"));
    }

    // A failed write is reported, and a later one that works is not reported
    // as failed.
    void persistFailsThenRecovers()
    {
        const QString folder = m_dir.filePath(QStringLiteral("blocked"));
        const QString path = folder + QStringLiteral("/Quorvik.ini");
        // A regular file under the folder's name keeps the folder from being created, so the save
        // has nowhere to write.
        writeFile(folder, "a file where the folder should be");

        IniPreferenceStore store(path);
        store.load();
        store.setValue(QStringLiteral("username"), QStringLiteral("first"));
        QCOMPARE(test::finish(store.persist()).error, QStringLiteral("无法写入配置文件 %1").arg(path));

        QVERIFY(QFile::remove(folder));
        QVERIFY(QDir().mkpath(folder));
        store.setValue(QStringLiteral("password"), QStringLiteral("second"));
        QCOMPARE(test::finish(store.persist()).error, std::nullopt);

        IniPreferenceStore reread(path);
        reread.load();
        // "first" was set before the failed save and not repeated, so finding it shows that the
        // failure did not discard the change.
        QCOMPARE(reread.value(QStringLiteral("username")), QStringLiteral("first"));
        QCOMPARE(reread.value(QStringLiteral("password")), QStringLiteral("second"));
    }

private:
    // Made once with the test object and deleted, with its contents, when that is destroyed.
    QTemporaryDir m_dir;
    QString m_path;
};

// Runs the tests under a QCoreApplication, which provides an event loop without needing a display.
// The include after it brings in the meta-object code, needed here because the Q_OBJECT class is
// defined in a source file and not in a header.
QTEST_GUILESS_MAIN(TestIniPreferenceStore)
#include "tst_IniPreferenceStore.moc"
