#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QObject>
#include <QProcess>
#include <QProcessEnvironment>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>

#include <csignal>
#include <sys/types.h>
#include <utility>

namespace quorvik::test {

using namespace Qt::StringLiterals;

// A user of their own for a child process: a fresh configuration and runtime
// directory and no display. The D-Bus session and the keyring are the test's
// (tests/support/with-keyring.sh).
class Profile
{
public:
    Profile()
    {
        QDir(root.path()).mkpath(u"config/Quorvik"_s);
        QDir(root.path()).mkpath(u"run"_s);
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

    QString configDir() const { return root.filePath(u"config"_s); }
    QString iniPath() const { return root.filePath(u"config/Quorvik/Quorvik.ini"_s); }
    QString runtimeDir() const { return root.filePath(u"run"_s); }

    void writeIni(const QByteArray &text) const
    {
        QFile file(iniPath());
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text);
    }
    QByteArray ini() const
    {
        QFile file(iniPath());
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
    }

    // The test's own environment with this profile's directories, any window
    // offscreen, and the extra variables on top.
    QProcessEnvironment environment(const QList<std::pair<QString, QString>> &extra = {}) const
    {
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_CONFIG_HOME"_s, configDir());
        env.insert(u"XDG_RUNTIME_DIR"_s, runtimeDir());
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        for (const auto &[name, value] : extra)
            env.insert(name, value);
        return env;
    }
    // The same with no display at all: no X11 or Wayland address and a
    // platform plugin that does not exist, so that a window would fail to
    // start.
    QProcessEnvironment displaylessEnvironment(const QList<std::pair<QString, QString>> &extra = {}) const
    {
        QProcessEnvironment env = environment({{u"QT_QPA_PLATFORM"_s, u"no-such-platform"_s}});
        env.remove(u"DISPLAY"_s);
        env.remove(u"WAYLAND_DISPLAY"_s);
        for (const auto &[name, value] : extra)
            env.insert(name, value);
        return env;
    }

    QTemporaryDir root;
};

// One child process and everything it writes. Every wait here runs the
// test's event loop, so that loopback servers of the test keep answering
// meanwhile. A child still running at the end is killed.
class ChildProcess
{
public:
    ChildProcess()
    {
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { output += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { errors += process.readAllStandardError(); });
    }
    ~ChildProcess()
    {
        if (running()) {
            process.kill();
            process.waitForFinished(5000);
        }
    }
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;

    // Anything else about the child (standard input, a child-process
    // modifier) is set on `process` before this.
    void start(const QString &program, const QStringList &arguments,
               const QProcessEnvironment &environment = QProcessEnvironment::systemEnvironment())
    {
        process.setProcessEnvironment(environment);
        process.start(program, arguments);
    }

    bool running() const { return process.state() != QProcess::NotRunning; }

    // The complete lines of standard output so far.
    QList<QByteArray> lines() const
    {
        QList<QByteArray> result = output.split('\n');
        result.removeLast(); // what follows the last newline: empty or not yet complete
        return result;
    }

    bool waitForOutput(QByteArrayView needle, int timeoutMs = 10000)
    {
        return QTest::qWaitFor([&] { return output.contains(needle) || !running(); }, timeoutMs)
            && (drain(), output.contains(needle));
    }
    bool waitForOutputEnding(QByteArrayView tail, int timeoutMs = 5000)
    {
        return QTest::qWaitFor([&] { return output.endsWith(tail) || !running(); }, timeoutMs)
            && (drain(), output.endsWith(tail));
    }

    // The exit code, or -1 when the child did not exit normally in time.
    int waitForExit(int timeoutMs = 5000)
    {
        if (!QTest::qWaitFor([this] { return !running(); }, timeoutMs))
            return -1;
        drain();
        return process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    }
    bool stillRunningAfter(int ms)
    {
        return !QTest::qWaitFor([this] { return !running(); }, ms);
    }

    // After the child has ended its pid reads 0, and kill(0, …) would signal
    // the whole process group of the test.
    void send(int signalNumber)
    {
        if (const qint64 pid = process.processId(); pid > 0)
            ::kill(pid_t(pid), signalNumber);
    }
    void write(const QByteArray &bytes)
    {
        process.write(bytes);
        process.waitForBytesWritten(5000);
    }

    QProcess process;
    QByteArray output;
    QByteArray errors;

private:
    void drain()
    {
        output += process.readAllStandardOutput();
        errors += process.readAllStandardError();
    }
};

} // namespace quorvik::test
