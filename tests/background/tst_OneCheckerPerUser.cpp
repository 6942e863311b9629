// Several copies of the program for one user, in one session (one keyring,
// one preference file, one runtime folder): the real `quorvik --background`
// and the real window as child processes, and the window's check loop in
// this process, against loopback servers of the test. One of them checks at
// a time, and another takes over when it ends or is killed.
#include "BackgroundTestSupport.h"
#include "LoopbackEndpoints.h"
#include "QuorvikProcess.h"

#include "account/AccountSettingsProvider.h"
#include "core/BrevaltAuthPCState.h"
#include "platform/RuntimeFolder.h"
#include "portal/CheckerShare.h"
#include "portal/Portal.h"

#include <QDir>
#include <QFile>
#include <QProcessEnvironment>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using namespace quorvik;
using namespace quorvik::test;

namespace {

const QString newPassword = QStringLiteral("N3w&Secret#pass");

// The probes a server sees in `ms` from now.
qsizetype requestsDuring(const ScriptedServer &server, int ms)
{
    const qsizetype before = server.requests().size();
    QTest::qWait(ms);
    return server.requests().size() - before;
}

int modeOf(const QString &path)
{
    struct stat facts = {};
    return ::stat(QFile::encodeName(path).constData(), &facts) == 0 ? int(facts.st_mode & 07777) : -1;
}

} // namespace

class TestOneCheckerPerUser : public QObject
{
    Q_OBJECT

    std::unique_ptr<CampusServers> m_campus;
    QString m_folder;

    // The session of this test, as every copy sees it; a window offscreen.
    static QProcessEnvironment session()
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"QT_QPA_PLATFORM"_qs, u"offscreen"_qs);
        return env;
    }
    QStringList headless() const
    {
        return QStringList{u"--background"_qs} + endpointArguments(m_campus->endpoints());
    }
    QStringList window() const
    {
        return QStringList{u"--minimized"_qs} + endpointArguments(m_campus->endpoints());
    }

    // No console line, output or file beside the lock holds a password.
    void verifyNoPassword(const QList<const ChildProcess *> &children) const
    {
        QList<QByteArray> seen;
        for (const ChildProcess *child : children)
            seen << child->output << child->errors;
        for (const QString &name : QDir(m_folder).entryList(QDir::Files)) {
            QFile file(QDir(m_folder).filePath(name));
            QVERIFY(file.open(QIODevice::ReadOnly));
            seen << file.readAll();
        }
        for (const QString &password : {canary, newPassword})
            for (const QByteArray &bytes : seen) {
                QVERIFY2(!bytes.contains(password.toUtf8()), bytes.constData());
                QVERIFY2(!bytes.contains(portal::encodeQueryValue(password)), bytes.constData());
            }
    }

