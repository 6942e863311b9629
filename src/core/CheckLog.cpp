#include "core/CheckLog.h"

#include "base/TimeText.h"
#include "core/BrevaltAuthPCState.h"
#include "portal/CampusPath.h"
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

void CheckLog::addOutcome(const CheckOutcome &outcome)
{
    const QDateTime at = m_clock();
    const QString status = outcome.statusText();
    if (outcome.reason.isEmpty()) {
        m_lastFailure.reset();
        add(at, status);
        return;
    }
    m_lastFailure = Failure{at, outcome.reason};
    add(at, status + QStringLiteral(": ") + outcome.reason);
}

void CheckLog::addTaskError(const QString &description)
{
    const QDateTime at = m_clock();
    const QString reason = QStringLiteral("任务错误: ") + description;
    m_lastFailure = Failure{at, reason};
    add(at, reason);
}

void CheckLog::add(const QDateTime &at, const QString &line)
{
    m_lines.append(dateTimeText(at) + u' ' + line);
    if (m_lines.size() > maxLines)
        m_lines.remove(0, m_lines.size() - maxLines);
    Q_EMIT changed();
}

QStringList CheckLog::lastLines(qsizetype count) const
{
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
        QStringLiteral("最近 %1 条日志:").arg(diagnosticLines),
    };
    report += log.lastLines(diagnosticLines);
    return report.join(u'\n') + u'\n';
}

} // namespace quorvik
