// Both programs with something odd at the preference file's path (a named
// pipe, a link to /dev/zero, a file far too large) or with its lock held by
// another process: they start, say what they found, and end when asked,
// within a bound. The window is on the test's X display, so that it can be
// seen to be shown and be closed as a user closes it.
#include "Await.h"
#include "ChildProcess.h"
#include "LoopbackEndpoints.h"
#include "PathKind.h"
#include "StoredAccount.h"
#include "XWindows.h"

#include "account/DefaultStores.h"
#include "base/Error.h"

#include <QDateTime>
#include <QLockFile>
#include <QTest>

#include <csignal>
#include <sys/stat.h>

using namespace quorvik;
using namespace quorvik::test;

namespace {

const QString windowTitle = u"Quorvik"_s;

std::optional<QString> storedPassword()
{
    const std::optional<std::optional<QString>> read = await(defaultStores().credentials->readPassword());
    return read ? *read : std::nullopt;
}

} // namespace

class OddSettingsFilesTest : public QObject
{
    Q_OBJECT

    XWindows m_x;

    // The window on the X display, or the headless program.
    static void start(ChildProcess &child, const Profile &profile, bool window)
    {
        const QStringList nowhereArguments{u"--gateway"_s, nowhere, u"--probe-host"_s, nowhere};
        child.start(QStringLiteral(QUORVIK_PATH),
                    (window ? QStringList() : QStringList{u"--background"_s}) + nowhereArguments,
                    profile.environment({{u"QT_QPA_PLATFORM"_s, window ? u"xcb"_s : u"offscreen"_s}}));
    }
    std::optional<std::uint32_t> shownWindow(const ChildProcess &child) const
    {
        for (const std::uint32_t window : m_x.windows(child.process.processId(), windowTitle))
            if (m_x.isMapped(window))
                return window;
        return std::nullopt;
    }
    // Only to a child that is there: kill() of process 0 would reach the
    // test's whole process group.
    static void sendTerm(ChildProcess &child)
    {
        if (const qint64 pid = child.process.processId(); pid > 0)
            ::kill(pid_t(pid), SIGTERM);
    }
    static bool endsWithin(ChildProcess &child, int ms)
    {
        return QTest::qWaitFor([&child] { return !child.running(); }, ms);
    }

private Q_SLOTS:
    void initTestCase()
    {
        QVERIFY2(m_x.connected(), "no X display: run under tests/support/with-display.sh");
    }

    void oddFileIsToldAndStopIsPrompt_data()
    {
        QTest::addColumn<bool>("window");
        QTest::addColumn<QString>("plant");
        QTest::addColumn<QString>("why"); // what the console says after the file's name
        for (const bool window : {true, false}) {
            const char *program = window ? "window" : "headless";
            QTest::addRow("%s, named pipe", program) << window << u"fifo"_s << u" 是命名管道, 不是普通文件"_s;
            QTest::addRow("%s, link to /dev/zero", program)
                << window << u"zero"_s << u" 是字符设备, 不是普通文件"_s;
            QTest::addRow("%s, 2 MiB file", program) << window << u"large"_s << u" 大于 1 MiB"_s;
        }
    }
    void oddFileIsToldAndStopIsPrompt()
    {
        QFETCH(bool, window);
        QFETCH(QString, plant);
        QFETCH(QString, why);
        Profile profile;
        const QString path = profile.iniPath();
        if (plant == u"fifo") {
            QCOMPARE(::mkfifo(QFile::encodeName(path).constData(), 0600), 0);
        } else if (plant == u"zero") {
            QVERIFY(QFile::link(u"/dev/zero"_s, path));
        } else {
            QByteArray text = "[General]\nusername=student\n";
            text += QByteArray(2 * 1024 * 1024, ';');
            profile.writeIni(text + '\n');
        }
        const QString before = kindAt(path);

        ChildProcess child;
        start(child, profile, window);
        const QByteArray told = (u"配置文件未读取: "_s + path + why).toUtf8();
        QTRY_VERIFY_WITH_TIMEOUT(child.errors.contains(told) || !child.running(), 10000);
        QVERIFY2(child.errors.contains(told), child.errors.constData());
        if (window) {
            // Shown, and going on as with an account that is not set up.
            QTRY_VERIFY_WITH_TIMEOUT(shownWindow(child).has_value(), 10000);
            QVERIFY(child.running());
        }
        // The headless mode may have ended by itself (a start that failed);
        // neither copy ignores the request to end.
        sendTerm(child);
        QVERIFY2(endsWithin(child, 3000), "still running 3 s after SIGTERM");
        QCOMPARE(kindAt(path), before);
    }

    // Another process holds the preference file's lock while the program
    // moves a plain password entry into the keyring and removes it from the
    // file: the removal waits, but ending the program (SIGTERM to the
    // headless mode, a click on the window's close button) does not wait for
    // it for longer than the writer's few seconds of patience.
    void heldLockDoesNotHoldUpTheEnd_data()
    {
        QTest::addColumn<bool>("window");
        QTest::newRow("window") << true;
        QTest::newRow("headless") << false;
    }
    void heldLockDoesNotHoldUpTheEnd()
    {
        QFETCH(bool, window);
        const QString password = u"moved-%1"_s.arg(QDateTime::currentMSecsSinceEpoch());
        Profile profile;
        profile.writeIni("[General]\nusername=student\npassword=" + password.toUtf8() + "\n");
        QVERIFY(await(deleteStoredPassword()));
        QLockFile held(profile.iniPath() + u".lock"_s);
        QVERIFY(held.lock());

        ChildProcess child;
        start(child, profile, window);
        // The keyring has it: the removal from the file is queued now.
        QTRY_VERIFY_WITH_TIMEOUT(storedPassword() == password || !child.running(), 10000);
        QVERIFY2(child.running(), child.errors.constData());
        std::optional<std::uint32_t> shown;
        if (window) {
            QTRY_VERIFY_WITH_TIMEOUT((shown = shownWindow(child)).has_value(), 10000);
        }
        QTest::qWait(300);

        if (window)
            m_x.sendClose(*shown);
        else
            sendTerm(child);
        // Three seconds of patience for the lock, and a margin.
        QVERIFY2(endsWithin(child, 6000), "still running 6 s after being asked to end");
        QCOMPARE(child.process.exitStatus(), QProcess::NormalExit);
        QCOMPARE(child.process.exitCode(), 0);
        // The lock is still the holder's, and the file as it was.
        QVERIFY(held.isLocked());
        QVERIFY(profile.ini().contains("password=" + password.toUtf8()));
    }
};

QTEST_GUILESS_MAIN(OddSettingsFilesTest)
#include "tst_OddSettingsFiles.moc"
