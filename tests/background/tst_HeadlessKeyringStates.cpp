// The real `quorvik --background` on a session bus of the test's own whose
// keyring is locked, absent, refusing or silent: what it posts, what it says
// on standard error, and whether it ends.
#include "BackgroundTestSupport.h"
#include "KeyringBus.h"
#include "QuorvikProcess.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

using namespace quorvik;
using namespace quorvik::test;
using Behaviour = SecretServiceStandIn::Behaviour;

namespace {

enum class Setup { Locked, NoSecretService, Refusing, Silent };

} // namespace

Q_DECLARE_METATYPE(Setup)

class TestHeadlessKeyringStates : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void startWithoutAReadableKeyring_data()
    {
        QTest::addColumn<Setup>("setup");
        QTest::addColumn<int>("exitCode"); // -1: still running at the end of the wait
        QTest::addColumn<int>("waitMs");
        QTest::addColumn<QString>("status");    // of the one message; empty: none
        QTest::addColumn<QByteArray>("reason"); // on standard error
        // A start failure (exit status 1: the service manager starts it again
        // later), never a missing account, with the reason on standard error.
        const QByteArray crashed = "[ERROR] 后台任务发生致命错误: 无法读取密码: ";
        QTest::newRow("locked") << Setup::Locked << 1 << 10000 << QStringLiteral("服务崩溃")
                                << crashed + "密钥环已锁定";
        QTest::newRow("no Secret Service")
            << Setup::NoSecretService << 1 << 10000 << QStringLiteral("服务崩溃")
            << crashed + "没有可用的密钥环 (Secret Service)";
        QTest::newRow("refusing") << Setup::Refusing << 1 << 10000 << QStringLiteral("服务崩溃")
                                  << crashed + "密钥环拒绝了访问";
        QTest::newRow("silent") << Setup::Silent << 1 << 10000 << QStringLiteral("服务崩溃")
                                << crashed + "密钥环在 5 秒内没有应答";
    }

    void startWithoutAReadableKeyring()
    {
        QFETCH(Setup, setup);
        QFETCH(int, exitCode);
        QFETCH(int, waitMs);
        QFETCH(QString, status);
        QFETCH(QByteArray, reason);
        CampusServers campus;
        campus.setProbe(probeOffline());
        KeyringBus bus;
        QVERIFY(!bus.address().isEmpty());
        Profile profile;
        profile.writeIni("[General]\nusername=student\n");
        switch (setup) {
        case Setup::Locked: {
            QVERIFY(bus.startKeyring());
            ChildProcess writer;
            writer.start(QStringLiteral(QUORVIK_KEYRING_CLIENT_PATH), {QStringLiteral("write"), canary},
                         bus.environment(QProcessEnvironment::systemEnvironment()));
            QVERIFY(writer.waitForOutput("written\n"));
            QVERIFY(bus.lockKeyring());
            break;
        }
        case Setup::NoSecretService:
            break;
        case Setup::Refusing:
            QVERIFY(bus.startStandIn(Behaviour::Refusing));
            break;
        case Setup::Silent:
            QVERIFY(bus.startStandIn(Behaviour::Silent));
            break;
        }

        QuorvikProcess child(QStringList{QStringLiteral("--background")}
                                 + endpointArguments(campus.endpoints()),
                             bus.environment(profile.displaylessEnvironment()));
        if (exitCode < 0) {
            QVERIFY(child.stillRunningAfter(waitMs));
        } else {
            QCOMPARE(child.waitForExit(waitMs), exitCode);
        }
        const QList<QByteArray> lines = child.lines();
        QCOMPARE(lines.size(), status.isEmpty() ? 0 : 1);
        if (!status.isEmpty())
            QCOMPARE(
                QJsonDocument::fromJson(lines.first()).object().value(u"args").toObject().value(u"status"),
                status);
        if (!reason.isEmpty())
            QVERIFY2(child.errors.contains(reason), child.errors.constData());
        QCOMPARE(campus.probe.requests().size(), 0);
        QVERIFY(!child.errors.contains(canary.toUtf8()));
    }
};

QTEST_GUILESS_MAIN(TestHeadlessKeyringStates)
#include "tst_HeadlessKeyringStates.moc"
