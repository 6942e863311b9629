// Kills a process that saves accounts in a loop (SIGKILL, at random moments)
// and reads the stores back after every kill, as the next start would.
#include "AccountValues.h"
#include "Await.h"
#include "ChildProcess.h"

#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "account/IniPreferenceStore.h"
#include "portal/Portal.h"

#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSettings>
#include <QTest>

using namespace quorvik;
using namespace quorvik::test;
using namespace Qt::StringLiterals;

namespace {

constexpr int kills = 30;

// The writer, started and killed a random time after its first save: the
// number of the last save it announced, or nothing when its first save did
// not come within seconds (a save that blocks the process).
std::optional<qint64> runWriterUntilKilled(qint64 first, int killAfterMs)
{
    ChildProcess writer;
    writer.process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    writer.start(QStringLiteral(QUORVIK_ACCOUNT_WRITER_PATH), {QString::number(first)});
    auto saves = [&writer] { return writer.output.count('\n') - 1; }; // the lines after "ready"
    if (QTest::qWaitFor([&] { return saves() >= 1 || !writer.running(); }, 20000) && saves() >= 1)
        QTest::qWait(killAfterMs);
    writer.process.kill();                // SIGKILL
    writer.process.waitForFinished(5000); // reaped, so that a lock it held on the INI file is seen as stale
    writer.output += writer.process.readAllStandardOutput();
    if (saves() < 1)
        return std::nullopt;
    return writer.output.trimmed().split('\n').last().toLongLong();
}

} // namespace

class TestAccountDurability : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void killedSavesLeaveWholeValues();
    void saveRightBeforeQuittingLands();
};

void TestAccountDurability::killedSavesLeaveWholeValues()
{
    const QString iniPath = IniPreferenceStore().filePath();
    QRandomGenerator random(QRandomGenerator::global()->generate());

    // Save 0, written whole before the first kill: the old value of round 1.
    const Stores stores = defaultStores();
    stores.preferences->load();
    stores.preferences->setValue(u"username"_s, usernameFor(0));
    QVERIFY(await(stores.preferences->persist()));
    QVERIFY(await(stores.credentials->writePassword(passwordFor(0))));

    qint64 next = 1;
    qint64 lastWhole = 0;
    int wholeRounds = 0, interruptedRounds = 0, changes = 0;
    for (int round = 0; round < kills; ++round) {
        const std::optional<qint64> saved = runWriterUntilKilled(next, int(random.bounded(0, 300)));
        QVERIFY2(saved, qPrintable(u"no save within seconds after kill %1"_s.arg(round)));
        const qint64 announced = *saved;

        // The file parses, as QSettings and our own strict reader see it.
        QSettings raw(iniPath, QSettings::IniFormat);
        QCOMPARE(raw.status(), QSettings::NoError);
        const QStringList keys = raw.allKeys();
        QVERIFY2(keys == QStringList{u"username"_s}
                     || keys == (QStringList{u"unfinishedSave"_s, u"username"_s}),
                 qPrintable(keys.join(u' ')));
        QFile file(iniPath);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QByteArray text = file.readAll();
        QVERIFY2(!text.contains("Pw-Canary") && !text.contains(portal::encodeQueryValue(u"Pw-Canary&#+"_s)),
                 "a password in the INI file");

        // A fresh open, as at the next start of the program.
        AccountSettingsProvider provider(defaultStores);
        const std::optional<AccountSettings *> opened = await(provider.open());
        QVERIFY(opened);
        const Account account = (*opened)->readAccount();
        const std::optional<AccountProblem> &problem = (*opened)->problem();

        // Either the save under way at the kill is recognised as
        // interrupted, and nothing is sent; or the username and the password
        // are whole and of one save, no older than the last one found whole
        // and no newer than the last save begun (the one after the last
        // announced may have begun: the writer announces a save once it has
        // started it).
        if (problem && problem->kind == AccountProblem::Kind::InterruptedSave) {
            QCOMPARE(account.username, QString());
            QCOMPARE(account.password, QString());
            QVERIFY(keys.contains(u"unfinishedSave"_s));
            ++interruptedRounds;
        } else {
            QCOMPARE(problem, std::nullopt);
            const std::optional<qint64> user = saveNumberOf(account.username, u"user-"_s, usernameFor);
            const std::optional<qint64> password =
                saveNumberOf(account.password, u"Pw-Canary&#+"_s, passwordFor);
            QVERIFY2(user, qPrintable(u"torn username after kill %1"_s.arg(round + 1)));
            QVERIFY2(password, qPrintable(u"torn password after kill %1"_s.arg(round + 1)));
            QVERIFY2(
                *user == *password,
                qPrintable(
                    u"username of save %1, password of save %2 after kill %3"_s.arg(*user).arg(*password).arg(
                        round + 1)));
            QVERIFY(*user >= lastWhole && *user <= announced + 1);
            changes += *user != lastWhole;
            lastWhole = *user;
            ++wholeRounds;
        }
        next = announced + 2;
    }
    qInfo("%d kills: %d found a whole account (of a newer save in %d), %d an interrupted save; %lld saves "
          "begun",
          kills, wholeRounds, changes, interruptedRounds, next);
    // Otherwise the kills all came before anything was stored, or all amid saves.
    QVERIFY(changes > kills / 5);
    QVERIFY(interruptedRounds > 0);
}

// The process quits right after the save, as the window does when it is
// closed at once: it finishes the save on its way out, so both stores have
// the account and no mark is left.
void TestAccountDurability::saveRightBeforeQuittingLands()
{
    for (const qint64 k : {7001, 7002, 7003}) {
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        writer.start(QStringLiteral(QUORVIK_ACCOUNT_WRITER_PATH), {u"--once"_s, QString::number(k)});
        QVERIFY(writer.waitForFinished(20000));
        QCOMPARE(writer.exitStatus(), QProcess::NormalExit);
        QCOMPARE(writer.exitCode(), 0);

        AccountSettingsProvider provider(defaultStores);
        const std::optional<AccountSettings *> opened = await(provider.open());
        QVERIFY(opened);
        QCOMPARE((*opened)->problem(), std::nullopt);
        QCOMPARE((*opened)->readAccount().username, usernameFor(k));
        QCOMPARE((*opened)->readAccount().password, passwordFor(k));
    }
}

QTEST_GUILESS_MAIN(TestAccountDurability)
#include "tst_AccountDurability.moc"
