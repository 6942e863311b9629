#pragma once

#include <QElapsedTimer>
#include <QList>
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
    void recordProbe() { ++m_probes; }

    // With "extra", a JSON object's members (without braces) appended to the state.
    QByteArray stateJson(const QByteArray &extra = {}) const;

private:
    bool m_loggedIn = false;
    qint64 m_loginsOk = 0;
    qint64 m_loginsFailed = 0;
    qint64 m_drops = 0;
    qint64 m_probes = 0;
    // From each drop to the next successful login, in milliseconds; the
    // newest ones only, so that a long run stays small.
    QElapsedTimer m_sinceDrop;
    QList<double> m_reconnectLatencies;
    QTimer m_dropTimer;
};

} // namespace quorvik::sim
