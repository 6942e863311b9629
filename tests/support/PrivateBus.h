#pragma once

#include <QByteArray>
#include <QFile>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

namespace quorvik::test {

// A D-Bus daemon of the test's own, started and ended with this object; with
// the session configuration any client may own any name on it. Given as
// DBUS_SYSTEM_BUS_ADDRESS (or DBUS_SESSION_BUS_ADDRESS) to a process, it
// stands in for the bus of the machine.
class PrivateBus
{
public:
    // Activation::None: a bus that starts no service for a name that nobody
    // owns (the session configuration starts the machine's: the keyring
    // daemon among them), so that a service is there only while a test runs it.
    enum class Activation { Machine, None };

    explicit PrivateBus(Activation activation = Activation::Machine)
    {
        QStringList arguments{QStringLiteral("--nofork"), QStringLiteral("--nopidfile"),
                              QStringLiteral("--print-address")};
        if (activation == Activation::None) {
            const QString config = m_configDir.filePath(QStringLiteral("bus.conf"));
            QFile file(config);
            if (!m_configDir.isValid() || !file.open(QIODevice::WriteOnly))
                return;
            // As the session configuration, without its service folders.
            file.write("<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                       " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                       "<busconfig>\n"
                       "  <type>session</type>\n"
                       "  <listen>unix:tmpdir=/tmp</listen>\n"
                       "  <auth>EXTERNAL</auth>\n"
                       "  <policy context=\"default\">\n"
                       "    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                       "    <allow eavesdrop=\"true\"/>\n"
                       "    <allow own=\"*\"/>\n"
                       "  </policy>\n"
                       "</busconfig>\n");
            file.close();
            arguments.prepend(QStringLiteral("--config-file=") + config);
        } else {
            arguments.prepend(QStringLiteral("--session"));
        }
        m_daemon.start(QStringLiteral("dbus-daemon"), arguments);
        if (!m_daemon.waitForStarted(5000))
            return;
        QByteArray line;
        while (!line.contains('\n') && m_daemon.waitForReadyRead(5000))
            line += m_daemon.readAllStandardOutput();
        m_address = QString::fromUtf8(line.trimmed());
    }
    ~PrivateBus()
    {
        if (m_daemon.state() == QProcess::NotRunning)
            return;
        m_daemon.terminate();
        if (!m_daemon.waitForFinished(3000))
            m_daemon.kill();
        m_daemon.waitForFinished(3000);
    }
    PrivateBus(const PrivateBus &) = delete;
    PrivateBus &operator=(const PrivateBus &) = delete;

    // Empty when the daemon did not start.
    const QString &address() const { return m_address; }

private:
    QTemporaryDir m_configDir;
    QProcess m_daemon;
    QString m_address;
};

} // namespace quorvik::test
