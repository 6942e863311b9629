/*
 * Gives end-to-end tests a private user directory, a running copy of the program and a view of the
 * campus simulator's counters. A Profile makes its folders and INI first; a QuorvikProcess takes
 * the environment from it at construction and starts the program at once. The Profile has to
 * outlive that process, because its folder is deleted with it. Output is gathered by signals, so
 * it grows only while the test processes events or waits on the process. Each counter query opens
 * a connection of its own and blocks until it has an answer or gives up.
 */
#pragma once

#include "CampusSimProcess.h"

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTcpSocket>
#include <QTemporaryDir>

namespace quorvik::test {

// A user of their own: a fresh configuration and runtime directory. The
// D-Bus session and the keyring are the test's (tests/support/with-keyring.sh).
class Profile
{
public:
    Profile()
    {
        QDir(root.path()).mkpath(u"config/Quorvik"_s);
        QDir(root.path()).mkpath(u"run"_s);
        // A runtime directory must belong to its user alone (mode 0700); mkpath leaves the mode to
        // the umask.
        QFile::setPermissions(runtimeDir(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    }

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

    QProcessEnvironment environment() const
    {
        // Starting from the test's own environment passes on the session bus and keyring; only the
        // lines below set the user apart.
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(u"XDG_CONFIG_HOME"_s, root.filePath(u"config"_s));
        env.insert(u"XDG_RUNTIME_DIR"_s, runtimeDir());
        env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
        return env;
    }

    QTemporaryDir root;
};

// One run of the real program; everything it writes is kept.
class QuorvikProcess
{
public:
    QuorvikProcess(const Profile &profile, const QStringList &arguments,
                   const QList<std::pair<QString, QString>> &extraEnvironment = {})
    {
        QProcessEnvironment environment = profile.environment();
        // Inserted last, so an extra entry replaces the profile's: QT_QPA_PLATFORM=xcb wins over
        // offscreen.
        for (const auto &[name, value] : extraEnvironment)
            environment.insert(name, value);
        process.setProcessEnvironment(environment);
        QObject::connect(&process, &QProcess::readyReadStandardOutput,
                         [this] { output += process.readAllStandardOutput(); });
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { errors += process.readAllStandardError(); });
        process.start(QStringLiteral(QUORVIK_PATH), arguments);
    }
    ~QuorvikProcess()
    {
        // A kill gives the program no chance to shut down, so a test of its exit has to wait for
        // that itself before this runs.
        if (running()) {
            process.kill();
            process.waitForFinished(5000);
        }
    }

    bool running() const { return process.state() != QProcess::NotRunning; }

    QProcess process;
    QByteArray output;
    QByteArray errors;
};

inline QStringList campusArguments(const CampusSimProcess &sim)
{
    return {u"--gateway"_s, CampusSimProcess::authority(sim.gateway), u"--probe-host"_s,
            CampusSimProcess::authority(sim.probe), u"--update-base"_s, sim.update};
}

// The simulator's counters: loggedIn, loginsOk, loginsFailed, drops. -1 for
// every count when it does not answer.
inline QJsonObject campusState(const CampusSimProcess &sim)
{
    const QUrl gateway(sim.gateway);
    QTcpSocket socket;
    socket.connectToHost(gateway.host(), quint16(gateway.port()));
    QByteArray reply;
    if (socket.waitForConnected(2000)) {
        socket.write("GET /control/state HTTP/1.1\r\nHost: " + gateway.authority().toLatin1()
                     + "\r\nConnection: close\r\n\r\n");
        // Reads until the JSON's closing brace and newline; the two seconds bound each wait, not
        // the whole reply.
        while (!reply.contains("}\n") && socket.waitForReadyRead(2000))
            reply += socket.readAll();
    }
    const qsizetype body = reply.indexOf("\r\n\r\n");
    const QJsonObject state = QJsonDocument::fromJson(body < 0 ? QByteArray() : reply.mid(body + 4)).object();
    return state.isEmpty() ? QJsonObject{{u"loginsOk"_s, -1}, {u"loginsFailed"_s, -1}, {u"drops"_s, -1}}
                           : state;
}

inline qint64 campusCount(const CampusSimProcess &sim, const QString &key)
{
    // A key that is absent or not a number gives -1 too.
    return campusState(sim).value(key).toInteger(-1);
}

} // namespace quorvik::test
