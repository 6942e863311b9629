// Where the programs put their locks and socket: in the private runtime
// folder under $XDG_RUNTIME_DIR, and nowhere at all when there is none that
// is ours alone, not in the working folder, the temporary folder or a shared
// folder that XDG_RUNTIME_DIR names.
#include "Await.h"
#include "ChildProcess.h"
#include "LoopbackEndpoints.h"
#include "StoredAccount.h"

#include "platform/RuntimeFolder.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QTest>

#include <csignal>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace quorvik;
using namespace quorvik::test;

namespace {

constexpr uid_t nobody = 65534;

// Everything below folder, as paths relative to it.
QStringList entriesBelow(const QString &folder)
{
    QStringList entries;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(folder).relativeFilePath(it.next());
    entries.sort();
    return entries;
}

bool makeFolder(const QString &path, mode_t mode, uid_t owner)
{
    const QByteArray native = QFile::encodeName(path);
    return ::mkdir(native.constData(), 0700) == 0 && ::chmod(native.constData(), mode) == 0
        && (owner == ::geteuid() || ::chown(native.constData(), owner, owner) == 0);
}

// The toolkit's own runtime folder when XDG_RUNTIME_DIR does not serve:
// runtime-<user> in the temporary folder.
QString toolkitFallback(const QString &tmp)
{
    const passwd *user = ::getpwuid(::geteuid());
    return QDir(tmp).filePath(u"runtime-"_s + QString::fromLocal8Bit(user ? user->pw_name : "unknown"));
}

} // namespace

class PrivateRuntimePathsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // A base that is not ours alone gets no folder made in it: another user
    // could list it, or have put a folder of theirs there first.
    void baseThatIsNotOursAloneIsRefused_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("foreign");
        QTest::addColumn<QString>("refusal"); // empty: accepted
        QTest::newRow("ours, 0700") << 0700 << false << QString();
        QTest::newRow("open to all, like /tmp") << 01777 << false << u"的权限是 1777, 不是 0700"_s;
        QTest::newRow("readable by all") << 0755 << false << u"的权限是 0755, 不是 0700"_s;
        QTest::newRow("another user's") << 0700 << true << u"属于另一个用户"_s;
    }
    void baseThatIsNotOursAloneIsRefused()
    {
        QFETCH(int, mode);
        QFETCH(bool, foreign);
        QFETCH(QString, refusal);
        if (foreign && ::geteuid() != 0)
            QSKIP("giving a folder to another user needs root");
        QTemporaryDir root;
        const QString base = root.filePath(u"run"_s);
        QVERIFY(makeFolder(base, mode_t(mode), foreign ? nobody : ::geteuid()));

        const runtimeFolder::Found found = runtimeFolder::under(base);
        if (refusal.isEmpty()) {
            QCOMPARE(found.path, base + u"/quorvik"_s);
            return;
        }
        QVERIFY(found.path.isEmpty());
        QCOMPARE(found.problem, u"XDG_RUNTIME_DIR: %1 %2"_s.arg(base, refusal));
        QCOMPARE(entriesBelow(base), QStringList());
    }

    // Both programs, run as a user would: with a private runtime folder
    // everything lands in it; without one (XDG_RUNTIME_DIR unset, or naming
    // a folder that is not ours alone) and with the toolkit's fallback
    // folder taken by another user, nothing lands anywhere: not in the
    // working folder, the temporary folder or the folder named.
    void locksAndSocketsOnlyInThePrivateFolder_data()
    {
        QTest::addColumn<bool>("window");
        QTest::addColumn<QString>("runtime");
        QTest::addColumn<QStringList>("inPrivateFolder");
        const QStringList windowFiles{u"quorvik"_s, u"quorvik/checker.lock"_s, u"quorvik/outcome"_s,
                                      u"quorvik/quorvik.lock"_s, u"quorvik/quorvik.socket"_s};
        const QStringList headlessFiles{u"quorvik"_s, u"quorvik/checker.lock"_s, u"quorvik/outcome"_s};
        for (const bool window : {true, false}) {
            const char *program = window ? "window" : "headless";
            QTest::addRow("%s, private folder", program)
                << window << u"private"_s << (window ? windowFiles : headlessFiles);
            QTest::addRow("%s, XDG_RUNTIME_DIR unset", program) << window << u"unset"_s << QStringList();
            QTest::addRow("%s, XDG_RUNTIME_DIR readable by all", program)
                << window << u"0755"_s << QStringList();
            QTest::addRow("%s, XDG_RUNTIME_DIR another user's", program)
                << window << u"foreign"_s << QStringList();
        }
    }
    void locksAndSocketsOnlyInThePrivateFolder()
    {
        QFETCH(bool, window);
        QFETCH(QString, runtime);
        QFETCH(QStringList, inPrivateFolder);
        if (::geteuid() != 0)
            QSKIP("taking the toolkit's fallback folder away, for another user, needs root");
        Profile profile;
        profile.writeIni("[General]\nusername=student\n");
        QVERIFY(await(defaultStores().credentials->writePassword(canary)));
        QTemporaryDir root;
        const QString work = root.filePath(u"work"_s);
        const QString tmp = root.filePath(u"tmp"_s);
        const QString xdg = root.filePath(u"xdg"_s);
        QVERIFY(QDir().mkpath(work) && QDir().mkpath(tmp));
        // Taken by another user: the toolkit cannot fall back on it.
        QVERIFY(makeFolder(toolkitFallback(tmp), 0700, nobody));
        const QStringList tmpBefore = entriesBelow(tmp);

        QProcessEnvironment environment = profile.environment({{u"TMPDIR"_s, tmp}});
        if (runtime == u"unset") {
            environment.remove(u"XDG_RUNTIME_DIR"_s);
        } else {
            QVERIFY(makeFolder(xdg, runtime == u"0755" ? 0755 : 0700,
                               runtime == u"foreign" ? nobody : ::geteuid()));
            environment.insert(u"XDG_RUNTIME_DIR"_s, xdg);
        }

        ChildProcess child;
        child.process.setWorkingDirectory(work);
        child.start(QStringLiteral(QUORVIK_PATH),
                    (window ? QStringList() : QStringList{u"--background"_s})
                        + QStringList{u"--gateway"_s, nowhere, u"--probe-host"_s, nowhere},
                    environment);
        // Two checks, each failing against a port where nothing listens:
        // the checker lock has been taken and an outcome published.
        const auto checks = [&child, window] {
            return window ? child.errors.count("登录异常") : child.output.count("\"updateCounters\"");
        };
        QTRY_VERIFY_WITH_TIMEOUT(checks() >= 2 || !child.running(), 15000);
        QVERIFY2(child.running(), child.errors.constData());
        if (runtime != u"private")
            QVERIFY2(child.errors.contains("没有私有的运行时文件夹"), child.errors.constData());
        if (const qint64 pid = child.process.processId(); pid > 0)
            ::kill(pid_t(pid), SIGTERM);
        QVERIFY(QTest::qWaitFor([&child] { return !child.running(); }, 5000));

        QCOMPARE(entriesBelow(work), QStringList());
        QCOMPARE(entriesBelow(tmp), tmpBefore);
        if (runtime != u"unset")
            QCOMPARE(entriesBelow(xdg), inPrivateFolder);
    }
};

QTEST_GUILESS_MAIN(PrivateRuntimePathsTest)
#include "tst_PrivateRuntimePaths.moc"
