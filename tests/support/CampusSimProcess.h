#pragma once

#include "ChildProcess.h"

#include "net/Endpoints.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QString>
#include <QStringList>
#include <QTcpSocket>
#include <QUrl>

namespace quorvik::test {

// One running quorvik-campus-sim: its addresses as it printed them; its log
// is what it writes to standard error (`errors`). The test target defines
// QUORVIK_CAMPUS_SIM_PATH.
class CampusSimProcess : public ChildProcess
{
public:
    bool start(const QStringList &arguments)
    {
        ChildProcess::start(QStringLiteral(QUORVIK_CAMPUS_SIM_PATH), arguments);
        if (!waitForOutput("ready\n", 20000))
            return false;
        for (const QByteArray &line : lines()) {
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
        if (running()) {
            process.write("quit\n");
            process.waitForFinished(5000);
        }
    }

    // The program's endpoints on this campus (the update server's certificate
    // is only known to a test that asked for --cert-out).
    Endpoints endpoints() const { return {authority(gateway), authority(probe), QUrl(update), {}}; }

    // The simulator's counters: loggedIn, loginsOk, loginsFailed, drops. -1
    // for every count when it does not answer.
    QJsonObject state() const
    {
        const QUrl address(gateway);
        QTcpSocket socket;
        socket.connectToHost(address.host(), quint16(address.port()));
        QByteArray reply;
        if (socket.waitForConnected(2000)) {
            socket.write("GET /control/state HTTP/1.1\r\nHost: " + address.authority().toLatin1()
                         + "\r\nConnection: close\r\n\r\n");
            while (!reply.contains("}\n") && socket.waitForReadyRead(2000))
                reply += socket.readAll();
        }
        const qsizetype body = reply.indexOf("\r\n\r\n");
        const QJsonObject state =
            QJsonDocument::fromJson(body < 0 ? QByteArray() : reply.mid(body + 4)).object();
        return state.isEmpty() ? QJsonObject{{u"loginsOk"_s, -1}, {u"loginsFailed"_s, -1}, {u"drops"_s, -1}}
                               : state;
    }
    qint64 count(const QString &key) const { return state().value(key).toInteger(-1); }

    QString gateway, probe, update;

    // "127.0.0.1:PORT" without the scheme.
    static QString authority(const QString &url) { return url.section(u"//"_s, 1); }
};

} // namespace quorvik::test
