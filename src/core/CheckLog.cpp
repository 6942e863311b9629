/*
 * Turns run statuses into log lines and puts together the text of the diagnostic report. add()
 * drops the statuses no tick sets; for the rest it updates the warning and the last failure before
 * append() stores the line and emits changed(). A slot that reads the log on that signal so finds
 * all of them up to date. diagnosticReport() only reads the state and the log.
 */
#include "core/CheckLog.h"

#include "base/TimeText.h"
#include "core/BrevaltAuthPCState.h"
#include "portal/CampusPath.h"
#include "portal/CheckerShare.h"
#include "portal/Counters.h"

namespace quorvik {

namespace {

constexpr qsizetype diagnosticLines = 50;

QString familyName(net::Request::AddressFamily family)
{
    switch (family) {
    case net::Request::AddressFamily::V4:
        return QStringLiteral("IPv4");
    case net::Request::AddressFamily::V6:
        return QStringLiteral("IPv6");
    case net::Request::AddressFamily::Any:
        break;
    }
    return QStringLiteral("自动 (IPv4 或 IPv6)");
}

} // namespace

CheckLog::CheckLog(Clock clock, QObject *parent) : QObject(parent), m_clock(std::move(clock)) { }

void CheckLog::add(const RunStatus &status)
{
    const QString text = windowStatusText(status);
    QString line = text;
    // What 上次失败 shows from now on: nothing once a check went well.
    QString failure;
    switch (status.state) {
    case RunState::Online:
    case RunState::Reconnected:
    case RunState::LoginFailed:
    case RunState::AccountIncomplete:
        // An empty reason adds nothing to the line and, further down, clears the last failure,
        // whichever of these states it came with.
        failure = status.reason;
        if (!failure.isEmpty())
            line += QStringLiteral(": ") + failure;
        break;
    case RunState::TaskError:
        failure = text; // with the error's description
        break;
    case RunState::Ready:
    case RunState::NotConfigured:
    case RunState::ServiceFailed:
    case RunState::ServiceStopped:
    case RunState::ServiceCrashed:
        // Leaves the lines, the warning and the last failure as they were, and changed() is not
        // emitted.
        return; // no tick set it
    }
    if (!status.warning.isEmpty())
        line += QStringLiteral("; ") + status.warning;
    m_warning = status.warning;
    // Read once, so that the failure and its line carry the same time.
    const QDateTime at = m_clock();
    if (failure.isEmpty())
        m_lastFailure.reset();
    else
        m_lastFailure = Failure{at, failure};
    append(at, line);
}

void CheckLog::append(const QDateTime &at, const QString &line)
{
    m_lines.append(dateTimeText(at) + u' ' + line);
    // Drops from the front, where the oldest are: a 201st line removes one.
    if (m_lines.size() > maxLines)
        m_lines.remove(0, m_lines.size() - maxLines);
    Q_EMIT changed();
}

QStringList CheckLog::lastLines(qsizetype count) const
{
    // With 30 lines and a count of 50 the start is held at 0 and all 30 come back; with 200 it is
    // 150.
    return m_lines.mid(std::max<qsizetype>(0, m_lines.size() - count));
}

QString diagnosticReport(const QString &version, const BrevaltAuthPCState &state, const CheckLog &log)
{
    const Endpoints &endpoints = state.endpoints();
    QStringList report{
        QStringLiteral("Quorvik PC %1").arg(version),
        QStringLiteral("网关地址: %1").arg(endpoints.gatewayHost),
        QStringLiteral("检测地址: %1").arg(endpoints.probeHost),
        QStringLiteral("更新地址: %1").arg(endpoints.updateBase.toString()),
        QStringLiteral("网络接口: %1")
            .arg(endpoints.interfaceName.isEmpty() ? QStringLiteral("自动") : endpoints.interfaceName),
        QStringLiteral("地址族: %1").arg(familyName(portal::gatewayAddressFamily(endpoints.gatewayHost))),
        state.counters().value().summary(),
        QStringLiteral("运行状态: %1").arg(state.statusText()),
    };
    if (state.isCheckedElsewhere())
        report << state.checkedElsewhereLine();
    report << QStringLiteral("最近 %1 条日志:").arg(diagnosticLines);
    report += log.lastLines(diagnosticLines);
    return report.join(u'\n') + u'\n';
}

} // namespace quorvik
