#include "Await.h"
#include "ConsoleCapture.h"

#include "account/AccountSettingsProvider.h"
#include "account/IniPreferenceStore.h"
#include "account/KeychainCredentialStore.h"
#include "base/Error.h"

#include <qt6keychain/keychain.h>

#include <QCoroSignal>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <array>

using namespace quorvik;

namespace {

const QString faultText = QStringLiteral("credential store out of order");

// The real credential store, failing reads or writes on demand. Failures come
// after the real call so that they arrive asynchronously, as real ones do.
class FaultyCredentialStore final : public CredentialStore
{
public:
    bool failRead = false;
    bool failWrite = false;

    QCoro::Task<std::optional<QString>> readPassword() override
    {
        std::optional<QString> password = co_await m_real.readPassword();
        if (failRead)
            throw Error(faultText);
        co_return password;
    }

    QCoro::Task<void> writePassword(QString password) override
    {
        if (!failWrite) {
            co_await m_real.writePassword(password);
            co_return;
        }
        co_await m_real.readPassword();
        throw Error(faultText);
    }

private:
    KeychainCredentialStore m_real;
};

QCoro::Task<void> deleteKeychainEntry()
{
    auto *job = new QKeychain::DeletePasswordJob(QStringLiteral("Quorvik"));
    job->setKey(QStringLiteral("Quorvik/password"));
    job->setInsecureFallback(false);
    job->setAutoDelete(false);
    job->start();
    co_await qCoro(job, &QKeychain::Job::finished);
    job->deleteLater();
    if (job->error() != QKeychain::NoError && job->error() != QKeychain::EntryNotFound)
        throw Error(QStringLiteral("cannot clear the keychain: ") + job->errorString());
}

} // namespace

