/*
 * Keeps the login state of one session together with counters of what happened to it. A successful
 * login opens the session, and drop() ends it, called either from outside or by the repeating
 * timer. A drop starts a clock that the next successful login reads and stops, which gives one
 * reconnect latency. stateJson() turns all of this into one compact JSON object.
 */
#include "CampusSession.h"

#include "SimLog.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>

using namespace Qt::StringLiterals;

namespace quorvik::sim {

namespace {
constexpr qsizetype MaxLatencies = 1000;
}

CampusSession::CampusSession(QObject *parent) : QObject(parent)
{
    // Qt's default coarse timer may be off by 5 percent, which is 3 seconds on a 60 second
    // interval.
    m_dropTimer.setTimerType(Qt::PreciseTimer);
    connect(&m_dropTimer, &QTimer::timeout, this, [this] { drop(u"timer"_s); });
}

void CampusSession::recordLogin(bool succeeded)
{
    if (succeeded) {
        ++m_loginsOk;
        // The clock is not valid before the first drop, so the very first login yields no latency.
        // A repeated login in a running session only raises the counter.
        if (!m_loggedIn && m_sinceDrop.isValid()) {
            if (m_reconnectLatencies.size() >= MaxLatencies)
                m_reconnectLatencies.removeFirst();
            m_reconnectLatencies.append(double(m_sinceDrop.nsecsElapsed()) / 1e6);
            m_sinceDrop.invalidate();
        }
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
    m_sinceDrop.start();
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

QByteArray CampusSession::stateJson(const QByteArray &extra) const
{
    QJsonArray latencies;
    for (double latency : m_reconnectLatencies)
        latencies.append(latency);
    const QJsonObject state{
        {u"loggedIn"_s, m_loggedIn}, {u"loginsOk"_s, m_loginsOk}, {u"loginsFailed"_s, m_loginsFailed},
        {u"drops"_s, m_drops},       {u"probes"_s, m_probes},     {u"reconnectLatenciesMs"_s, latencies},
    };
    QByteArray json = QJsonDocument(state).toJson(QJsonDocument::Compact);
    // The members go in before the closing brace: "...[]}" with extra "requests":5 becomes
    // "...[],"requests":5}".
    if (!extra.isEmpty())
        json.insert(json.size() - 1, ',' + extra);
    return json;
}

} // namespace quorvik::sim
