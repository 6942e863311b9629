// `quorvik --background` becomes a program of its own that maps no GUI
// library and no QtNetwork: what ldd says of it, and what the running
// headless process has mapped.
#include "Await.h"
#include "CampusAnswers.h"
#include "ChildProcess.h"
#include "LoopbackEndpoints.h"
#include "StoredAccount.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTest>

using namespace quorvik;
using namespace quorvik::test;

namespace {

// The names stop at ".so", so a substring search finds them whatever version suffix follows, as in
// libQt6Gui.so.6.
const QStringList unwantedLibraries{u"libQt6Widgets.so"_s, u"libQt6Gui.so"_s, u"libQt6Network.so"_s};

// An ldd that fails to start, runs over 30 seconds, crashes or exits non-zero gives an empty
// result. An empty result holds no unwanted library either, so the caller has to look for a
// library that must be there before it trusts an absence.
QByteArray lddOf(const QString &path)
{
    QProcess ldd;
    ldd.start(u"ldd"_s, {path});
    if (!ldd.waitForFinished(30000) || ldd.exitStatus() != QProcess::NormalExit || ldd.exitCode() != 0)
        return {};
    return ldd.readAllStandardOutput();
}

// Empty when the file can't be opened, for instance because the process is gone. As with lddOf, a
// caller looks for an expected library first.
QByteArray readProc(qint64 pid, const char *name)
{
    QFile file(u"/proc/%1/%2"_s.arg(pid).arg(QLatin1StringView(name)));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A copy of an executable at `target`, the folders on the way made.
bool copyExecutable(const QString &source, const QString &target)
{
    // QFile::copy does not replace an existing file, so `target` must be new. The permissions are
    // set outright so that the copy can be executed whatever the source's mode was.
    return QDir().mkpath(QFileInfo(target).path()) && QFile::copy(source, target)
        && QFile::setPermissions(target, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

} // namespace

class HeadlessProgramTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The profile written for the background test names only a user, so the password has to be in
    // the credential store before a child starts.
    void initTestCase() { QVERIFY(await(defaultStores().credentials->writePassword(canary))); }

    void lddShowsNoGuiLibrary_data()
    {
        QTest::addColumn<QString>("path");
        QTest::addColumn<bool>("headless");
        // Joining the macro's plain string to u"" and ""_s turns the whole into one UTF-16
        // literal, hence the empty pieces.
        QTest::newRow("quorvik-background") << u"" QUORVIK_HEADLESS_PATH ""_s << true;
#ifdef QUORVIK_BENCH_HEADLESS_PATH
        QTest::newRow("quorvik-bench-background") << u"" QUORVIK_BENCH_HEADLESS_PATH ""_s << true;
#endif
        // The window's program shows what the check looks for.
        QTest::newRow("quorvik (the window)") << u"" QUORVIK_PATH ""_s << false;
    }
    void lddShowsNoGuiLibrary()
    {
        QFETCH(QString, path);
        QFETCH(bool, headless);
        const QByteArray libraries = lddOf(path);
        // This fails on an empty ldd output, which would otherwise pass the headless rows below.
        QVERIFY2(libraries.contains("libQt6Core.so") && libraries.contains("libcurl.so"),
                 libraries.constData());
        // One comparison serves both kinds of row: with headless true a library that is found
        // fails the test, with headless false one that is missing does.
        for (const QString &library : unwantedLibraries)
            QVERIFY2(libraries.contains(library.toUtf8()) != headless, qPrintable(library));
    }

    // The process that `--background` starts becomes the headless program
    // (same process, same arguments) and checks with what it was given.
    void backgroundRunsTheHeadlessProgram_data()
    {
        QTest::addColumn<QString>("program");
        QTest::addColumn<QString>("headless");
        QTest::addColumn<bool>("installedLayout");
        QTest::newRow("build tree") << u"" QUORVIK_PATH ""_s << u"" QUORVIK_HEADLESS_PATH ""_s << false;
        QTest::newRow("installed layout") << u"" QUORVIK_PATH ""_s << u"" QUORVIK_HEADLESS_PATH ""_s << true;
#ifdef QUORVIK_BENCH_HEADLESS_PATH
        QTest::newRow("benchmark build")
            << u"" QUORVIK_BENCH_PATH ""_s << u"" QUORVIK_BENCH_HEADLESS_PATH ""_s << false;
#endif
    }
    void backgroundRunsTheHeadlessProgram()
    {
        QFETCH(QString, program);
        QFETCH(QString, headless);
        QFETCH(bool, installedLayout);
        Profile profile;
        if (installedLayout) {
            // bin/quorvik alone in its folder, the headless program where the package puts it.
            const QString bin = profile.root.filePath(u"usr/bin/quorvik"_s);
            // cleanPath folds any ".." in the relative part, so mkpath and copy get a direct path.
            const QString installed = QDir::cleanPath(
                profile.root.filePath(u"usr/bin/" QUORVIK_HEADLESS_FROM_BIN "/quorvik-background"_s));
            QVERIFY(copyExecutable(program, bin));
            QVERIFY(copyExecutable(headless, installed));
            // From here both names mean the copies, so the check of the running executable below
            // tells the installed headless program from the one in the build tree.
            program = bin;
            headless = installed;
        }
        profile.writeIni("[General]\nusername=student\n");
        CampusServers campus;
        QVERIFY(campus.isListening());
        ChildProcess child;
        // A Qt GUI application aborts at its start when its platform plugin can't be found, so a
        // child that gets as far as the expected output never made one.
        child.start(program, QStringList{u"--background"_s} + endpointArguments(campus.endpoints()),
                    profile.environment({{u"QT_QPA_PLATFORM"_s, u"no-such-platform"_s}}));
        // Waiting for this output also ensures that the exec is over before /proc is read;
        // earlier, exe and maps could still be the first program's.
        QVERIFY2(child.waitForOutput("\"normal\":1"), child.errors.constData());
        QVERIFY(!campus.probe.requests().isEmpty());

        // exec keeps the process id, so the id of the started program must now lead to the
        // headless executable. A separate child process would have another id and fail this. Both
        // paths are made canonical so that symbolic links on the way don't matter.
        const qint64 pid = child.process.processId();
        QCOMPARE(QFileInfo(u"/proc/%1/exe"_s.arg(pid)).canonicalFilePath(),
                 QFileInfo(headless).canonicalFilePath());
        // Unlike ldd, the maps also show libraries loaded at run time, such as plugins and what
        // they pull in.
        const QByteArray maps = readProc(pid, "maps");
        QVERIFY2(maps.contains("libQt6Core.so") && maps.contains("libcurl.so"), maps.constData());
        for (const QString &library : unwantedLibraries)
            QVERIFY2(!maps.contains(library.toUtf8()), qPrintable(library));

        child.write("{\"method\":\"stopService\",\"args\":{}}\n");
        QCOMPARE(child.waitForExit(), 0);
    }

    // The window's program is copied alone into a folder, so there is no headless program to
    // become. It must end with 1, print nothing on standard output and name on standard error the
    // path it missed, which lies beside the copy.
    void missingHeadlessProgramEndsWithOne()
    {
        Profile profile;
        const QString lonely = profile.root.filePath(u"elsewhere/quorvik"_s);
        QVERIFY(copyExecutable(u"" QUORVIK_PATH ""_s, lonely));
        ChildProcess child;
        child.start(lonely, {u"--background"_s, u"--probe-host"_s, nowhere}, profile.environment());
        QCOMPARE(child.waitForExit(10000), 1);
        QVERIFY(child.output.isEmpty());
        QVERIFY2(child.errors.startsWith("quorvik: 无法启动后台模式 ("), child.errors.constData());
        QVERIFY2(child.errors.contains("elsewhere/quorvik-background: 不存在"), child.errors.constData());
    }
};

QTEST_GUILESS_MAIN(HeadlessProgramTest)
#include "tst_HeadlessProgram.moc"