class TestAccountSettings : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_iniPath = m_dir.filePath(QStringLiteral("Quorvik/Quorvik.ini"));
        QFile::remove(m_iniPath);
        const auto cleared = test::finish(deleteKeychainEntry());
        QVERIFY(cleared.done);
        QCOMPARE(cleared.error, std::nullopt);
        m_factoryCalls = 0;
    }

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
    }

    void plainPasswordMovesToCredentialStore_data()
    {
        QTest::addColumn<QByteArray>("line");
        QTest::addColumn<QString>("password");
        QTest::newRow("plain") << QByteArray("password=plain-Canary-1") << QStringLiteral("plain-Canary-1");
        QTest::newRow("unquoted comma") << QByteArray("password=a,b") << QStringLiteral("a,b");
        QTest::newRow("quoted") << QByteArray("password=\"x, \\\"y\\\"\"") << QStringLiteral("x, \"y\"");
        QTest::newRow("backslash") << QByteArray("password=a\\\\b") << QStringLiteral("a\\b");
        QTest::newRow("empty") << QByteArray("password=") << QString();
    }

    void plainPasswordMovesToCredentialStore()
    {
        QFETCH(QByteArray, line);
        QFETCH(QString, password);
        writeIni("[General]\nusername=bob\n" + line + "\n");

        AccountSettingsProvider provider(realStores());
        QCOMPARE(openAndRead(provider), (std::pair{QStringLiteral("bob"), password}));
        QCOMPARE(keychainPassword(), password);
        QCOMPARE(iniValue(QStringLiteral("password")), std::nullopt);
        QVERIFY(!iniBytes().contains("plain-Canary-1"));

        AccountSettingsProvider restarted(realStores());
        QCOMPARE(openAndRead(restarted), (std::pair{QStringLiteral("bob"), password}));
    }

    void protectedPasswordWinsOverPlain()
    {
        setKeychainPassword(QStringLiteral("protected-pw"));
        writeIni("[General]\nusername=bob\npassword=plain-pw\n");

        AccountSettingsProvider provider(realStores());
        QCOMPARE(openAndRead(provider), (std::pair{QStringLiteral("bob"), QStringLiteral("protected-pw")}));
        QCOMPARE(keychainPassword(), QStringLiteral("protected-pw"));
        QCOMPARE(iniValue(QStringLiteral("password")), std::nullopt);
    }

    void failedMoveKeepsPlainEntryUntilNextOpen()
    {
        writeIni("[General]\nusername=bob\npassword=plain-pw\n");
        AccountSettingsProvider failing(faultyStores(/*failRead*/ false, /*failWrite*/ true));
        QCOMPARE(openAndRead(failing), (std::pair{QStringLiteral("bob"), QStringLiteral("plain-pw")}));
        QCOMPARE(iniValue(QStringLiteral("password")), QStringLiteral("plain-pw"));
        QCOMPARE(keychainPassword(), std::nullopt);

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
        QTest::newRow("credential store unreachable")
            << QByteArray("username=bob\n") << true << faultText;
        QTest::newRow("preference file unparseable")
            << QByteArray("username=bob\nnot an entry\n") << false
            << QStringLiteral("the preference file %1 cannot be parsed")
                   .arg(m_dir.filePath(QStringLiteral("Quorvik/Quorvik.ini")));
    }

    void failedLoadFailsOpenAndIsNotRemembered()
    {
        QFETCH(QByteArray, ini);
        QFETCH(bool, failRead);
        QFETCH(QString, error);
        writeIni(ini);
        // Only the first set of stores is faulty.
        AccountSettingsProvider provider([&] {
            return m_factoryCalls == 0 ? faultyStores(failRead, false)() : realStores()();
        });

        const auto failed = test::finish(provider.open());
        QVERIFY(failed.done);
        QCOMPARE(failed.error, error);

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

        const std::array opens{test::track(provider.open()), test::track(provider.open()),
                               test::track(provider.open())};
        QVERIFY(!opens[0]->done); // the load is still running for the later calls
        QTRY_VERIFY(std::ranges::all_of(opens, [](const auto &open) { return open->done; }));
        QCOMPARE(m_factoryCalls, 1);
        for (const auto &open : opens) {
            QCOMPARE(open->error, failRead ? std::optional(faultText) : std::nullopt);
            QCOMPARE(open->value, opens[0]->value);
        }
        if (!failRead) {
            QVERIFY(opens[0]->value && *opens[0]->value);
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
        QCOMPARE(openSettings(provider), settings);
    }

    void secondSaveWins_data()
    {
        QTest::addColumn<QString>("username");
        QTest::addColumn<QString>("password");
        QTest::newRow("new values") << QStringLiteral("second") << QStringLiteral("pw-2");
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

        // The credential store runs its jobs in order: this read comes after both writes.
        QCOMPARE(keychainPassword().value_or(QStringLiteral("<none>")), password);
        QCOMPARE(iniValue(QStringLiteral("username")), username);
        AccountSettingsProvider restarted(realStores());
        QCOMPARE(openAndRead(restarted), (std::pair{username, password}));
    }

    void savedValuesRoundTrip_data()
    {
        QTest::addColumn<QString>("value");
        QTest::newRow("comma") << QStringLiteral("a,b");
        QTest::newRow("quotes") << QStringLiteral("say \"hi\"");
        QTest::newRow("backslashes") << QStringLiteral("dom\\user\\");
        QTest::newRow("blanks and marks") << QStringLiteral(" ;#=@ ");
        QTest::newRow("Chinese") << QStringLiteral("学生01");
    }

    void savedValuesRoundTrip()
    {
        QFETCH(QString, value);
        AccountSettingsProvider provider(realStores());
        AccountSettings *settings = openSettings(provider);
        QVERIFY(settings);
        settings->writeAccount(value, value + QStringLiteral("-pw"));
        QCOMPARE(keychainPassword(), value + QStringLiteral("-pw")); // persisting has ended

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
        QCOMPARE(keychainPassword(), canary);

        const QByteArray bytes = iniBytes();
        QVERIFY(bytes.contains("username=user"));
        QVERIFY(!bytes.contains(canary.toUtf8()));
    }

    void failedSaveWritesConsoleLineWithoutPassword_data()
    {
        QTest::addColumn<bool>("preferencesFail");
        QTest::addColumn<QString>("description");
        QTest::newRow("credential store") << false << faultText;
        QTest::newRow("preference file")
            << true
            << QStringLiteral("the preference file %1 cannot be written")
                   .arg(m_dir.filePath(QStringLiteral("blocked/Quorvik.ini")));
    }

    void failedSaveWritesConsoleLineWithoutPassword()
    {
        QFETCH(bool, preferencesFail);
        QFETCH(QString, description);
        const QString canary = QStringLiteral("Canary-Pw-9042");
        const QString blocked = m_dir.filePath(QStringLiteral("blocked"));
        if (preferencesFail) {
            QFile::remove(blocked);
            writeFile(blocked, "a file where the folder should be");
            m_iniPath = blocked + QStringLiteral("/Quorvik.ini");
        }
        AccountSettingsProvider provider(faultyStores(false, !preferencesFail));
        AccountSettings *settings = openSettings(provider);
        QVERIFY(settings);

        test::ConsoleCapture console;
        settings->writeAccount(QStringLiteral("user"), canary);
        QTRY_VERIFY(!console.lines().isEmpty());
        keychainPassword(); // lets the save's password write end
        QCOMPARE(console.lines(), QStringList{QStringLiteral("保存配置失败: ") + description});
        QVERIFY(!console.anyContains(canary));
        QCOMPARE(read(*settings), (std::pair{QStringLiteral("user"), canary}));
        QFile::remove(blocked);
    }

private:
    AccountSettingsProvider::StoreFactory realStores()
    {
        return [this] {
            ++m_factoryCalls;
            return Stores{std::make_shared<IniPreferenceStore>(m_iniPath),
                          std::make_shared<KeychainCredentialStore>()};
        };
    }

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

    static AccountSettings *openSettings(AccountSettingsProvider &provider)
    {
        const auto opened = test::finish(provider.open());
        if (!opened.done || opened.error)
            qWarning() << "open failed:" << opened.error.value_or(QStringLiteral("timed out"));
        return opened.value.value_or(nullptr);
    }

    static std::pair<QString, QString> openAndRead(AccountSettingsProvider &provider)
    {
        AccountSettings *settings = openSettings(provider);
        return settings ? read(*settings) : std::pair{QStringLiteral("<open failed>"), QString()};
    }

    static std::optional<QString> keychainPassword()
    {
        const auto outcome = test::finish(KeychainCredentialStore().readPassword());
        if (!outcome.done || outcome.error)
            return QStringLiteral("<read failed>");
        return *outcome.value;
    }

    static void setKeychainPassword(const QString &password)
    {
        const auto outcome = test::finish(KeychainCredentialStore().writePassword(password));
        QVERIFY(outcome.done);
        QCOMPARE(outcome.error, std::nullopt);
    }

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

    std::optional<QString> iniValue(const QString &key) const
    {
        IniPreferenceStore store(m_iniPath);
        store.load();
        return store.value(key);
    }

    QTemporaryDir m_dir;
    QString m_iniPath;
    int m_factoryCalls = 0;
};

QTEST_GUILESS_MAIN(TestAccountSettings)
#include "tst_AccountSettings.moc"
