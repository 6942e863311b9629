// The window over a configuration folder that is full, or read-only: a small
// tmpfs mounted in a mount namespace of the test's own (in-own-mounts.sh), so
// that the real preference file fails as it would on such a disk.
#include "Await.h"
#include "ConsoleCapture.h"
#include "ScriptedServer.h"
#include "StoredAccount.h"

#include "account/AccountSettings.h"
#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "account/IniPreferenceStore.h"
#include "core/BrevaltAuthPCState.h"
#include "ui/BottomMessages.h"
#include "ui/BrevaltAuthPC.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTest>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

namespace {

enum class Disk { Full, ReadOnly };

bool run(const QString &program, const QStringList &arguments)
{
    return QProcess::execute(program, arguments) == 0;
}

} // namespace

Q_DECLARE_METATYPE(Disk)

class AccountFileSystemsTest : public QObject
{
    Q_OBJECT

    QString m_folder; // of the preference file, a tmpfs of its own
    std::unique_ptr<ScriptedServer> m_probe;
    std::unique_ptr<AccountSettingsProvider> m_accounts;
    std::unique_ptr<BrevaltAuthPC> m_screen;

    void openScreen()
    {
        m_accounts = std::make_unique<AccountSettingsProvider>(defaultStores);
        m_screen = std::make_unique<BrevaltAuthPC>(
            NetworkSources(Endpoints{u"127.0.0.1:9"_qs, m_probe->authority(), QUrl(), {}, {}}, {}),
            *m_accounts, 200ms);
        m_screen->resize(500, 700);
        m_screen->show();
    }
    void closeScreen()
    {
        m_screen.reset();
        finishAccountSaves(10s);
        m_accounts.reset();
    }
    template<typename T>
    T *find(const char *name) const
    {
        return m_screen->findChild<T *>(QString::fromLatin1(name));
    }
    void save(const QString &username, const QString &password)
    {
        QTest::mouseClick(find<QPushButton>("configureButton"), Qt::LeftButton);
        QTRY_VERIFY(find<QLineEdit>("usernameField"));
        find<QLineEdit>("usernameField")->setText(username);
        find<QLineEdit>("passwordField")->setText(password);
        QTest::mouseClick(find<QPushButton>("saveButton"), Qt::LeftButton);
    }
    // What a start would find now.
    static std::pair<QString, QString> stored()
    {
        AccountSettingsProvider provider(defaultStores);
        const std::optional<AccountSettings *> opened = await(provider.open());
        if (!opened)
            return {u"<open failed>"_qs, QString()};
        return {(*opened)->readAccount().username, (*opened)->readAccount().password};
    }
    bool breakDisk(Disk disk)
    {
        if (disk == Disk::ReadOnly)
            return run(u"mount"_qs, {u"-o"_qs, u"remount,ro"_qs, m_folder});
        QFile filler(m_folder + u"/filler"_qs);
        if (!filler.open(QIODevice::WriteOnly))
            return false;
        const QByteArray block(4096, 'x');
        while (filler.write(block) == block.size() && filler.flush()) { }
        return true;
    }
    bool mendDisk(Disk disk)
    {
        if (disk == Disk::ReadOnly)
            return run(u"mount"_qs, {u"-o"_qs, u"remount,rw"_qs, m_folder});
        return QFile::remove(m_folder + u"/filler"_qs);
    }

private Q_SLOTS:
    void init()
    {
        m_probe = std::make_unique<ScriptedServer>(ScriptedServer::Mode::Http);
        m_probe->setHandler([](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(200, "Microsoft Connect Test")};
        });
        m_folder = QFileInfo(IniPreferenceStore().filePath()).absolutePath();
        QVERIFY(QDir().mkpath(m_folder));
        QVERIFY(run(u"mount"_qs,
                    {u"-t"_qs, u"tmpfs"_qs, u"-o"_qs, u"size=64k,mode=0700"_qs, u"tmpfs"_qs, m_folder}));
    }
    void cleanup()
    {
        closeScreen();
        m_probe.reset();
        QVERIFY(run(u"umount"_qs, {m_folder}));
    }

    // The dialog closes and the account in memory is the new one; the
    // window says at once that it is not saved, naming the file, and says so
    // until a save succeeds. A start meanwhile finds the old account whole.
    void failedSaveIsSaidAndLeavesTheOldAccount_data()
    {
        QTest::addColumn<Disk>("disk");
        QTest::newRow("full") << Disk::Full;
        QTest::newRow("read-only") << Disk::ReadOnly;
    }
    void failedSaveIsSaidAndLeavesTheOldAccount()
    {
        QFETCH(Disk, disk);
        QVERIFY(storeAccount(u"old"_qs, u"old-pw"_qs));
        QVERIFY(breakDisk(disk));
        openScreen();
        QTRY_VERIFY(m_screen->state().prefs());

        ConsoleCapture console;
        save(u"alice"_qs, canary);
        QVERIFY(!find<QLineEdit>("usernameField"));
        QCOMPARE(find<QLabel>("accountLine")->text(), u"当前账号: alice"_qs);
        const QString said = u"账号未保存: 配置文件无法写入: "_qs + IniPreferenceStore().filePath();
        QTRY_COMPARE(m_screen->messages().current(), said);
        QTRY_VERIFY(find<QLabel>("accountProblem")->isVisible());
        QCOMPARE(find<QLabel>("accountProblem")->text(), said);
        QVERIFY(!console.anyContains(canary));
        QCOMPARE(stored(), (std::pair{u"old"_qs, u"old-pw"_qs}));

        QVERIFY(mendDisk(disk));
        save(u"alice"_qs, canary);
        QTRY_VERIFY(!find<QLabel>("accountProblem")->isVisible());
        finishAccountSaves(10s);
        QCOMPARE(stored(), (std::pair{u"alice"_qs, canary}));
    }

    // The password is in the keyring, and the file cannot be rewritten
    // without the plain one: said on the console and once in the window,
    // naming the file; the next start removes it.
    void plainPasswordThatCannotBeRemovedIsRemovedNextTime()
    {
        QVERIFY(storeAccount(u"old"_qs, u"old-pw"_qs));
        {
            QFile file(IniPreferenceStore().filePath());
            QVERIFY(file.open(QIODevice::Append));
            file.write("password=plain-pw\n");
        }
        QVERIFY(breakDisk(Disk::ReadOnly));
        ConsoleCapture console;
        openScreen();
        const QString said = u"密码已在密钥环中, 但配置文件 %1 无法写入: 其中的明文密码 (password) 还在, "
                             u"下次启动时再删除"_qs.arg(IniPreferenceStore().filePath());
        QTRY_COMPARE(m_screen->messages().current(), said);
        QCOMPARE(m_screen->messages().waiting(), 0);
        QCOMPARE(console.lines(), QStringList{said});
        QCOMPARE(m_screen->state().prefs()->readAccount().password, u"old-pw"_qs);
        closeScreen();

        QVERIFY(mendDisk(Disk::ReadOnly));
        QCOMPARE(stored(), (std::pair{u"old"_qs, u"old-pw"_qs}));
        IniPreferenceStore preferences;
        preferences.load();
        QCOMPARE(preferences.value(u"password"_qs), std::nullopt);
    }
};

QTEST_MAIN(AccountFileSystemsTest)
#include "tst_AccountFileSystems.moc"
