#pragma once

#include <QLockFile>
#include <QObject>
#include <QString>

#include <chrono>

class QLocalServer;

namespace quorvik {

// One window per user: the first copy holds a lock file and listens on a
// local socket; a later copy asks it to come to the front and ends. The lock
// is held for the whole run, so it goes stale only when its holder is gone,
// which QLockFile tells by the process id written in it.
class SingleInstance : public QObject
{
    Q_OBJECT
public:
    enum class Claim {
        First,      // this copy runs; it is listening for later ones
        HandedOver, // a running copy took the request; this one should end
        Unanswered, // a running copy holds the lock but never answered
    };

    // The lock file and the socket live in directory, which belongs to one
    // user; with an empty directory there is neither, and every copy is first.
    explicit SingleInstance(const QString &directory, QObject *parent = nullptr);
    ~SingleInstance() override;

    // The current user's private runtime folder for both, or empty where
    // there is none.
    static QString userDirectory();

    // What a later copy asks of the running one.
    enum class Arrival {
        Raise, // come to the front
        Quiet, // stay where it is; only this copy ends
    };
    static constexpr std::chrono::milliseconds defaultPatience{3000};

    // Waits at most patience for a running copy to answer.
    Claim claim(std::chrono::milliseconds patience = defaultPatience, Arrival arrival = Arrival::Raise);

    QString lockFilePath() const { return m_lock.fileName(); }
    QString serverName() const { return m_serverName; }

Q_SIGNALS:
    // A later copy asked this one to come to the front.
    void activationRequested();

private:
    bool askRunningCopy(std::chrono::milliseconds timeout, Arrival arrival);
    void listen();
    void answer();

    QString m_directory;
    QLockFile m_lock;
    QString m_serverName;
    QLocalServer *m_server = nullptr;
};

} // namespace quorvik
