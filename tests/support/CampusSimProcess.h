#pragma once

#include <QObject>
#include <QProcess>
#include <QString>
#include <QStringList>

namespace quorvik::test {

using namespace Qt::StringLiterals;

// One running quorvik-campus-sim: its addresses as it printed them, and
// everything it wrote to standard error. The test target defines
// QUORVIK_CAMPUS_SIM_PATH.
class CampusSimProcess
{
public:
    bool start(const QStringList &arguments)
    {
        QObject::connect(&process, &QProcess::readyReadStandardError,
                         [this] { log += process.readAllStandardError(); });
        process.start(QStringLiteral(QUORVIK_CAMPUS_SIM_PATH), arguments);
        QByteArray out;
        while (!out.contains("ready\n")) {
            if (!process.waitForReadyRead(20000))
                return false;
            out += process.readAllStandardOutput();
        }
        for (const QByteArray &line : out.split('\n')) {
            if (line.startsWith("gateway "))
                gateway = u"http://"_s + QString::fromLatin1(line.sliced(8));
            else if (line.startsWith("probe "))
                probe = u"http://"_s + QString::fromLatin1(line.sliced(6));
            else if (line.startsWith("update "))
                update = QString::fromLatin1(line.sliced(7));
        }
        return !gateway.isEmpty() && !probe.isEmpty() && update.startsWith(u"https://");
    }

    ~CampusSimProcess()
    {
        if (process.state() != QProcess::NotRunning) {
            process.write("quit\n");
            if (!process.waitForFinished(5000))
                process.kill();
            process.waitForFinished(5000);
        }
    }

    QProcess process;
    QString gateway, probe, update;
    QByteArray log;

    // "127.0.0.1:PORT" without the scheme.
    static QString authority(const QString &url) { return url.section(u"//"_s, 1); }
};

} // namespace quorvik::test