private Q_SLOTS:
    void initTestCase()
    {
        m_folder = runtimeFolder::under(qEnvironmentVariable("XDG_RUNTIME_DIR")).path;
        QVERIFY(!m_folder.isEmpty());
    }
    void init()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        m_campus = std::make_unique<CampusServers>();
        m_campus->setProbe(probeOffline());
    }
    void cleanup() { m_campus.reset(); }

    void twoHeadlessCopiesCheckAsOne_data()
    {
        QTest::addColumn<int>("stop");
        QTest::newRow("holder ends") << SIGTERM;
        QTest::newRow("holder killed") << SIGKILL;
    }
    void twoHeadlessCopiesCheckAsOne()
    {
        QFETCH(int, stop);
        QuorvikProcess first(headless(), session());
        QTRY_VERIFY_WITH_TIMEOUT(!first.lines().isEmpty() || !first.running(), 10000);
        QVERIFY2(first.running(), first.errors.constData());
        QuorvikProcess second(headless(), session());
        QTRY_VERIFY_WITH_TIMEOUT(second.errors.contains("由另一个 Quorvik 检查") || !second.running(), 10000);
        QVERIFY2(second.running(), second.errors.constData());

        // One copy's rate, one second each: two copies would make eight.
        const qsizetype logins = requestsDuring(m_campus->gateway, 4000);
        QVERIFY2(logins >= 3 && logins <= 5, QByteArray::number(logins).constData());
        QVERIFY2(second.lines().isEmpty(), second.output.constData());
        QCOMPARE(second.errors.count("由另一个 Quorvik 检查"), 1);
        QVERIFY(second.errors.contains("/checker.lock); 这个 Quorvik 等待, 那个退出后接着检查\n"));
        // What the holder published: its own counts, for this user alone.
        const std::optional<CheckerShare::Outcome> published = CheckerShare(m_folder).published();
        QVERIFY(published);
        QCOMPARE(published->status.state, RunState::Reconnected);
        QVERIFY(published->counters.value(CheckResult::Reconnected) >= 4);
        QCOMPARE(modeOf(QDir(m_folder).filePath(u"outcome"_qs)), 0600);

        first.send(stop);
        QVERIFY(first.waitForExit(5000) != 1);
        // Within one period, and a little for the exit.
        QTRY_VERIFY_WITH_TIMEOUT(!second.lines().isEmpty(), 2500);
        QVERIFY(second.errors.contains("quorvik: 另一个 Quorvik 已退出, 从现在起由这个 Quorvik 检查"));
        const qsizetype afterwards = requestsDuring(m_campus->gateway, 3000);
        QVERIFY2(afterwards >= 2 && afterwards <= 4, QByteArray::number(afterwards).constData());
        QCOMPARE(m_campus->gateway.requests().last().target, portal::loginTarget(u"student"_qs, canary));
        second.send(SIGTERM);
        QCOMPARE(second.waitForExit(5000), 0);
        verifyNoPassword({&first, &second});
    }

    // The window's loop waits beside a headless holder: it shows what that
    // one published, beside it that another copy checks; its save reaches
    // the holder, whose next logins carry the new password; it takes over
    // when the holder is killed.
    void waitingWindowBesideAHeadlessHolder()
    {
        // The holder refuses nothing yet; the reason below comes from its refusals.
        m_campus->setGateway(refused());
        QuorvikProcess holder(headless(), session());
        QTRY_VERIFY_WITH_TIMEOUT(!holder.lines().isEmpty() || !holder.running(), 10000);
        QVERIFY2(holder.running(), holder.errors.constData());

        AccountSettingsProvider accounts(defaultStores);
        BrevaltAuthPCState state(m_campus->endpoints(), accounts, std::chrono::milliseconds(200));
        state.shareChecking(std::make_shared<CheckerShare>(m_folder));
        state.initState();
        QTRY_VERIFY_WITH_TIMEOUT(state.isCheckedElsewhere(), 5000);
        QTRY_COMPARE_WITH_TIMEOUT(state.status().state, RunState::LoginFailed, 3000);
        QVERIFY(!state.status().reason.isEmpty());
        QVERIFY(state.counters().value().value(CheckResult::LoginFailed) >= 1);
        QCOMPARE(state.counters().value().value(CheckResult::Online), 0);
        // This loop ticks five times a second and sends nothing; the holder,
        // refused, waits at least 5 s before its next login.
        const qsizetype logins = requestsDuring(m_campus->gateway, 2000);
        QVERIFY2(logins <= 1, QByteArray::number(logins).constData());

        // As the dialog saves: the account, the fields, the start.
        m_campus->setGateway(accepted());
        state.prefs()->writeAccount(u"student"_qs, newPassword);
        state.setAccountFields(u"student"_qs, newPassword);
        state._startPCLoop();
        const QByteArray newTarget = portal::loginTarget(u"student"_qs, newPassword);
        // The stores' writes and reads go through the keyring, slow on a busy machine.
        QTRY_VERIFY2_WITH_TIMEOUT(m_campus->gateway.requests().last().target == newTarget,
                                  holder.errors.constData(), 10000);
        const qsizetype firstNew = m_campus->gateway.requests().size() - 1;
        QTRY_VERIFY_WITH_TIMEOUT(m_campus->gateway.requests().size() >= firstNew + 3, 5000);
        for (qsizetype i = firstNew; i < m_campus->gateway.requests().size(); ++i)
            QCOMPARE(m_campus->gateway.requests().at(i).target, newTarget);
        QTRY_COMPARE_WITH_TIMEOUT(state.status().state, RunState::Reconnected, 3000);
        QVERIFY(state.isCheckedElsewhere());
        QVERIFY(holder.lines().last().contains("\"status\":\"重连成功\""));

        holder.send(SIGKILL);
        QCOMPARE(holder.waitForExit(5000), -1);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isCheckedElsewhere(), 1500);
        // Now this loop's own rate.
        QVERIFY(requestsDuring(m_campus->gateway, 1000) >= 3);
        QCOMPARE(m_campus->gateway.requests().last().target, newTarget);
        verifyNoPassword({&holder});
        state.unmount();
        QVERIFY(storeAccount(u"student"_qs, canary));
    }

    // The system's checker (quorvik-system.service: its runtime folder from
    // the service manager, the password from a credential) holds a lock that
    // every user may look at; the window's loop beside it does not check and
    // says who does, and takes over when it ends.
    void windowBesideTheSystemChecker()
    {
        m_campus->setGateway(accepted());
        QTemporaryDir system;
        QTemporaryDir credentials;
        QVERIFY(system.isValid() && credentials.isValid());
        {
            QFile password(credentials.filePath(u"password"_qs));
            QVERIFY(password.open(QIODevice::WriteOnly));
            password.write(newPassword.toUtf8() + '\n');
        }
        QProcessEnvironment env = session();
        env.insert(u"RUNTIME_DIRECTORY"_qs, system.path());
        env.insert(u"CREDENTIALS_DIRECTORY"_qs, credentials.path());
        QuorvikProcess checker(headless(), env);
        const QString lock = system.filePath(u"checker.lock"_qs);
        QTRY_VERIFY_WITH_TIMEOUT(!checker.lines().isEmpty() || !checker.running(), 10000);
        QVERIFY2(checker.running(), checker.errors.constData());
        QCOMPARE(modeOf(lock), 0644);

        AccountSettingsProvider accounts(defaultStores);
        BrevaltAuthPCState state(m_campus->endpoints(), accounts, std::chrono::milliseconds(200));
        state.shareChecking(std::make_shared<CheckerShare>(m_folder, lock));
        state.initState();
        QTRY_VERIFY_WITH_TIMEOUT(state.isCheckedElsewhere(), 5000);
        QCOMPARE(state.checkedElsewhereLine(), u"由系统服务 quorvik-system 检查"_qs);
        // Every login is the system checker's, with its password; this loop
        // ticks five times a second and sends none.
        const qsizetype before = m_campus->gateway.requests().size();
        QTest::qWait(1500);
        const QByteArray systemTarget = portal::loginTarget(u"student"_qs, newPassword);
        QVERIFY(m_campus->gateway.requests().size() > before);
        for (const auto &request : m_campus->gateway.requests())
            QCOMPARE(request.target, systemTarget);
        QVERIFY(state.isCheckedElsewhere());

        checker.send(SIGTERM);
        QCOMPARE(checker.waitForExit(5000), 0);
        QTRY_VERIFY_WITH_TIMEOUT(!state.isCheckedElsewhere(), 1500);
        QTRY_COMPARE_WITH_TIMEOUT(m_campus->gateway.requests().last().target,
                                  portal::loginTarget(u"student"_qs, canary), 3000);
        verifyNoPassword({&checker});
        state.unmount();
    }

    // The real window checks; a headless copy started beside it waits and
    // says so once; it takes over when the window is killed.
    void headlessBesideTheWindow()
    {
        QuorvikProcess shown(window(), session());
        // The window's first check comes one period (5 s) after its start.
        QTRY_VERIFY_WITH_TIMEOUT(!m_campus->gateway.requests().isEmpty() || !shown.running(), 10000);
        QVERIFY2(shown.running(), shown.errors.constData());
        QuorvikProcess waiting(headless(), session());
        QTRY_VERIFY_WITH_TIMEOUT(waiting.errors.contains("由另一个 Quorvik 检查") || !waiting.running(),
                                 5000);
        QVERIFY2(waiting.running(), waiting.errors.constData());
        // The window's rate, one every five seconds; the headless one would add five.
        const qsizetype logins = requestsDuring(m_campus->gateway, 5000);
        QVERIFY2(logins >= 1 && logins <= 2, QByteArray::number(logins).constData());
        QVERIFY2(waiting.lines().isEmpty(), waiting.output.constData());
        QCOMPARE(waiting.errors.count("由另一个 Quorvik 检查"), 1);

        shown.send(SIGKILL);
        QCOMPARE(shown.waitForExit(5000), -1);
        QTRY_VERIFY_WITH_TIMEOUT(!waiting.lines().isEmpty(), 2500);
        QVERIFY(requestsDuring(m_campus->gateway, 2000) >= 1);
        waiting.send(SIGTERM);
        QCOMPARE(waiting.waitForExit(5000), 0);
        verifyNoPassword({&shown, &waiting});
    }
};

QTEST_GUILESS_MAIN(TestOneCheckerPerUser)
#include "tst_OneCheckerPerUser.moc"
