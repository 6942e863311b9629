// The real headless mode against the campus simulator: what its JSON lines
// report and what the simulator counted.
#include "CampusSimProcess.h"
#include "LoopbackEndpoints.h"
#include "QuorvikProcess.h"
#include "StoredAccount.h"

#include <QJsonArray>
#include <QTest>

using namespace quorvik::test;

namespace {

// It checks every second.
constexpr int tickWait = 6000;

// The "args" of every complete line so far.
QList<QJsonObject> messages(const QuorvikProcess &headless)
{
    // Parses the whole output anew at each call, giving one entry per complete line, in order.
    QList<QJsonObject> result;
    QList<QByteArray> lines = headless.output.split('\n');
    // Split leaves a last piece after the final newline: "a\nb" gives a and b, where b may still
    // be growing, and "a\n" gives a and an empty piece.
    lines.removeLast(); // not yet complete, or empty
    for (const QByteArray &line : lines) {
        const QJsonObject message = QJsonDocument::fromJson(line).object();
        // A line that is not JSON parses to an empty object and lands here as well, so stray
        // output shows up as a status that can be counted.
        result << (message.value(u"method"_s) == u"updateCounters"_s
                       ? message.value(u"args"_s).toObject()
                       : QJsonObject{{u"status"_s, u"(not a message)"_s}});
    }
    return result;
}

// Counts over the whole run, so the number never falls and a test can wait for an exact total.
qsizetype countStatus(const QuorvikProcess &headless, const QString &status)
{
    qsizetype count = 0;
    for (const QJsonObject &args : messages(headless))
        count += args.value(u"status"_s).toString() == status;
    return count;
}

QString lastStatus(const QuorvikProcess &headless)
{
    // Empty until the first complete line has come.
    const QList<QJsonObject> all = messages(headless);
    return all.isEmpty() ? QString() : all.last().value(u"status"_s).toString();
}

QStringList headlessArguments(const CampusSimProcess &sim)
{
    return QStringList{u"--background"_s} + endpointArguments(sim.endpoints());
}

} // namespace

class HeadlessAgainstCampusTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Both rows run the full test; they differ only in how the program is told to stop.
    void reconnectsAfterEveryDrop_data()
    {
        QTest::addColumn<bool>("byMessage");
        QTest::newRow("stopped by a stopService line") << true;
        QTest::newRow("stopped by SIGTERM") << false;
    }

    void reconnectsAfterEveryDrop()
    {
        QFETCH(bool, byMessage);
        CampusSimProcess sim;
        // The characters &, + and % have a meaning in a URL query, so a login succeeds only if
        // they reach the gateway intact.
        QVERIFY(sim.start({u"--user"_s, u"student"_s, u"--password"_s, u"campus &+%"_s}));
        Profile profile;
        profile.writeIni("[General]\nusername=student\npassword=campus &+%\n");

        QuorvikProcess headless(profile, headlessArguments(sim));
        QTRY_COMPARE_WITH_TIMEOUT(countStatus(headless, u"重连成功"_s), 1, tickWait);
        QTRY_VERIFY_WITH_TIMEOUT(countStatus(headless, u"网络正常"_s) >= 1, tickWait);
        for (int drop = 1; drop <= 3; ++drop) {
            sim.process.write("drop\n");
            QTRY_COMPARE_WITH_TIMEOUT(countStatus(headless, u"重连成功"_s), 1 + drop, tickWait);
            // Waiting for a normal check before the next drop keeps the rounds apart.
            QTRY_COMPARE_WITH_TIMEOUT(lastStatus(headless), u"网络正常"_s, tickWait);
        }
        // One login at the start and one after each of the three drops; none was refused or sent
        // twice.
        QCOMPARE(sim.count(u"loginsOk"_s), 4);
        QCOMPARE(sim.count(u"loginsFailed"_s), 0);
        const QJsonObject last = messages(headless).last();
        QCOMPARE(last.value(u"reconnect"_s).toInteger(), 4);
        QCOMPARE(last.value(u"fail"_s).toInteger(), 0);
        // At least one normal check before the loop and one in each of its three rounds.
        QVERIFY(last.value(u"normal"_s).toInteger() >= 4);

        if (byMessage)
            headless.process.write("{\"method\":\"stopService\",\"args\":{}}\n");
        else
            headless.process.terminate();
        // The exit comes first, so that the status read next is the last one the program wrote.
        QCOMPARE(headless.waitForExit(), 0);
        QCOMPARE(lastStatus(headless), u"服务已停止"_s);
        QCOMPARE(countStatus(headless, u"(not a message)"_s), 0);
        // The key itself must be gone from the INI the test wrote with a password, not just its
        // value.
        QVERIFY(!profile.ini().contains("password"));
        QVERIFY(!headless.output.contains("campus &+%"));
        QVERIFY(!headless.errors.contains("campus &+%"));
    }

    // The credential store needs the GLib main loop; a user's QT_NO_GLIB
    // must not leave the account unloaded and the checks never started.
    void checksWithQtGlibDispatcherSwitchedOff()
    {
        CampusSimProcess sim;
        // The same account as above: the keyring is shared by this whole test.
        QVERIFY(sim.start({u"--user"_s, u"student"_s, u"--password"_s, u"campus &+%"_s}));
        Profile profile;
        profile.writeIni("[General]\nusername=student\npassword=campus &+%\n");

        // The variable is set for the program alone; the test's own event loop keeps its
        // dispatcher.
        QuorvikProcess headless(profile, headlessArguments(sim), {{u"QT_NO_GLIB"_s, u"1"_s}});
        QTRY_COMPARE_WITH_TIMEOUT(countStatus(headless, u"重连成功"_s), 1, tickWait);
        QTRY_VERIFY_WITH_TIMEOUT(countStatus(headless, u"网络正常"_s) >= 1, tickWait);
        QCOMPARE(sim.count(u"loginsOk"_s), 1);
        headless.process.terminate();
        QCOMPARE(headless.waitForExit(), 0);
    }

    // Every tick counts a failure, but after the refusal the gateway hears
    // nothing for at least five seconds: the ticks between are held back.
    void refusedAccountCountsFailures()
    {
        CampusSimProcess sim;
        QVERIFY(sim.start({u"--user"_s, u"student"_s, u"--password"_s, u"the-right-one"_s}));
        Profile profile;
        // The simulator expects another password, so this one is refused; its text is distinctive
        // enough to search the output for.
        profile.writeIni("[General]\nusername=student\npassword=" + canary.toUtf8() + "\n");

        QuorvikProcess headless(profile, headlessArguments(sim));
        // With a check every second, three failures take about two seconds from the first, well
        // within the five seconds of holding back.
        QTRY_VERIFY_WITH_TIMEOUT(countStatus(headless, u"重连失败"_s) >= 3, 3 * tickWait);
        QVERIFY(messages(headless).last().value(u"fail"_s).toInteger() >= 3);
        // Only the first of those failures reached the gateway. This has to be read soon after the
        // third one: when the holding back ends, another attempt may raise the count.
        QCOMPARE(sim.count(u"loginsFailed"_s), 1);
        QCOMPARE(sim.count(u"loginsOk"_s), 0);
        QVERIFY2(headless.errors.contains("网关拒绝登录: 账号或密码错误; "), headless.errors.constData());
        QVERIFY(headless.errors.contains(" 秒后重试"));
        headless.process.terminate();
        QCOMPARE(headless.waitForExit(), 0);
        // Searched after the exit, so that what the program writes while stopping is covered too.
        QVERIFY(!headless.output.contains(canary.toUtf8()));
        QVERIFY2(!headless.errors.contains(canary.toUtf8()), headless.errors.constData());
    }
};

// Runs on a QCoreApplication, so the test itself needs no display.
QTEST_GUILESS_MAIN(HeadlessAgainstCampusTest)
#include "tst_HeadlessAgainstCampus.moc"
