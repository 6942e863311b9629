// The table of stored settings, row by row: the key each one is kept under,
// what a missing, empty or refused entry reads as, the console line that
// names a refused one, and how a value is written back.
#include "Await.h"
#include "ConsoleCapture.h"

#include "account/IniPreferenceStore.h"
#include "account/SettingsTable.h"

#include <QFile>
#include <QTemporaryDir>
#include <QTest>

using namespace quorvik;

// Lets addColumn and QFETCH carry a Setting through the data tables. The macro has to stand at
// global scope, hence the qualified name.
Q_DECLARE_METATYPE(quorvik::Setting)

class TestSettingsTable : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before each test function and again before each data row, so no row sees
    // the file an earlier one wrote. If the directory could not be made, the row fails here and
    // its body is not run.
    void init()
    {
        QVERIFY(m_dir.isValid());
        m_path = m_dir.filePath(QStringLiteral("Quorvik.ini"));
        QFile::remove(m_path);
    }

    // A setting's enum value is its index in the table. The addresses are compared, not the
    // contents: settingRow() has to return the very element that settingsTable() shows, so neither
    // may hand out a copy.
    void everySettingHasItsRow()
    {
        const auto table = settingsTable();
        QStringList keys;
        for (std::size_t i = 0; i < table.size(); ++i) {
            QCOMPARE(table[i].setting, static_cast<Setting>(i));
            QCOMPARE(&settingRow(table[i].setting), &table[i]);
            // Two rows with one key would read and overwrite each other's entry.
            QVERIFY2(!keys.contains(table[i].key), qPrintable(table[i].key));
            keys << table[i].key;
        }
        // Pins the spelling as well as the order: under a renamed key, values already in users'
        // files would no longer be found. A key without a slash belongs to the General group.
        QCOMPARE(keys,
                 (QStringList{u"username"_qs, u"password"_qs, u"Network/gateway"_qs, u"Network/probeHost"_qs,
                              u"Network/interface"_qs, u"Desktop/notifications"_qs,
                              u"Network/campusNetworks"_qs, u"unfinishedSave"_qs}));
    }

    // In the "read" column, nullopt means that nothing was read, while an optional holding an
    // empty QString is a value that happens to be empty; the comparison keeps them apart.
    // "console" lists the exact lines expected, so an empty list demands silence.
    void readsAsItsRowSays_data()
    {
        QTest::addColumn<Setting>("setting");
        QTest::addColumn<QByteArray>("ini");
        QTest::addColumn<std::optional<QString>>("read");
        QTest::addColumn<QStringList>("console");
        const std::optional<QString> none;
        const QString address = u"忽略无效的网络设置 %1: 应为 主机 或 主机:端口 (IPv6 地址加方括号)"_qs;

        QTest::newRow("username missing")
            << Setting::Username << QByteArray() << std::optional(QString()) << QStringList();
        QTest::newRow("username empty")
            << Setting::Username << QByteArray("username=\n") << std::optional(QString()) << QStringList();
        // The file holds a single backslash here, and so does the expected value: the backslash
        // starts no escape and the semicolon starts no comment.
        QTest::newRow("username any text") << Setting::Username << QByteArray("username=DOMAIN\\bob;x\n")
                                           << std::optional(u"DOMAIN\\bob;x"_qs) << QStringList();
        QTest::newRow("username not in another group")
            << Setting::Username << QByteArray("[Network]\nusername=bob\n") << std::optional(QString())
            << QStringList();

        // An empty plain password is a password too: it is moved like any other.
        QTest::newRow("plain password missing")
            << Setting::PlainPassword << QByteArray() << none << QStringList();
        QTest::newRow("plain password empty") << Setting::PlainPassword << QByteArray("password=\n")
                                              << std::optional(QString()) << QStringList();
        QTest::newRow("plain password") << Setting::PlainPassword << QByteArray("[General]\npassword=pw\n")
                                        << std::optional(u"pw"_qs) << QStringList();

        // For a network setting, missing and empty both read as nothing and without a console
        // line; only a value that is present and malformed is reported.
        QTest::newRow("gateway missing")
            << Setting::Gateway << QByteArray("[Network]\n") << none << QStringList();
        QTest::newRow("gateway empty")
            << Setting::Gateway << QByteArray("[Network]\ngateway=\n") << none << QStringList();
        QTest::newRow("gateway") << Setting::Gateway << QByteArray("[Network]\ngateway=[::1]:8080\n")
                                 << std::optional(u"[::1]:8080"_qs) << QStringList();
        QTest::newRow("gateway in another base")
            << Setting::Gateway << QByteArray("[Network]\ngateway=0x7f.1\n") << none
            << QStringList{address.arg(u"Network/gateway"_qs)};
        // Lines before the first header count as General, so this entry is not Network/gateway. It
        // is passed over silently, as a key nobody asked for.
        QTest::newRow("gateway in General")
            << Setting::Gateway << QByteArray("gateway=127.0.0.9\n") << none << QStringList();
        QTest::newRow("probe host") << Setting::ProbeHost
                                    << QByteArray("[Network]\nprobeHost=probe.example\n")
                                    << std::optional(u"probe.example"_qs) << QStringList();
        QTest::newRow("probe host with a path")
            << Setting::ProbeHost << QByteArray("[Network]\nprobeHost=probe.example/x\n") << none
            << QStringList{address.arg(u"Network/probeHost"_qs)};
        QTest::newRow("interface") << Setting::Interface << QByteArray("[Network]\ninterface=campus0\n")
                                   << std::optional(u"campus0"_qs) << QStringList();
        QTest::newRow("interface empty")
            << Setting::Interface << QByteArray("[Network]\ninterface=\n") << none << QStringList();
        QTest::newRow("interface no system could have")
            << Setting::Interface << QByteArray("[Network]\ninterface=eth/0\n") << none
            << QStringList{u"忽略无效的网络设置 Network/interface: 应为网络接口的名称"_qs};

        QTest::newRow("notifications missing")
            << Setting::Notifications << QByteArray() << std::optional(u"true"_qs) << QStringList();
        QTest::newRow("notifications empty")
            << Setting::Notifications << QByteArray("[Desktop]\nnotifications=\n")
            << std::optional(u"true"_qs) << QStringList();
        // The text comes back as written, in capitals; turning it into a bool is left to
        // readSwitch().
        QTest::newRow("notifications off")
            << Setting::Notifications << QByteArray("[Desktop]\nnotifications=FALSE\n")
            << std::optional(u"FALSE"_qs) << QStringList();
        // A refused value falls back to the same default as a missing one, true, but is named on
        // the console.
        QTest::newRow("notifications neither true nor false")
            << Setting::Notifications << QByteArray("[Desktop]\nnotifications=off\n")
            << std::optional(u"true"_qs)
            << QStringList{u"忽略无效的桌面设置 Desktop/notifications: 应为 true 或 false"_qs};

        // Two networks, split at the bar, each of four fields split at slashes. The third field
        // may be empty, as in the first network, but its slash stays.
        QTest::newRow("campus networks")
            << Setting::CampusNetworks
            << QByteArray(
                   "[Network]\ncampusNetworks=eth0/02:00:5e:00:00:01//wired|wlan0/02:00:5e:00:00:02/ff00/w\n")
            << std::optional(u"eth0/02:00:5e:00:00:01//wired|wlan0/02:00:5e:00:00:02/ff00/w"_qs)
            << QStringList();
        // Three fields where four are needed. The whole list is refused.
        QTest::newRow("campus networks with a key of two fields")
            << Setting::CampusNetworks << QByteArray("[Network]\ncampusNetworks=eth0/02:00:5e:00:00:01/x\n")
            << none
            << QStringList{
                   u"忽略无效的网络设置 Network/campusNetworks: 应为 已知校园网络的列表 (设备/硬件地址/Wi-Fi 名称的十六进制/标签, 以 | 分隔)"_qs};

        // Whatever the setting, an entry that reads in more than one way.
        QTest::newRow("ambiguous") << Setting::Gateway << QByteArray("[Network]\ngateway=127.0.0.1 \n")
                                   << none
                                   << QStringList{
                                          u"配置项未读取: Network/gateway 项 (%1 第 2 行) 有不止一种读法: "
                                          u"以空白开头或结尾。它保持原样; "
                                          u"请把值写在双引号中, 其中的 \\ 写作 \\\\, \" 写作 \\\""_qs};
    }

    void readsAsItsRowSays()
    {
        QFETCH(Setting, setting);
        QFETCH(QByteArray, ini);
        QFETCH(std::optional<QString>, read);
        QFETCH(QStringList, console);
        writeIni(ini);
        IniPreferenceStore store(m_path);
        store.load();

        // Capturing starts after load(), so the lines compared are those readSetting() itself
        // causes.
        test::ConsoleCapture capture;
        QCOMPARE(readSetting(store, setting), read);
        // The data function runs before init() has set the path for the row, so the path is filled
        // in only now. Lines without a placeholder are skipped, since arg() would print a warning
        // for them.
        for (QString &line : console)
            if (line.contains(u"%1"))
                line = line.arg(m_path);
        QCOMPARE(capture.lines(), console);
    }

    // The dialog asks before it writes: a value it may save reads back.
    void acceptsWhatReadsBack_data()
    {
        QTest::addColumn<Setting>("setting");
        QTest::addColumn<QString>("value");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("gateway empty: the key goes") << Setting::Gateway << QString() << true;
        QTest::newRow("gateway") << Setting::Gateway << u"gw.example:80"_qs << true;
        QTest::newRow("gateway unbracketed IPv6") << Setting::Gateway << u"::1"_qs << false;
        QTest::newRow("probe host port 0") << Setting::ProbeHost << u"probe.example:0"_qs << false;
        QTest::newRow("interface") << Setting::Interface << u"wlan0"_qs << true;
        // Sixteen characters; Linux allows an interface name fifteen.
        QTest::newRow("interface too long") << Setting::Interface << u"sixteen-letters0"_qs << false;
        QTest::newRow("notifications") << Setting::Notifications << u"True"_qs << true;
        QTest::newRow("notifications other") << Setting::Notifications << u"yes"_qs << false;
        // Accepted with its outer blanks, although the same blanks unquoted in the file would make
        // the entry ambiguous.
        QTest::newRow("username any text") << Setting::Username << u" a;b "_qs << true;
    }

    void acceptsWhatReadsBack()
    {
        QFETCH(Setting, setting);
        QFETCH(QString, value);
        QFETCH(bool, accepted);
        QCOMPARE(settingAccepts(setting, value), accepted);
    }

    // An empty username is kept as written; an empty network setting, and
    // nothing at all, remove the key.
    void writesAsItsRowSays()
    {
        // The interface is never written below, so it shows that saving keeps entries nobody
        // touched.
        writeIni(
            "[General]\nusername=bob\npassword=pw\n\n[Network]\ngateway=gw.example\ninterface=campus0\n");
        IniPreferenceStore store(m_path);
        store.load();
        writeSetting(store, Setting::Username, QString());
        writeSetting(store, Setting::PlainPassword, std::nullopt);
        writeSetting(store, Setting::Gateway, QString());
        writeSetting(store, Setting::ProbeHost, u"[::1]:81"_qs);
        writeSwitch(store, Setting::Notifications, false);
        const auto persisted = test::finish(store.persist());
        QVERIFY(persisted.done);
        // A missing error alone would not show that the save had finished, so done is checked
        // first.
        QCOMPARE(persisted.error, std::nullopt);

        QFile file(m_path);
        QVERIFY(file.open(QIODevice::ReadOnly));
        // Compared byte for byte: the username keeps its line, password and gateway are gone,
        // probeHost follows the last key of its group, and the new Desktop group comes at the end
        // after a blank line.
        QCOMPARE(file.readAll(),
                 QByteArray("[General]\nusername=\n\n[Network]\ninterface=campus0\nprobeHost=[::1]:81\n"
                            "\n[Desktop]\nnotifications=false\n"));
        // A second store, so that the switch is read from the file and not from what the first one
        // holds in memory.
        IniPreferenceStore reread(m_path);
        reread.load();
        QCOMPARE(readSwitch(reread, Setting::Notifications), false);
        // Not persisted: a written value reads back from the same store at once.
        writeSwitch(reread, Setting::Notifications, true);
        QCOMPARE(readSwitch(reread, Setting::Notifications), true);
    }

private:
    // Replaces the whole file. It is closed on return, so the bytes are on hand when a store loads
    // them. Empty bytes still create a file, so the "missing" rows lack the key, not the file.
    void writeIni(const QByteArray &bytes)
    {
        QFile file(m_path);
        QVERIFY(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
        file.write(bytes);
    }

    // Shared by all rows and removed with its contents when the test object goes.
    QTemporaryDir m_dir;
    QString m_path;
};

QTEST_GUILESS_MAIN(TestSettingsTable)
#include "tst_SettingsTable.moc"
