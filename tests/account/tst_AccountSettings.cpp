/*
 * Runs the account settings provider against a real preference file in a temporary folder and the
 * real keyring. A typical test puts both into a starting state, opens a provider, compares what it
 * reads, then looks at the stores through separate store objects or the raw bytes. A second
 * provider, mostly called restarted, shares nothing with the first but the stores and so plays the
 * next program start. Two wrapper stores inject failures at chosen points of a save. The tests
 * share one keyring entry and one file path, so init() resets both. writeAccount() stores in the
 * background, so a test must drain the saves or poll before it judges the stores.
 */
#include "Await.h"
#include "StoredAccount.h"
#include "ConsoleCapture.h"

#include "account/AccountSettingsProvider.h"
#include "account/CredentialFailure.h"
#include "account/IniPreferenceStore.h"
#include "account/KeychainCredentialStore.h"
#include "account/SettingsTable.h"
#include "base/Error.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QLockFile>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>
#include <atomic>
#include <set>
#include <chrono>
#include <thread>

using namespace quorvik;

// Both types are column types in the test tables, which QTest keeps by metatype. The macro
// specialises a template from the global namespace, so it has to come before the unnamed namespace
// opens and cannot move into it.
Q_DECLARE_METATYPE(std::set<int>)
Q_DECLARE_METATYPE(std::optional<quorvik::CredentialFailure>)

namespace {

// Shared by the failing store and by the expected texts, so a test can tell the injected failure
// from a real keyring error, whose words would differ.
const QString faultText = QStringLiteral("credential store out of order");

// The real credential store, failing reads or writes on demand. Failures come
// after the real call so that they arrive asynchronously, as real ones do.
class FaultyCredentialStore final : public CredentialStore
{
public:
    // The switches are read on each call, not at construction, so a factory can make the store
    // first and set them afterwards. failRead touches only readPassword() of this class: the read
    // that writePassword() makes goes straight to m_real.
    bool failRead = false;
    bool failWrite = false;
    // A write fails as the credential store says; NoAnswer after the real
    // write (the answer came too late), the others before it.
    std::optional<CredentialFailure> writeFailure;

    // Waits for the real read before it looks at failRead. An error from the real keyring passes
    // through as it is, since nothing here catches it, and then shows up with a text other than
    // faultText.
    QCoro::Task<std::optional<QString>> readPassword() override
    {
        std::optional<QString> password = co_await m_real.readPassword();
        if (failRead)
            throw Error(faultText);
        co_return password;
    }

    // Has three ways out: write and then fail, write and succeed, or fail without writing. With
    // NoAnswer the keyring holds the new password although the caller is told of a failure; with
    // Locked, NoService or failWrite it still holds the old one.
    QCoro::Task<void> writePassword(QString password) override
    {
        // An empty optional is unequal to any value, so this needs no has_value() check, and the
        // dereference below it is reached only when a failure is set.
        if (writeFailure == CredentialFailure::NoAnswer) {
            co_await m_real.writePassword(password);
            throw CredentialError(*writeFailure, QStringLiteral("无法保存密码: 密钥环在 5 秒内没有应答"));
        }
        if (!failWrite && !writeFailure) {
            co_await m_real.writePassword(password);
            co_return;
        }
        // The result is dropped on purpose: the read only provides a real round trip to the
        // keyring before the throw, without changing what is stored.
        co_await m_real.readPassword();
        // writeFailure goes before failWrite when both are set. It throws the error type that
        // carries the kind of failure, while failWrite gives a plain Error with no kind.
        if (writeFailure)
            throw CredentialError(*writeFailure,
                                  QStringLiteral("无法保存密码: ") + credentialFailureWords(*writeFailure));
        throw Error(faultText);
    }

private:
    KeychainCredentialStore m_real;
};

// The real preference file, whose persists fail on demand, counted from the
// store's first: as a full disk would, they write nothing and keep what they
// hold for the next write.
class FaultyPreferences final : public PreferenceStore
{
public:
    explicit FaultyPreferences(const QString &path) : m_real(path) { }
    // Numbers of the persist calls that fail, starting at 1: {1} fails the first, {2} only the
    // second, and an empty set none. The count starts with the store's construction, so a persist
    // made while opening counts too.
    std::set<int> failing;

    void load() override { m_real.load(); }
    std::optional<QString> value(const QString &key) const override { return m_real.value(key); }
    std::optional<QString> ambiguity(const QString &key) const override { return m_real.ambiguity(key); }
    QString location() const override { return m_real.location(); }
    void setValue(const QString &key, const QString &value) override { m_real.setValue(key, value); }
    void remove(const QString &key) override { m_real.remove(key); }
    QCoro::Task<void> persist() override
    {
        // The counter goes up for passed and failed calls alike, so a listed number fails once and
        // is then behind. With {2}, call 1 writes, call 2 throws and call 3 writes again, which is
        // what lets a later save succeed.
        if (!failing.contains(++m_persists))
            return m_real.persist();
        // The co_return is never reached, but it makes the lambda a coroutine: the error is then
        // kept in the task and comes out at the caller's co_await, not from the call to persist()
        // itself. The lambda captures nothing, so the task does not depend on the closure, which
        // is gone after this statement.
        return []() -> QCoro::Task<void> {
            throw Error(QStringLiteral("the preference file cannot be written"));
            co_return;
        }();
    }

private:
    IniPreferenceStore m_real;
    int m_persists = 0;
};

} // namespace

