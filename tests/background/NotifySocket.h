#pragma once

#include <QByteArray>
#include <QFile>
#include <QList>
#include <QSocketNotifier>
#include <QString>
#include <QTemporaryDir>

#include <memory>

#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace quorvik::test {

// A service manager's notification socket of the test's own: a datagram
// socket bound in a folder of its own, whose path goes into $NOTIFY_SOCKET.
// Every datagram that reaches it is kept, in order, while the event loop runs.
class NotifySocket
{
public:
    NotifySocket()
    {
        m_path = m_folder.filePath(QStringLiteral("notify"));
        m_descriptor = ::socket(AF_UNIX, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray encoded = QFile::encodeName(m_path);
        if (m_descriptor < 0 || size_t(encoded.size()) >= sizeof address.sun_path)
            return;
        qstrncpy(address.sun_path, encoded.constData(), sizeof address.sun_path);
        if (::bind(m_descriptor, reinterpret_cast<const sockaddr *>(&address), sizeof address) != 0)
            return;
        m_bound = true;
        m_notifier = std::make_unique<QSocketNotifier>(m_descriptor, QSocketNotifier::Read);
        QObject::connect(m_notifier.get(), &QSocketNotifier::activated, [this] { drain(); });
    }
    ~NotifySocket()
    {
        m_notifier.reset();
        if (m_descriptor >= 0)
            ::close(m_descriptor);
    }
    NotifySocket(const NotifySocket &) = delete;
    NotifySocket &operator=(const NotifySocket &) = delete;

    bool bound() const { return m_bound; }
    const QString &path() const { return m_path; }
    // What has come, one entry per datagram.
    const QList<QByteArray> &received() const { return m_received; }
    qsizetype count(const QByteArray &datagram) const { return m_received.count(datagram); }
    void clear() { m_received.clear(); }

private:
    void drain()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t length = ::recv(m_descriptor, buffer, sizeof buffer, 0);
            if (length < 0)
                return;
            m_received << QByteArray(buffer, length);
        }
    }

    QTemporaryDir m_folder;
    QString m_path;
    int m_descriptor = -1;
    bool m_bound = false;
    std::unique_ptr<QSocketNotifier> m_notifier;
    QList<QByteArray> m_received;
};

} // namespace quorvik::test
