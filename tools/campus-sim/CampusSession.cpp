#include "CampusSession.h"

#include "SimLog.h"

#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace quorvik::sim {

CampusSession::CampusSession(QObject *parent) : QObject(parent)
{
    m_dropTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_dropTimer, &QTimer::timeout, this, [this] { drop(u"timer"_s); });
}

void CampusSession::recordLogin(bool succeeded)
{
    if (succeeded) {
        ++m_loginsOk;
        m_loggedIn = true;
    } else {
        // A refused attempt leaves a running session as it was.
        ++m_loginsFailed;
    }
}

void CampusSession::drop(const QString &reason)
{
    if (!m_loggedIn) {
        logLine(u"session drop (%1): no session to drop"_s.arg(reason));
        return;
    }
    m_loggedIn = false;
    ++m_drops;
    logLine(u"session dropped (%1)"_s.arg(reason));
}

void CampusSession::dropEvery(int seconds)
{
    if (seconds <= 0) {
        m_dropTimer.stop();
        return;
    }
    m_dropTimer.start(seconds * 1000);
}

QByteArray CampusSession::stateJson() const
{
    const QJsonObject state{
        {u"loggedIn"_s, m_loggedIn},
        {u"loginsOk"_s, m_loginsOk},
        {u"loginsFailed"_s, m_loginsFailed},
        {u"drops"_s, m_drops},
    };
    return QJsonDocument(state).toJson(QJsonDocument::Compact);
}

} // namespace quorvik::sim