// QTest calls init() and cleanup() around each row of a table, not just around each test function,
// so rows do not see one another's file or password. The temporary folder lasts as long as this
// object, so anything a test puts there beside the usual preference file stays until that test
// removes it.
class TestAccountSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The path is set anew each time because failedSaveWritesConsoleLineWithoutPassword() points
    // it elsewhere. The result of the remove is ignored, as there may be no file yet. The folder
    // is not created here: writeIni() does that, and a test that skips writeIni() may start
    // without it.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_iniPath = m_dir.filePath(QStringLiteral("Quorvik/Quorvik.ini"));
        QFile::remove(m_iniPath);
        // The keyring entry lies outside the temporary folder and would outlive the test, even the
        // whole run. When a check in init() fails, QTest skips the test function, so no test
        // starts with a leftover password.
        const auto cleared = test::finish(test::deleteStoredPassword());
        QVERIFY(cleared.done);
        QCOMPARE(cleared.error, std::nullopt);
        m_factoryCalls = 0;
    }
    // No save of one test runs on into the next.
    void cleanup() { finishAccountSaves(std::chrono::seconds(10)); }

    // A missing file and a missing password are a valid start and not a failure. A failed open
    // would not pass as empty here, since openAndRead() then gives "<open failed>" as the
    // username.
    void firstRunIsEmpty()
    {
        AccountSettingsProvider provider(realStores());
        QCOMPARE(openAndRead(provider), (std::pair{QString(), QString()}));
    }

    void usernameWithoutPassword()
    {
        writeIni("[General]\nusername=bob\n");
        AccountSettingsProvider provider(realStores());
        QCOMPARE(openAndRead(provider), (std::pair{QStringLiteral("bob"), QString()}));
        // Told apart from a keyring that cannot be read, which fails the open.
        QCOMPARE(openSettings(provider)->problem(),
                 (AccountProblem{AccountProblem::Kind::PasswordMissing,
                                 QStringLiteral("密钥环中没有保存的密码: 请在 配置 中重新保存账号")}));
    }

    // Quotes decide what a backslash means: the file text "a\\b" in quotes reads as a\b, while a
    // bare a\b is taken as it stands. Two backslashes in a bare value are missing from this table
    // on purpose: they can be read in two ways and belong to ambiguousEntryStaysAsWritten_data().
    void plainPasswordMovesToCredentialStore_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QByteArray("password=plain-Canary-1") << QStringLiteral("plain-Canary-1");
        QTest::newRow("unquoted comma") << QByteArray("password=a,b") << QStringLiteral("a,b");
        QTest::newRow("quoted") << QByteArray("password=\"x, \\\"y\\\"\"") << QStringLiteral("x, \"y\"");
        QTest::newRow("quoted backslash") << QByteArray("password=\"a\\\\b\"") << QStringLiteral("a\\b");
        // An empty entry is moved like any other. The keyring must then hold an empty string: the
        // comparison with keychainPassword() fails for a missing entry, because an empty optional
        // never equals a QString, whereas a null and an empty QString are equal.
        QTest::newRow("empty") << QByteArray("password=") << QString();
        QTest::newRow("semicolon") << QByteArray("password=abc;def") << QStringLiteral("abc;def");
        QTest::newRow("leading semicolon") << QByteArray("password=;abc") << QStringLiteral(";abc");
        QTest::newRow("backslashes") << QByteArray("password=x\\y\\z") << QStringLiteral("x\\y\\z");
        QTest::newRow("backslash b") << QByteArray("password=a\\b") << QStringLiteral("a\\b");
        QTest::newRow("inner quotes") << QByteArray("password=a\"b\"c") << QStringLiteral("a\"b\"c");
        // Blanks on both sides of the sign are taken as layout and dropped. Blanks after a sign
        // that has none before it count as ambiguous, as the first row of the next table shows.
        QTest::newRow("spacing around =")
            << QByteArray("password = campus &+%") << QStringLiteral("campus &+%");
        QTest::newRow("quoted leading blanks") << QByteArray("password=\"  pw\"") << QStringLiteral("  pw");
    }

    // Checks the move from three sides: the value this run uses, the keyring, and the file, where
    // the entry has to be gone.
    void plainPasswordMovesToCredentialStore()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, password);
        writeIni("[General]\nusername=bob\n" + line + "\n");

        AccountSettingsProvider provider(realStores());
        QCOMPARE(openAndRead(provider), (std::pair{QStringLiteral("bob"), password}));
        QCOMPARE(keychainPassword(), password);
        QCOMPARE(iniValue(QStringLiteral("password")), std::nullopt);
        // Searches the raw bytes, so it would also find a copy that a parse does not report, such
        // as one in a comment. It has force only in the "plain" row, whose password is the text
        // searched for.
        QVERIFY(!iniBytes().contains("plain-Canary-1"));

        // The file no longer has a password by now, so the second provider can only have it from
        // the keyring.
        AccountSettingsProvider restarted(realStores());
        QCOMPARE(openAndRead(restarted), (std::pair{QStringLiteral("bob"), password}));
    }

    // With a password in both places the keyring's is used and left unchanged, and the plain entry
    // is removed without being moved. Were the plain one moved over it, an old line in the file
    // could undo a newer save.
    void protectedPasswordWinsOverPlain()
    {
        setKeychainPassword(QStringLiteral("protected-pw"));
        writeIni("[General]\nusername=bob\npassword=plain-pw\n");

        AccountSettingsProvider provider(realStores());
        QCOMPARE(openAndRead(provider), (std::pair{QStringLiteral("bob"), QStringLiteral("protected-pw")}));
        QCOMPARE(keychainPassword(), QStringLiteral("protected-pw"));
        QCOMPARE(iniValue(QStringLiteral("password")), std::nullopt);
    }

    // An entry whose text can be read in more than one way is not used, not
    // moved and not removed; a console line says why without the value.
    void ambiguousEntryStaysAsWritten_data()
    {
        // An empty "keychain" leaves the keyring without an entry. "line" counts from 1 and is the
        // line that the console message has to name.
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<std::optional<QString>>("keychain"); // before the open
        QTest::addColumn<QString>("key");
        QTest::addColumn<int>("line");
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QByteArray>("iniAfter");
        QTest::addColumn<std::optional<QString>>("keychainAfter");
        const std::optional<QString> none;
        const std::optional<QString> protectedPw = QStringLiteral("protected-pw");
        const QString bob = QStringLiteral("bob");
        // The ambiguous values of this table contain the marker Kq7, which the test then looks for
        // in the console output. A new row needs the marker as well, or the check that no value is
        // printed proves nothing for it.
        const QByteArray leadingBlanks = "[General]\nusername=bob\npassword=  Kq7-pw\n";
        // The file holds a\\Kq7-pw, two backslashes and no quotes: with escapes read it is one
        // backslash, taken literally it is two.
        const QByteArray oldEscape = "[General]\nusername=bob\npassword=a\\\\Kq7-pw\n";
        const QByteArray twice = "username=bob\npassword=Kq7-pw\npassword=Kq7-other\n";
        const QByteArray trailingBlank = "[General]\nusername=bob\npassword=Kq7-pw \n";
        QTest::newRow("password with leading blanks") << leadingBlanks << none << QStringLiteral("password")
                                                      << 3 << bob << QString() << leadingBlanks << none;
        QTest::newRow("password with an old escape")
            << oldEscape << none << QStringLiteral("password") << 3 << bob << QString() << oldEscape << none;
        QTest::newRow("password given twice")
            << twice << none << QStringLiteral("password") << 2 << bob << QString() << twice << none;
        // The keyring's password is used, yet the plain entry stays. That differs from
        // protectedPasswordWinsOverPlain(), where the entry has only one reading and is removed.
        QTest::newRow("password beside a protected one")
            << trailingBlank << protectedPw << QStringLiteral("password") << 3 << bob << *protectedPw
            << trailingBlank << protectedPw;
        // Each key is judged alone: the username reads as empty, while the password from the
        // keyring is still loaded.
        QTest::newRow("username with a trailing blank")
            << QByteArray("[General]\nusername=Kq7-user \n") << protectedPw << QStringLiteral("username") << 2
            << QString() << *protectedPw << QByteArray("[General]\nusername=Kq7-user \n") << protectedPw;
        // The plain password is unambiguous, so it moves all the same.
        QTest::newRow("username with an old escape")
            << QByteArray("[General]\nusername=DOMAIN\\\\Kq7\npassword=plain-pw\n") << none
            << QStringLiteral("username") << 2 << QString() << QStringLiteral("plain-pw")
            << QByteArray("[General]\nusername=DOMAIN\\\\Kq7\n") << std::optional(QStringLiteral("plain-pw"));
    }

    void ambiguousEntryStaysAsWritten()
    {
        QFETCH(QByteArray, ini);
        QFETCH(std::optional<QString>, keychain);
        QFETCH(QString, key);
        QFETCH(int, line);
        QFETCH(QString, username);
        QFETCH(QString, password);
        QFETCH(QByteArray, iniAfter);
        QFETCH(std::optional<QString>, keychainAfter);
        if (keychain)
            setKeychainPassword(*keychain);
        writeIni(ini);

        // Has to exist before the open, because the line is written while the stores are being
        // loaded.
        test::ConsoleCapture console;
        AccountSettingsProvider provider(realStores());
        QCOMPARE(openAndRead(provider), (std::pair{username, password}));
        QCOMPARE(console.lines().size(), 1);
        // arg() with several strings replaces the markers in one pass, so a percent sign in the
        // temporary path is not taken for another marker. The numbers pick the argument and not
        // the place: %3 is the path although it comes second in the text.
        QVERIFY2(console.lines().first().startsWith(
                     QStringLiteral("配置项未读取: %1 项 (%3 第 %2 行) 有不止一种读法: ")
                         .arg(key, QString::number(line), m_iniPath)),
                 qPrintable(console.lines().first()));
        QVERIFY(!console.anyContains(QStringLiteral("Kq7")));
        QCOMPARE(keychainPassword(), keychainAfter);
        // No value comes back because the entry is ambiguous, not because it is gone; the byte
        // comparison that follows shows that it is still in the file.
        QCOMPARE(iniValue(key), std::nullopt); // once the writes have ended
        QCOMPARE(iniBytes(), iniAfter);

        AccountSettingsProvider restarted(realStores());
        QCOMPARE(openAndRead(restarted), (std::pair{username, password}));
    }

    void failedMoveKeepsPlainEntryUntilNextOpen()
    {
        writeIni("[General]\nusername=bob\npassword=plain-pw\n");
        test::ConsoleCapture console;
        // Only the keyring write fails. The open still succeeds and the plain password serves for
        // this run, so a keyring out of order does not lock the user out.
        AccountSettingsProvider failing(faultyStores(/*failRead*/ false, /*failWrite*/ true));
        QCOMPARE(openAndRead(failing), (std::pair{QStringLiteral("bob"), QStringLiteral("plain-pw")}));
        QCOMPARE(iniValue(QStringLiteral("password")), QStringLiteral("plain-pw"));
        QCOMPARE(keychainPassword(), std::nullopt);
        const QString said = QStringLiteral("配置文件 %1 中的明文密码 (password) 未能移入密钥环: %2; "
                                            "它留在文件中, 下次启动时再试")
                                 .arg(m_iniPath, faultText);
        QCOMPARE(console.lines(), QStringList{said});
        // The same provider hands out the settings it has already loaded, so the notice from the
        // first open is still waiting there. takeNotices() gives it out and empties the list,
        // which the next line checks.
        QCOMPARE(openSettings(failing)->takeNotices(), QStringList{said});
        QCOMPARE(openSettings(failing)->takeNotices(), QStringList()); // once

        // Working stores now complete the move, which shows that the failed attempt left nothing
        // behind that would stop a second one.
        AccountSettingsProvider restarted(realStores());
        QCOMPARE(openAndRead(restarted), (std::pair{QStringLiteral("bob"), QStringLiteral("plain-pw")}));
        QCOMPARE(keychainPassword(), QStringLiteral("plain-pw"));
        QCOMPARE(iniValue(QStringLiteral("password")), std::nullopt);
    }

    void failedLoadFailsOpenAndIsNotRemembered_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<bool>("failRead");
        QTest::addColumn<QString>("error");
        QTest::newRow("credential store unreachable") << QByteArray("username=bob\n") << true << faultText;
        // "not an entry" has no equals sign. The path is built from m_dir because QTest runs a
        // data function before init(), so m_iniPath cannot be relied on here.
        QTest::newRow("preference file unparseable")
            << QByteArray("username=bob\nnot an entry\n") << false
            << QStringLiteral("无法解析配置文件 %1")
                   .arg(m_dir.filePath(QStringLiteral("Quorvik/Quorvik.ini")));
    }

    // A failed load must not be kept as the provider's answer: the second open() has to call the
    // factory again. The counter goes up inside the store factories, so it is 0 at the first call,
    // which picks the faulty stores, and 1 at the second. In the parse row failRead is false and
    // the failure comes from the file alone.
    void failedLoadFailsOpenAndIsNotRemembered()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, failRead);
        QFETCH(QString, error);
        writeIni(ini);
        // Only the first set of stores is faulty.
        AccountSettingsProvider provider(
            [&] { return m_factoryCalls == 0 ? faultyStores(failRead, false)() : realStores()(); });

        const auto failed = test::finish(provider.open());
        QVERIFY(failed.done);
        QCOMPARE(failed.error, error);

        // Mends the file for the parse row; in the other row it writes the same bytes again.
        writeIni("username=bob\n");
        const auto opened = test::finish(provider.open());
        QVERIFY(opened.done);
        QCOMPARE(opened.error, std::nullopt);
        QCOMPARE((*opened.value)->readAccount().username, QStringLiteral("bob"));
        QCOMPARE(m_factoryCalls, 2);
    }

    void concurrentOpensShareOneLoad_data()
    {
        QTest::addColumn<bool>("failRead");
        QTest::newRow("load succeeds") << false;
        QTest::newRow("load fails") << true;
    }

    void concurrentOpensShareOneLoad()
    {
        QFETCH(bool, failRead);
        writeIni("username=bob\n");
        AccountSettingsProvider provider(faultyStores(failRead, false));

        // The three calls are made with no wait between them, so the second and third reach the
        // provider while the first load is pending.
        const std::array opens{test::track(provider.open()), test::track(provider.open()),
                               test::track(provider.open())};
        QVERIFY(!opens[0]->done); // the load is still running for the later calls
        QTRY_VERIFY(std::ranges::all_of(opens, [](const auto &open) { return open->done; }));
        QCOMPARE(m_factoryCalls, 1);
        for (const auto &open : opens) {
            QCOMPARE(open->error, failRead ? std::optional(faultText) : std::nullopt);
            // Compares pointers: each caller must get the same settings object, or a save through
            // one would not show in another. When the load fails the values are empty optionals,
            // which are equal too.
            QCOMPARE(open->value, opens[0]->value);
        }
        if (!failRead) {
            QVERIFY(opens[0]->value && *opens[0]->value);
            // A successful load is kept, so an open after it gives the same object and the factory
            // count stays at 1. The failing row leaves this out, because there another open would
            // load again.
            const auto later = test::finish(provider.open());
            QCOMPARE(later.value, opens[0]->value);
        }
        QCOMPARE(m_factoryCalls, 1);
    }

    void saveIsReadAtOnce()
    {
        AccountSettingsProvider provider(realStores());
        AccountSettings *settings = openSettings(provider);
        QVERIFY(settings);
        // No event has run since the save: its writes have not even started.
        settings->writeAccount(QStringLiteral("new-user"), QStringLiteral("new-pw"));
        QCOMPARE(read(*settings), (std::pair{QStringLiteral("new-user"), QStringLiteral("new-pw")}));
        // Opening again must give the same object and not load afresh: the stores may not have the
        // new account yet, and a reload could bring back the old one.
        QCOMPARE(openSettings(provider), settings);
    }

    void secondSaveWins_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::newRow("new values") << QStringLiteral("second") << QStringLiteral("pw-2");
        // Empty strings are a value to be saved like any other, not a sign that there is nothing
        // to save.
        QTest::newRow("empty strings") << QString() << QString();
    }

    void secondSaveWins()
    {
        QFETCH(QString, username);
        QFETCH(QString, password);
        AccountSettingsProvider provider(realStores());
        AccountSettings *settings = openSettings(provider);
        QVERIFY(settings);
        settings->writeAccount(QStringLiteral("first"), QStringLiteral("pw-1"));
        settings->writeAccount(username, password);
        QCOMPARE(read(*settings), (std::pair{username, password}));

        finishAccountSaves(std::chrono::seconds(10));
        QCOMPARE(keychainPassword().value_or(QStringLiteral("<none>")), password);
        QCOMPARE(iniValue(QStringLiteral("username")), username);
        AccountSettingsProvider restarted(realStores());
        QCOMPARE(openAndRead(restarted), (std::pair{username, password}));
    }

    // Another writer holds the file's lock for a while: the saves return at
    // once, the event loop keeps running meanwhile, and the saves land in
    // order once the lock is free.
    void saveDoesNotWaitForTheFile()
    {
        writeIni("[General]\nusername=before\n");
        AccountSettingsProvider provider(realStores());
        AccountSettings *settings = openSettings(provider);
        QVERIFY(settings);

        // The holder thread moves from starting to held and then to released, or from starting to
        // failed. The main thread only reads the value, so one atomic is enough to tell what
        // happened while the lock was held.
        enum Phase { starting, held, released, failed };
        std::atomic<Phase> phase = starting;
        // writeIni() must have run by now, since QLockFile cannot create its file in a missing
        // folder and the phase would become failed. Were the store to lock another path, its write
        // would land during the hold and the test would fail at landedWhileHeld.
        std::thread holder([&phase, lockPath = m_iniPath + QStringLiteral(".lock")] {
            QLockFile lock(lockPath);
            if (!lock.lock()) {
                phase = failed;
                return;
            }
            phase = held;
            // One second is long beside the 20 ms timer and the 5 ms poll, so both have time to
            // run while the lock is still held.
            std::this_thread::sleep_for(std::chrono::milliseconds(1000));
            phase = released; // before the unlock: a write seen later came after it
            lock.unlock();
        });
        // A failed check returns from the function at once, and destroying a thread that is still
        // joinable ends the program. The guard is declared after the thread and the phase, so it
        // joins before either of them is destroyed.
        const auto joinHolder = qScopeGuard([&holder] { holder.join(); });
        QTRY_VERIFY(phase != starting);
        QCOMPARE(phase.load(), held);

        settings->writeAccount(QStringLiteral("first"), QStringLiteral("pw-1"));
        settings->writeAccount(QStringLiteral("second"), QStringLiteral("pw-2"));
        // Taken right after the two calls, with no event loop in between. Had either call waited
        // for the lock, the phase would be released by now.
        const Phase afterSaves = phase;

        std::optional<Phase> atTimer;
        QString fileAtTimer;
        // Fires inside the waiting loop below. The file is read before the phase: if the phase is
        // still held afterwards, the file was read during the hold as well.
        QTimer::singleShot(20, [&] {
            fileAtTimer = usernameInFile();
            atTimer = phase;
        });
        QStringList seen{usernameInFile()};
        bool landedWhileHeld = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&] {
            const QString now = usernameInFile(); // the file first: what it shows was written before
            if (now != seen.last()) {
                seen << now;
                landedWhileHeld = landedWhileHeld || phase == held;
            }
        });
        poll.start(5);
        // The macro runs the event loop between its tries; that is where the timer, the poll and
        // the background writes get their turn.
        QTRY_COMPARE_WITH_TIMEOUT(usernameInFile(), QStringLiteral("second"), 10000);
        poll.stop();
        // The wait can end on a write that the poll has not seen. If the lock is still held at
        // this point, that write landed too early and must be counted as well.
        landedWhileHeld = landedWhileHeld || phase == held;
        // The wait above may read the last write before the poll does.
        if (seen.last() != QStringLiteral("second"))
            seen << QStringLiteral("second");

        QCOMPARE(afterSaves, held);             // the saves did not wait for the lock
        QCOMPARE(atTimer, std::optional(held)); // the timer fired while the lock was held
        QCOMPARE(fileAtTimer, QStringLiteral("before"));
        QVERIFY(!landedWhileHeld);
        // The name "first" may be absent, since the file can pass through it between two polls.
        // What is not accepted is a wrong order, a return to an older name or any other value.
        QVERIFY2(seen == (QStringList{QStringLiteral("before"), QStringLiteral("second")})
                     || seen
                         == (QStringList{QStringLiteral("before"), QStringLiteral("first"),
                                         QStringLiteral("second")}),
                 qPrintable(seen.join(u' ')));
        QCOMPARE(keychainPassword(), QStringLiteral("pw-2"));
        AccountSettingsProvider restarted(realStores());
        QCOMPARE(openAndRead(restarted), (std::pair{QStringLiteral("second"), QStringLiteral("pw-2")}));
    }

    // The stores hold the old account and the save is new-user/new-pw. Each
    // step can fail: what the stores hold then, what a start reads from them,
    // and what problem() says until a later save succeeds.
    void failedSaveLeavesStoresThatBelongTogether_data()
    {
        QTest::addColumn<std::set<int>>("failingPersists"); // 1: the mark, 2: the username after the password
        QTest::addColumn<std::optional<CredentialFailure>>("credentialFailure");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<bool>("markLeft");
        QTest::addColumn<QString>("keychainAfter");
        const std::optional<CredentialFailure> none;
        const QString unwritable = QStringLiteral("账号未保存: 配置文件无法写入: ");
        // The steps of a save run in the order mark, password, username. A failure at the mark
        // ends the save before the keyring is touched, so the old pair is whole and needs no mark.
        QTest::newRow("file full at the mark") << std::set{1} << none << unwritable << false << u"old-pw"_qs;
        // A locked keyring has surely not taken the password, so the file must end without the
        // mark and the old account stays in use.
        QTest::newRow("keyring locked")
            << std::set<int>{} << std::optional(CredentialFailure::Locked)
            << QStringLiteral("账号未保存: 无法保存密码: 密钥环已锁定") << false << u"old-pw"_qs;
        QTest::newRow("no Secret Service")
            << std::set<int>{} << std::optional(CredentialFailure::NoService)
            << QStringLiteral("账号未保存: 无法保存密码: 没有可用的密钥环 (Secret Service)") << false
            << u"old-pw"_qs;
        // The password may have landed after all (here it has): the mark stays.
        QTest::newRow("keyring answered too late")
            << std::set<int>{} << std::optional(CredentialFailure::NoAnswer)
            << QStringLiteral("账号未保存: 无法保存密码: 密钥环在 5 秒内没有应答") << true << u"new-pw"_qs;
        // The keyring has new-pw while the file still says old. The mark is what keeps the next
        // start from joining the two.
        QTest::newRow("file full after the password")
            << std::set{2} << none << unwritable << true << u"new-pw"_qs;
    }

    void failedSaveLeavesStoresThatBelongTogether()
    {
        QFETCH(std::set<int>, failingPersists);
        QFETCH(std::optional<CredentialFailure>, credentialFailure);
        QFETCH(QString, problem);
        QFETCH(bool, markLeft);
        QFETCH(QString, keychainAfter);
        // The rows about the file end in a colon and a blank because the table could not name the
        // path; it is added here. The keyring rows already end with their cause and stay as they
        // are.
        if (problem.endsWith(u": "))
            problem += m_iniPath;
        writeIni("[General]\nusername=old\n");
        setKeychainPassword(QStringLiteral("old-pw"));
        // Runs at the open, not here, and refers to the row's variables, which live as long as the
        // provider. The stores made here also serve the second save below, so the persist count
        // runs on through both saves.
        AccountSettingsProvider provider([&] {
            auto preferences = std::make_shared<FaultyPreferences>(m_iniPath);
            preferences->failing = failingPersists;
            auto credentials = std::make_shared<FaultyCredentialStore>();
            credentials->writeFailure = credentialFailure;
            return Stores{preferences, credentials};
        });
        AccountSettings *settings = openSettings(provider);
        QVERIFY(settings);
        std::vector<std::optional<AccountProblem>> told;
        settings->whenAccountWritten(
            [&told](const std::optional<AccountProblem> &now) { told.push_back(now); });

        test::ConsoleCapture console;
        settings->writeAccount(QStringLiteral("new"), QStringLiteral("new-pw"));
        // The new account is in use at once. The same check after the save has ended shows that a
        // failure does not take it back for this run.
        QCOMPARE(read(*settings), (std::pair{QStringLiteral("new"), QStringLiteral("new-pw")}));
        finishAccountSaves(std::chrono::seconds(10));
        const std::optional<AccountProblem> failed{{AccountProblem::Kind::SaveFailed, problem}};
        QCOMPARE(settings->problem(), failed);
        // One save tells its listener exactly once, and with the same problem that problem()
        // returns.
        QCOMPARE(told, (std::vector{failed}));
        QCOMPARE(read(*settings), (std::pair{QStringLiteral("new"), QStringLiteral("new-pw")}));
        QVERIFY(!console.lines().isEmpty());
        QVERIFY(console.lines().first().startsWith(u"保存配置失败: "));
        QCOMPARE(iniValue(QStringLiteral("username")), QStringLiteral("old"));
        QCOMPARE(iniValue(QStringLiteral("unfinishedSave")).has_value(), markLeft);
        QCOMPARE(keychainPassword(), keychainAfter);
        {
            // A start in between: the old account whole, or nothing.
            AccountSettingsProvider restarted(realStores());
            AccountSettings *found = openSettings(restarted);
            QVERIFY(found);
            // Take the late answer: the file says old and the keyring new-pw. With the mark in
            // place a start must read neither, so both are empty and a problem is set. Without the
            // mark it reads old and old-pw together.
            const std::pair<QString, QString> whole =
                markLeft ? std::pair{QString(), QString()} : std::pair{u"old"_qs, u"old-pw"_qs};
            QCOMPARE(read(*found), whole);
            QCOMPARE(found->problem().has_value(), markLeft);
        }

        // The next save that succeeds ends the problem and the mark.
        settings->writeAccount(QStringLiteral("again"), QStringLiteral("pw-again"));
        finishAccountSaves(std::chrono::seconds(10));
        if (credentialFailure) {
            QCOMPARE(settings->problem(), failed); // the store still fails
            return;
        }
        QCOMPARE(settings->problem(), std::nullopt);
        // Success is reported to the listener as well, as an empty problem; a listener can use it
        // to withdraw the earlier message.
        QCOMPARE(told.back(), std::nullopt);
        QCOMPARE(iniValue(QStringLiteral("unfinishedSave")), std::nullopt);
        AccountSettingsProvider restarted(realStores());
        QCOMPARE(openAndRead(restarted), (std::pair{QStringLiteral("again"), QStringLiteral("pw-again")}));
    }

    // A save's mark found at the start: nothing is sent until the account is
    // saved again, which removes the mark.
    void interruptedSaveReadsAsNoAccount()
    {
        writeIni("[General]\nusername=bob\nunfinishedSave=2030-01-01T08:00:00\n");
        // Nothing in the stores tells whether this password belongs to bob, so the test expects
        // both values to read as empty, the username included.
        setKeychainPassword(QStringLiteral("maybe-another-save"));
        test::ConsoleCapture console;
        AccountSettingsProvider provider(realStores());
        AccountSettings *settings = openSettings(provider);
        QVERIFY(settings);
        QCOMPARE(read(*settings), (std::pair{QString(), QString()}));
        QCOMPARE(settings->problem(),
                 (AccountProblem{AccountProblem::Kind::InterruptedSave,
                                 QStringLiteral("上次保存账号未完成: 重新保存账号之前不会登录")}));
        QCOMPARE(console.lines(),
                 QStringList{
                     QStringLiteral("上次保存账号未完成: 重新保存账号之前不会登录 (%1 中留有 unfinishedSave)")
                         .arg(m_iniPath)});
        // A copy that reads the stores again keeps what it has.
        settings->replaceAccount(LoadedAccount{Account{u"kept"_qs, u"kept-pw"_qs}, std::nullopt, {}});
        // The reload meets the mark and has to fail. Had it succeeded with an empty account, the
        // one in memory would be lost although it still works.
        const auto reload = test::finish(provider.reloadAccount());
        QCOMPARE(reload.error, QStringLiteral("上次保存账号未完成: 重新保存账号之前不会登录"));
        QCOMPARE(read(*settings), (std::pair{u"kept"_qs, u"kept-pw"_qs}));

        settings->writeAccount(QStringLiteral("bob"), QStringLiteral("pw-2"));
        finishAccountSaves(std::chrono::seconds(10));
        QCOMPARE(settings->problem(), std::nullopt);
        // The exact bytes show that the mark is gone and that no password has come into the file.
        QCOMPARE(iniBytes(), QByteArray("[General]\nusername=bob\n"));
        AccountSettingsProvider restarted(realStores());
        QCOMPARE(openAndRead(restarted), (std::pair{QStringLiteral("bob"), QStringLiteral("pw-2")}));
    }

    // A NUL character would be cut there by the credential store: a plain
    // entry that holds one is not moved (nor removed), and a save of one fails
    // before anything is written.
    void passwordWithNulIsNeverCut_data()
    {
        QTest::addColumn<QByteArray>("line");
        // The length has to be given, because without it the constructor stops at the NUL. It is 9
        // for "password=", 2 for "ab", 1 for the NUL and 2 for "cd", 14 in all. In the second row
        // the file has a backslash and a zero instead, which become a NUL when the quoted text is
        // read.
        QTest::newRow("raw byte") << QByteArray("password=ab\0cd", 14);
        QTest::newRow("escaped in quotes") << QByteArray("password=\"ab\\0cd\"");
    }

    void passwordWithNulIsNeverCut()
    {
        QFETCH(QByteArray, line);
        const QString whole = QStringLiteral("ab") + QChar(u'\0') + QStringLiteral("cd");
        writeIni("[General]\nusername=bob\n" + line + "\n");
        test::ConsoleCapture console;
        {
            AccountSettingsProvider provider(realStores());
            AccountSettings *settings = openSettings(provider);
            QVERIFY(settings);
            QCOMPARE(read(*settings), (std::pair{QStringLiteral("bob"), whole})); // whole, for this run
            QCOMPARE(settings->takeNotices(),
                     QStringList{QStringLiteral("配置文件 %1 中的明文密码 (password) 未能移入密钥环: "
                                                "无法保存密码: 密码含有 NUL 字符, 密钥环无法完整保存; "
                                                "它留在文件中, 下次启动时再试")
                                     .arg(m_iniPath)});
            // Checks for no entry at all: a cut password would show here as "ab".
            QCOMPARE(keychainPassword(), std::nullopt);
            QCOMPARE(iniValue(QStringLiteral("password")), whole);

            settings->writeAccount(QStringLiteral("bob"), whole);
            finishAccountSaves(std::chrono::seconds(10));
            QCOMPARE(settings->problem()->text,
                     QStringLiteral("账号未保存: 无法保存密码: 密码含有 NUL 字符, 密钥环无法完整保存"));
            QCOMPARE(keychainPassword(), std::nullopt);
            // The refusal comes before the first step of a save, so no mark may be left that would
            // make the next start read no account.
            QCOMPARE(iniValue(QStringLiteral("unfinishedSave")), std::nullopt);
        }
        QCOMPARE(console.lines().size(), 2); // the refused move, the refused save
        AccountSettingsProvider restarted(realStores());
        // Neither refusal touched the file, so the next start finds the whole password in it
        // again.
        QCOMPARE(openAndRead(restarted), (std::pair{QStringLiteral("bob"), whole}));
        QCOMPARE(iniValue(QStringLiteral("password")), whole);
    }

    // The password is in the credential store, and the file cannot be
    // written to remove the plain one: said once, naming the file; the next
    // start removes it.
    void plainPasswordThatCannotBeRemovedIsSaid()
    {
        writeIni("[General]\nusername=bob\npassword=plain-pw\n");
        test::ConsoleCapture console;
        {
            AccountSettingsProvider provider([this] {
                auto preferences = std::make_shared<FaultyPreferences>(m_iniPath);
                // No account is saved here, so the first persist is the one that removes the plain
                // entry during the open.
                preferences->failing = {1};
                return Stores{preferences, std::make_shared<KeychainCredentialStore>()};
            });
            AccountSettings *settings = openSettings(provider);
            QVERIFY(settings);
            QCOMPARE(read(*settings), (std::pair{QStringLiteral("bob"), QStringLiteral("plain-pw")}));
            const QString said =
                QStringLiteral("密码已在密钥环中, 但配置文件 %1 无法写入: 其中的明文密码 (password) "
                               "还在, 下次启动时再删除")
                    .arg(m_iniPath);
            QCOMPARE(console.lines(), QStringList{said});
            QCOMPARE(settings->takeNotices(), QStringList{said});
            // The password is now in both places. Writing the keyring before removing the entry
            // makes this the worst outcome: in the other order a failure could leave it in
            // neither.
            QCOMPARE(keychainPassword(), QStringLiteral("plain-pw"));
            QCOMPARE(iniValue(QStringLiteral("password")), QStringLiteral("plain-pw"));
        }
        AccountSettingsProvider restarted(realStores());
        QCOMPARE(openAndRead(restarted), (std::pair{QStringLiteral("bob"), QStringLiteral("plain-pw")}));
        QCOMPARE(iniValue(QStringLiteral("password")), std::nullopt);
    }

    // Written bare, several of these could not be read back in one way, "   lead" with its leading
    // blanks for one. The store has to write them in a form that its own reading takes back
    // unchanged.
    void savedValuesRoundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("comma") << QStringLiteral("a,b");
        QTest::newRow("quotes") << QStringLiteral("say \"hi\"");
        QTest::newRow("backslashes") << QStringLiteral("dom\\user\\");
        QTest::newRow("blanks and marks") << QStringLiteral(" ;#=@ ");
        QTest::newRow("Chinese") << QStringLiteral("学生01");
        QTest::newRow("domain and user") << QStringLiteral("DOMAIN\\user");
        QTest::newRow("inner quote") << QStringLiteral("a\"b");
        QTest::newRow("semicolon") << QStringLiteral("a;b");
        QTest::newRow("leading comma") << QStringLiteral(",x");
        QTest::newRow("leading blanks") << QStringLiteral("   lead");
    }

    // The username goes through the file and the password through the keyring, so one value tries
    // both. The added "-pw" makes the two differ, and a mix-up would show.
    void savedValuesRoundTrip()
    {
        QFETCH(QString, value);
        AccountSettingsProvider provider(realStores());
        AccountSettings *settings = openSettings(provider);
        QVERIFY(settings);
        settings->writeAccount(value, value + QStringLiteral("-pw"));
        finishAccountSaves(std::chrono::seconds(10));
        QCOMPARE(keychainPassword(), value + QStringLiteral("-pw"));

        AccountSettingsProvider restarted(realStores());
        QCOMPARE(openAndRead(restarted), (std::pair{value, value + QStringLiteral("-pw")}));
    }

    void savedPasswordIsNotInPreferenceFile()
    {
        const QString canary = QStringLiteral("Canary-Pw-7731");
        AccountSettingsProvider provider(realStores());
        AccountSettings *settings = openSettings(provider);
        QVERIFY(settings);
        settings->writeAccount(QStringLiteral("user"), canary);
        // The username reaches the file after the password has reached the keyring, so seeing it
        // there is enough to check both stores without draining the saves.
        QTRY_VERIFY(iniBytes().contains("username=user")); // written in the background, the password first
        QCOMPARE(keychainPassword(), canary);
        QVERIFY(!iniBytes().contains(canary.toUtf8()));
    }

    void failedSaveWritesConsoleLineWithoutPassword_data()
    {
        QTest::addColumn<bool>("preferencesFail");
        QTest::addColumn<QString>("description");
        QTest::newRow("credential store") << false << faultText;
        // Built from m_dir because the test moves m_iniPath into this folder only later, in its
        // body.
        QTest::newRow("preference file") << true
                                         << QStringLiteral("无法写入配置文件 %1")
                                                .arg(m_dir.filePath(QStringLiteral("blocked/Quorvik.ini")));
    }

    void failedSaveWritesConsoleLineWithoutPassword()
    {
        QFETCH(bool, preferencesFail);
        QFETCH(QString, description);
        const QString canary = QStringLiteral("Canary-Pw-9042");
        const QString blocked = m_dir.filePath(QStringLiteral("blocked"));
        // A plain file in the place of the parent folder makes the write fail whatever rights the
        // user has, where a read-only folder would not stop root. Opening still succeeds, as there
        // is then simply no preference file to read.
        if (preferencesFail) {
            QFile::remove(blocked);
            writeFile(blocked, "a file where the folder should be");
            m_iniPath = blocked + QStringLiteral("/Quorvik.ini");
        }
        // Exactly one side fails in each row: the keyring when the file is good, the file when the
        // keyring is good.
        AccountSettingsProvider provider(faultyStores(false, !preferencesFail));
        AccountSettings *settings = openSettings(provider);
        QVERIFY(settings);

        test::ConsoleCapture console;
        settings->writeAccount(QStringLiteral("user"), canary);
        finishAccountSaves(std::chrono::seconds(10));
        QCOMPARE(console.lines(), QStringList{QStringLiteral("保存配置失败: ") + description});
        QVERIFY(!console.anyContains(canary));
        QCOMPARE(read(*settings), (std::pair{QStringLiteral("user"), canary}));
        // Not reached when a check above fails; that is why the file is also removed before it is
        // written.
        QFile::remove(blocked);
    }

    // Highest first: the command line, the [Network] group, the built-in
    // endpoints. A stored value that is not what its key wants is skipped
    // with a console line naming the key; an interface that does not exist
    // is kept (the exchange reports it).
    void networkSettingsFollowTheirSources_data()
    {
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<std::optional<QString>>("commandLineGateway");
        QTest::addColumn<std::optional<QString>>("commandLineInterface");
        QTest::addColumn<QStringList>("expected"); // gateway, probe host, interface
        QTest::addColumn<QStringList>("consoleStarts");
        const std::optional<QString> none;
        const QStringList builtIn{QStringLiteral("gateway.invalid"), QStringLiteral("probe.invalid"),
                                  QString()};
        const QByteArray stored = "[General]\nusername=bob\n\n[Network]\ngateway=127.0.0.1:8080\n"
                                  "probeHost=[::1]:81\ninterface=campus0\n";
        const QString skipped = QStringLiteral("忽略无效的网络设置 ");
        QTest::newRow("nothing stored")
            << QByteArray("[General]\nusername=bob\n") << none << none << builtIn << QStringList();
        QTest::newRow("stored over built-in")
            << stored << none << none
            << QStringList{QStringLiteral("127.0.0.1:8080"), QStringLiteral("[::1]:81"),
                           QStringLiteral("campus0")}
            << QStringList();
        // An empty but present command line value counts as given: it replaces campus0 by no
        // interface. An absent one would have left campus0 in place.
        QTest::newRow("command line over stored")
            << stored << std::optional(QStringLiteral("127.0.0.2")) << std::optional(QString())
            << QStringList{QStringLiteral("127.0.0.2"), QStringLiteral("[::1]:81"), QString()}
            << QStringList();
        QTest::newRow("gateway with a path")
            << QByteArray("[Network]\ngateway=127.0.0.55/login\nprobeHost=127.0.0.1:81\n") << none << none
            << QStringList{QStringLiteral("gateway.invalid"), QStringLiteral("127.0.0.1:81"), QString()}
            << QStringList{skipped + QStringLiteral("Network/gateway:")};
        // Without brackets the port cannot be told from the address, as ::1:8080 is itself valid
        // IPv6 text. The rows above use the accepted form, [::1]:81.
        QTest::newRow("unbracketed IPv6 gateway")
            << QByteArray("[Network]\ngateway=::1:8080\n") << none << none << builtIn
            << QStringList{skipped + QStringLiteral("Network/gateway:")};
        QTest::newRow("probe host port 0")
            << QByteArray("[Network]\nprobeHost=127.0.0.1:0\n") << none << none << builtIn
            << QStringList{skipped + QStringLiteral("Network/probeHost:")};
        QTest::newRow("both malformed, command line set")
            << QByteArray("[Network]\ngateway=a b\nprobeHost=http://x\n")
            << std::optional(QStringLiteral("127.0.0.3")) << none
            << QStringList{QStringLiteral("127.0.0.3"), QStringLiteral("probe.invalid"), QString()}
            << QStringList{skipped + QStringLiteral("Network/gateway:"),
                           skipped + QStringLiteral("Network/probeHost:")};
        QTest::newRow("interface no system could have")
            << QByteArray("[Network]\ninterface=eth/0\n") << none << none << builtIn
            << QStringList{skipped + QStringLiteral("Network/interface:")};
        QTest::newRow("interface that does not exist")
            << QByteArray("[Network]\ninterface=qvk-missing9\n") << none << none
            << QStringList{QStringLiteral("gateway.invalid"), QStringLiteral("probe.invalid"),
                           QStringLiteral("qvk-missing9")}
            << QStringList();
        // An empty entry counts as not set and not as invalid, so it falls back without a console
        // line.
        QTest::newRow("empty values") << QByteArray("[Network]\ngateway=\nprobeHost=\ninterface=\n") << none
                                      << none << builtIn << QStringList();
        // The trailing blank makes the entry ambiguous, so it is dropped when read and never
        // judged as an address; hence the other message.
        QTest::newRow("ambiguous value")
            << QByteArray("[Network]\ngateway=127.0.0.1:8080 \n") << none << none << builtIn
            << QStringList{QStringLiteral("配置项未读取: Network/gateway 项 (")};
        // Keys without a group header belong to General, so the network settings must not pick
        // them up although their names match.
        QTest::newRow("same names in General")
            << QByteArray("gateway=127.0.0.9\nprobeHost=127.0.0.9\ninterface=lo\n") << none << none << builtIn
            << QStringList();
    }

    void networkSettingsFollowTheirSources()
    {
        QFETCH(QByteArray, ini);
        QFETCH(std::optional<QString>, commandLineGateway);
        QFETCH(std::optional<QString>, commandLineInterface);
        QFETCH(QStringList, expected);
        QFETCH(QStringList, consoleStarts);
        writeIni(ini);
        // As the command line leaves them: its values in place over the built-in ones.
        Endpoints base{QStringLiteral("gateway.invalid"), QStringLiteral("probe.invalid"), QUrl(), {}, {}};
        NetworkSettings commandLine;
        // The same values go in twice: in base they are the ones in effect, and here they tell
        // withStored() which of them a stored value must not replace.
        commandLine.gateway = commandLineGateway;
        commandLine.interfaceName = commandLineInterface;
        if (commandLineGateway)
            base.gatewayHost = *commandLineGateway;
        if (commandLineInterface)
            base.interfaceName = *commandLineInterface;

        test::ConsoleCapture console;
        AccountSettingsProvider provider(realStores());
        AccountSettings *settings = openSettings(provider);
        QVERIFY(settings);
        const Endpoints endpoints = NetworkSources(base, commandLine).withStored(settings->readNetwork());
        QCOMPARE((QStringList{endpoints.gatewayHost, endpoints.probeHost, endpoints.interfaceName}),
                 expected);
        // Has to come before the loop, which indexes the console lines by the expected count and
        // would run past the end if there were fewer.
        QCOMPARE(console.lines().size(), consoleStarts.size());
        for (qsizetype i = 0; i < consoleStarts.size(); ++i)
            QVERIFY2(console.lines().at(i).startsWith(consoleStarts.at(i)),
                     qPrintable(console.lines().at(i)));
    }

    // Saved with the account; only the changed keys are written, so a
    // hand-written line that was skipped stays for its writer to mend.
    void networkSettingsAreSavedAndReadBack()
    {
        writeIni("[General]\nusername=bob\n\n[Network]\nprobeHost=bad host\n");
        {
            test::ConsoleCapture console;
            AccountSettingsProvider provider(realStores());
            AccountSettings *settings = openSettings(provider);
            QVERIFY(settings);
            // The invalid host reads as unset, so the settings equal a default object although the
            // file has a Network group.
            QCOMPARE(settings->readNetwork(), NetworkSettings{});
            NetworkSettings changed;
            changed.gateway = QStringLiteral("[::1]:8080");
            changed.interfaceName = QStringLiteral("campus0");
            // probeHost is unset both in what was loaded and in what is written, so it counts as
            // unchanged and its line stays; only gateway and interface are added.
            settings->writeNetwork(changed);
            QCOMPARE(settings->readNetwork(), changed);
        }
        AccountSettingsProvider restarted(realStores());
        AccountSettings *settings = openSettings(restarted);
        QVERIFY(settings);
        QCOMPARE(settings->readNetwork().gateway, QStringLiteral("[::1]:8080"));
        QCOMPARE(settings->readNetwork().interfaceName, QStringLiteral("campus0"));
        QCOMPARE(iniBytes(),
                 QByteArray("[General]\nusername=bob\n\n[Network]\nprobeHost=bad host\ngateway=[::1]:8080\n"
                            "interface=campus0\n"));

        NetworkSettings cleared = settings->readNetwork();
        // An unset value that was set before is a change, and it removes the key from the file.
        // The interface is the same as loaded and stays.
        cleared.gateway.reset();
        settings->writeNetwork(cleared);
        QCOMPARE(iniValue(settingKey(Setting::Gateway)), std::nullopt);
        QCOMPARE(iniValue(settingKey(Setting::Interface)), QStringLiteral("campus0"));
        QCOMPARE(read(*settings), (std::pair{QStringLiteral("bob"), QString()}));
    }

