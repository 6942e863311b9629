#include "platform/SingleInstance.h"

#include "base/Console.h"
#include "platform/RuntimeFolder.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QThread>

#include <algorithm>

namespace quorvik {

namespace {

constexpr char activateRequest[] = "activate\n";
constexpr char quietRequest[] = "quiet\n";
constexpr char activateAnswer[] = "ok\n";

QString serverNameIn(const QString &directory)
{
    // A full path keeps the socket inside the user's private directory.
    return QDir(directory).filePath(QStringLiteral("quorvik.socket"));
}

// Qt's own words for it are English.
QString listenFailure(QAbstractSocket::SocketError error)
{
    switch (error) {
    case QAbstractSocket::SocketAccessError:
        return QStringLiteral("没有权限");
    case QAbstractSocket::AddressInUseError:
        return QStringLiteral("套接字已被占用");
    case QAbstractSocket::SocketResourceError:
        return QStringLiteral("系统资源不足");
    default:
        return QStringLiteral("套接字错误 %1").arg(int(error));
    }
}

} // namespace

SingleInstance::SingleInstance(const QString &directory, QObject *parent)
    : QObject(parent)
    , m_directory(directory)
    , m_lock(QDir(directory).filePath(QStringLiteral("quorvik.lock")))
    , m_serverName(serverNameIn(directory))
{
    if (!directory.isEmpty())
        QDir().mkpath(directory);
    // Held for the whole run: only a dead holder makes it stale, never its age.
    m_lock.setStaleLockTime(0);
}

SingleInstance::~SingleInstance() = default;

QString SingleInstance::userDirectory()
{
    return runtimeFolder::forThisUser();
}

SingleInstance::Claim SingleInstance::claim(std::chrono::milliseconds patience, Arrival arrival)
{
    // With no private folder there is no place for a lock that another
    // user cannot plant: run unguarded (the console has heard why).
    if (m_directory.isEmpty())
        return Claim::First;
    const QDeadlineTimer deadline(patience);
    for (;;) {
        if (m_lock.tryLock(0)) {
            listen();
            return Claim::First;
        }
        if (m_lock.error() != QLockFile::LockFailedError) {
            // No lock can be taken here at all (e.g. the directory is not
            // writable): run without one rather than not at all.
            console::writeLine(
                QStringLiteral("quorvik: 无法获取锁 %1; 不再阻止第二个窗口").arg(m_lock.fileName()));
            return Claim::First;
        }
        if (askRunningCopy(std::chrono::milliseconds(std::max<qint64>(deadline.remainingTime(), 100)),
                           arrival))
            return Claim::HandedOver;
        if (deadline.hasExpired()) {
            qint64 pid = 0;
            QString host, application;
            if (m_lock.getLockInfo(&pid, &host, &application))
                return Claim::Unanswered;
            // A lock file that names no holder (cut short by a crash while it
            // was written) is stale too, and QLockFile would keep it forever.
            m_lock.removeStaleLockFile();
            if (!m_lock.tryLock(0))
                return Claim::Unanswered;
            listen();
            return Claim::First;
        }
        QThread::msleep(100);
    }
}

bool SingleInstance::askRunningCopy(std::chrono::milliseconds timeout, Arrival arrival)
{
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    const int limit = int(std::min<qint64>(timeout.count(), 2000));
    if (!socket.waitForConnected(limit))
        return false;
    socket.write(arrival == Arrival::Raise ? activateRequest : quietRequest);
    if (!socket.waitForBytesWritten(limit))
        return false;
    QByteArray reply;
    while (!reply.contains('\n')) {
        if (!socket.waitForReadyRead(limit))
            return false;
        reply += socket.readAll();
    }
    return reply == activateAnswer;
}

void SingleInstance::listen()
{
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    // We hold the lock, so a socket left behind is a crashed copy's.
    QLocalServer::removeServer(m_serverName);
    if (!m_server->listen(m_serverName)) {
        console::writeLine(QStringLiteral("quorvik: 无法接收第二个窗口的请求: ")
                           + listenFailure(m_server->serverError()));
        return;
    }
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::answer);
}

void SingleInstance::answer()
{
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
            if (!socket->canReadLine()) {
                if (socket->bytesAvailable() > 64)
                    socket->abort();
                return;
            }
            const QByteArray request = socket->readLine();
            if (request == activateRequest) {
                socket->write(activateAnswer);
                Q_EMIT activationRequested();
            } else if (request == quietRequest) {
                socket->write(activateAnswer);
            }
            socket->disconnectFromServer();
        });
    }
}

} // namespace quorvik
