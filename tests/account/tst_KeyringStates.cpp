// The credential store against each state a keyring can be in, each on a
// session bus of its own, through a client process on that bus.
#include "ChildProcess.h"
#include "KeyringBus.h"

#include <QElapsedTimer>
#include <QTest>

using namespace quorvik::test;
using Behaviour = SecretServiceStandIn::Behaviour;

namespace {

enum class Setup {
    Unlocked,          // gnome-keyring, unlocked, no entry yet
    UnlockedWithEntry, // the same with the program's entry
    Locked,            // the entry stored, then the keyring locked
    Killed,            // the entry stored, then the daemon killed
    NoSecretService,   // a bus, and nothing on it
    NoSessionBus,      // no bus at all
    Silent,            // a stand-in that never answers
    Refusing,          // a stand-in that refuses every call
    PendingPrompt,     // a stand-in whose unlock prompt waits, then is dismissed
};

const QString storedPassword = QStringLiteral("pw-Kq1 &+%");

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestKeyringStates : public QObject
{
    Q_OBJECT

    // Runs the client; what it wrote (its one line, without the newline), or
    // an empty text when it wrote nothing within the time.
    static QString request(const KeyringBus &bus, const QStringList &arguments, int withinMs,
                           bool withoutBus = false)
    {
        QProcessEnvironment environment = bus.environment(QProcessEnvironment::systemEnvironment());
        if (withoutBus)
            environment.remove(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"));
        ChildProcess client;
        client.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(QStringLiteral(QUORVIK_KEYRING_CLIENT_PATH), arguments, environment);
        client.waitForOutput("\n", withinMs);
        return QString::fromUtf8(client.output).trimmed();
    }

private Q_SLOTS:
    void eachStateIsToldApart_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("answer");
        QTest::addColumn<int>("withinMs");
        const QStringList read{QStringLiteral("read")};
        const QStringList write{QStringLiteral("write"), QStringLiteral("pw-new")};
        const QString cannotRead = QStringLiteral("failed 无法读取密码: ");
        const QString cannotSave = QStringLiteral("failed 无法保存密码: ");
        const QString noService = QStringLiteral("没有可用的密钥环 (Secret Service)");
        const QString locked = QStringLiteral("密钥环已锁定");
        const QString refused = QStringLiteral("密钥环拒绝了访问");
        const QString silent = QStringLiteral("密钥环在 5 秒内没有应答");
        QTest::newRow("unlocked, no entry: read")
            << Setup::Unlocked << read << QStringLiteral("missing") << 5000;
        QTest::newRow("unlocked: write") << Setup::Unlocked << write << QStringLiteral("written") << 5000;
        QTest::newRow("unlocked, entry: read")
            << Setup::UnlockedWithEntry << read << QStringLiteral("password ") + storedPassword << 5000;
        QTest::newRow("locked: read") << Setup::Locked << read << cannotRead + locked << 5000;
        QTest::newRow("locked: write") << Setup::Locked << write << cannotSave + locked << 5000;
        QTest::newRow("daemon killed: read") << Setup::Killed << read << cannotRead + noService << 5000;
        QTest::newRow("daemon killed: write") << Setup::Killed << write << cannotSave + noService << 5000;
        QTest::newRow("no Secret Service: read")
            << Setup::NoSecretService << read << cannotRead + noService << 5000;
        QTest::newRow("no Secret Service: write")
            << Setup::NoSecretService << write << cannotSave + noService << 5000;
        QTest::newRow("no session bus: read")
            << Setup::NoSessionBus << read << cannotRead + noService << 5000;
        QTest::newRow("refusing: read") << Setup::Refusing << read << cannotRead + refused << 5000;
        QTest::newRow("refusing: write") << Setup::Refusing << write << cannotSave + refused << 5000;
        // Its limit, and no sooner (its timers are coarse: up to 5 % early).
        QTest::newRow("silent: read") << Setup::Silent << read << cannotRead + silent << 8000;
        QTest::newRow("silent: write") << Setup::Silent << write << cannotSave + silent << 8000;
    }

    void eachStateIsToldApart()
    {
        QFETCH(Setup, setup);
        QFETCH(QStringList, arguments);
        QFETCH(QString, answer);
        QFETCH(int, withinMs);
        KeyringBus bus;
        QVERIFY(!bus.address().isEmpty());
        switch (setup) {
        case Setup::Unlocked:
            QVERIFY(bus.startKeyring());
            break;
        case Setup::UnlockedWithEntry:
        case Setup::Locked:
        case Setup::Killed:
            QVERIFY(bus.startKeyring());
            QCOMPARE(request(bus, {QStringLiteral("write"), storedPassword}, 5000),
                     QStringLiteral("written"));
            if (setup == Setup::Locked)
                QVERIFY(bus.lockKeyring());
            if (setup == Setup::Killed)
                bus.killKeyring();
            break;
        case Setup::NoSecretService:
        case Setup::NoSessionBus:
            break;
        case Setup::Silent:
            QVERIFY(bus.startStandIn(Behaviour::Silent));
            break;
        case Setup::Refusing:
            QVERIFY(bus.startStandIn(Behaviour::Refusing));
            break;
        case Setup::PendingPrompt:
            QVERIFY(bus.startStandIn(Behaviour::PendingPrompt));
            break;
        }
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(request(bus, arguments, withinMs, setup == Setup::NoSessionBus), answer);
        QVERIFY2(clock.elapsed() < withinMs, qPrintable(QString::number(clock.elapsed())));
        if (setup == Setup::Silent)
            QVERIFY2(clock.elapsed() >= 4500, qPrintable(QString::number(clock.elapsed())));
    }

    // The keyring daemon dies after the account was opened, before a save:
    // the save fails so, and leaves the stores as they were.
    void saveAfterTheDaemonDied()
    {
        KeyringBus bus;
        QVERIFY(bus.startKeyring());
        Profile profile;
        const QProcessEnvironment environment = bus.environment(profile.environment());
        auto saveWith = [&environment](const QString &username, const QString &password,
                                       const std::function<void()> &beforeTheSave) {
            ChildProcess client;
            client.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
            client.start(QStringLiteral(QUORVIK_KEYRING_CLIENT_PATH),
                         {QStringLiteral("save"), username, password}, environment);
            if (!client.waitForOutput("opened\n"))
                return QString::fromUtf8(client.output);
            beforeTheSave();
            client.write("save\n");
            client.waitForExit(15000);
            return QString::fromUtf8(client.output).section(u'\n', 1, 1);
        };
        QCOMPARE(saveWith(u"old"_s, u"old-pw"_s, [] {}), u"saved"_s);
        QCOMPARE(saveWith(u"new"_s, u"new-pw"_s, [&bus] { bus.killKeyring(); }),
                 u"账号未保存: 无法保存密码: 没有可用的密钥环 (Secret Service)"_s);
        QCOMPARE(profile.ini(), QByteArray("[General]\nusername=old\n"));
        QVERIFY(bus.startKeyring()); // the same keyring again
        QCOMPARE(request(bus, {QStringLiteral("read")}, 5000), u"password old-pw"_s);
    }

    // An unlock prompt that waits for its user: the read waits with it, past
    // the store's answer limit (the service answers meanwhile), and a
    // dismissal leaves the keyring locked.
    void readWaitsForAnUnlockPrompt()
    {
        KeyringBus bus;
        QVERIFY(bus.startStandIn(Behaviour::PendingPrompt));
        ChildProcess client;
        client.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        client.start(QStringLiteral(QUORVIK_KEYRING_CLIENT_PATH), {QStringLiteral("read")},
                     bus.environment(QProcessEnvironment::systemEnvironment()));
        QTest::qWait(7000); // the user takes their time
        QCOMPARE(client.output, QByteArray());
        QVERIFY(bus.standIn()->promptsShown() >= 1);
        bus.standIn()->dismissPrompts();
        QVERIFY(client.waitForOutput("\n", 5000));
        QCOMPARE(QString::fromUtf8(client.output).trimmed(),
                 QStringLiteral("failed 无法读取密码: 密钥环已锁定"));
    }
};

QTEST_GUILESS_MAIN(TestKeyringStates)
#include "tst_KeyringStates.moc"