private:
    // The factory reads m_iniPath when it is called, not when it is made, so a test may change the
    // path up to the open. Each call makes new store objects and is counted, which lets the tests
    // see how many loads were started.
    AccountSettingsProvider::StoreFactory realStores()
    {
        return [this] {
            ++m_factoryCalls;
            return Stores{std::make_shared<IniPreferenceStore>(m_iniPath),
                          std::make_shared<KeychainCredentialStore>()};
        };
    }

    // The flags are copied into the factory and hold for each store it makes. The preference file
    // is the real one; tests that need it to fail build FaultyPreferences themselves.
    AccountSettingsProvider::StoreFactory faultyStores(bool failRead, bool failWrite)
    {
        return [this, failRead, failWrite] {
            ++m_factoryCalls;
            auto credentials = std::make_shared<FaultyCredentialStore>();
            credentials->failRead = failRead;
            credentials->failWrite = failWrite;
            return Stores{std::make_shared<IniPreferenceStore>(m_iniPath), credentials};
        };
    }

    static std::pair<QString, QString> read(const AccountSettings &settings)
    {
        const Account account = settings.readAccount();
        return {account.username, account.password};
    }

    // Gives null when the open fails or times out, with the reason as a warning in the test log.
    // Tests check for null before they use the pointer, or go through openAndRead(), and they keep
    // the provider alive as long as they use it.
    static AccountSettings *openSettings(AccountSettingsProvider &provider)
    {
        const auto opened = test::finish(provider.open());
        if (!opened.done || opened.error)
            qWarning() << "open failed:" << opened.error.value_or(QStringLiteral("timed out"));
        return opened.value.value_or(nullptr);
    }

    // A failed open gives a username that no test expects, so it shows up in the comparison and
    // not as a crash.
    static std::pair<QString, QString> openAndRead(AccountSettingsProvider &provider)
    {
        AccountSettings *settings = openSettings(provider);
        return settings ? read(*settings) : std::pair{QStringLiteral("<open failed>"), QString()};
    }

    // Uses a store of its own, so it sees what the keyring holds and not what a provider
    // remembers. An empty optional means no entry; a failed read gives a text instead, so it
    // cannot pass for a missing one. The temporary store lives to the end of the statement, which
    // covers the whole wait.
    static std::optional<QString> keychainPassword()
    {
        const auto outcome = test::finish(KeychainCredentialStore().readPassword());
        if (!outcome.done || outcome.error)
            return QStringLiteral("<read failed>");
        return *outcome.value;
    }

    // QVERIFY and QCOMPARE return only from this helper: after a failure the test is marked as
    // failed, but the caller runs on. The same holds for writeFile() and writeIni().
    static void setKeychainPassword(const QString &password)
    {
        const auto outcome = test::finish(KeychainCredentialStore().writePassword(password));
        QVERIFY(outcome.done);
        QCOMPARE(outcome.error, std::nullopt);
    }

    // The file is closed when it goes out of scope at the return, so the bytes are there for a
    // provider that is opened next.
    static void writeFile(const QString &path, const QByteArray &bytes)
    {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    void writeIni(const QByteArray &bytes)
    {
        QVERIFY(QDir().mkpath(QFileInfo(m_iniPath).path()));
        writeFile(m_iniPath, bytes);
    }

    QByteArray iniBytes() const
    {
        QFile file(m_iniPath);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
    }

    // The username line as the file shows it now, read without waiting for
    // this process's writes.
    QString usernameInFile() const
    {
        // The option lets the anchors match at each line and not only at the ends of the text.
        // With no such line the capture is a null string.
        static const QRegularExpression line(QStringLiteral("^username=(.*)$"),
                                             QRegularExpression::MultilineOption);
        return line.match(QString::fromUtf8(iniBytes())).captured(1);
    }

    // Parses the file with a store of its own, so the answer comes from the disk. An empty
    // optional stands for a missing entry and also for one that can be read in more than one way.
    std::optional<QString> iniValue(const QString &key) const
    {
        IniPreferenceStore store(m_iniPath);
        store.load();
        return store.value(key);
    }

    QTemporaryDir m_dir;
    QString m_iniPath;
    // Counts the calls of factories made by realStores() and faultyStores(). Tests that build
    // their stores in a lambda of their own do not raise it.
    int m_factoryCalls = 0;
};

// Creates a QCoreApplication, whose event loop the timers and asynchronous store calls need, and
// wants no display. The class is declared in a source file, so the generated code has to be
// included below it.
QTEST_GUILESS_MAIN(TestAccountSettings)
#include "tst_AccountSettings.moc"
