#pragma once

#include "portal/RunStatus.h"

#include <QDateTime>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>

namespace quorvik {

class BrevaltAuthPCState;

// The window's own log: one line per tick that reached its end (time,
// outcome, reason) or whose error escaped, the newest 200 kept, and the last
// failure until a good check follows it. It never holds the password: the
// reasons never do.
class CheckLog : public QObject
{
    Q_OBJECT
public:
    using Clock = std::function<QDateTime()>;
    static constexpr qsizetype maxLines = 200;

    struct Failure
    {
        QDateTime at;
        QString reason;
    };

    explicit CheckLog(Clock clock = &QDateTime::currentDateTime, QObject *parent = nullptr);

    // A line for a status that a tick set (a check's outcome or an error
    // that escaped the tick); none for any other.
    void add(const RunStatus &status);

    // Oldest first.
    const QStringList &lines() const { return m_lines; }
    // The newest `count` lines, oldest first.
    QStringList lastLines(qsizetype count) const;
    // The last failure, or nothing once a check found the network online or
    // logged in again.
    const std::optional<Failure> &lastFailure() const { return m_lastFailure; }
    // What the last check's outcome warns of (RunStatus::warning); empty
    // when it warned of nothing.
    const QString &warning() const { return m_warning; }

Q_SIGNALS:
    void changed();

private:
    void append(const QDateTime &at, const QString &line);

    Clock m_clock;
    QStringList m_lines;
    std::optional<Failure> m_lastFailure;
    QString m_warning;
};

// What 复制诊断信息 copies: the version, the endpoints (gateway, probe host,
// update address), the interface, the address family, the counters, the run
// status, whether another copy checks, and the log's last 50 lines. Never the
// password, nor the account's name.
QString diagnosticReport(const QString &version, const BrevaltAuthPCState &state, const CheckLog &log);

} // namespace quorvik
