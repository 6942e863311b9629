#pragma once

#include <QObject>
#include <QTimer>

namespace quorvik::sim {

// The one user's session at the gateway and what happened to it.
class CampusSession : public QObject
{
    Q_OBJECT

public:
    explicit CampusSession(QObject *parent = nullptr);

    bool isLoggedIn() const { return m_loggedIn; }
    void recordLogin(bool succeeded);
    // Ends a logged-in session; counts only when there was one to end.
    void drop(const QString &reason);
    // 0 means never.
    void dropEvery(int seconds);

    QByteArray stateJson() const;

private:
    bool m_loggedIn = false;
    qint64 m_loginsOk = 0;
    qint64 m_loginsFailed = 0;
    qint64 m_drops = 0;
    QTimer m_dropTimer;
};

} // namespace quorvik::sim
