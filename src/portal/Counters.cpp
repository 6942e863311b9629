/*
 * Keeps the counts in an array whose slots follow the order of counted. Access by outcome goes
 * through indexOf, which finds the slot or throws. Changes are made on a copy, so a throw leaves
 * the original as it was.
 */
#include "portal/Counters.h"

#include "base/Error.h"

namespace quorvik {

namespace {
size_t indexOf(CheckResult result)
{
    for (size_t i = 0; i < Counters::counted.size(); ++i)
        if (Counters::counted[i] == result)
            return i;
    throw Error(QStringLiteral("不完整的账号不计数"));
}
} // namespace

qint64 Counters::value(CheckResult result) const
{
    return m_values[indexOf(result)];
}

Counters Counters::raised(CheckResult result) const
{
    Counters next = *this;
    ++next.m_values[indexOf(result)];
    return next;
}

Counters Counters::withValue(CheckResult result, qint64 count) const
{
    Counters next = *this;
    next.m_values[indexOf(result)] = count;
    return next;
}

QString Counters::summary() const
{
    return QStringLiteral("网络正常: %1 次, 重连成功: %2 次, 重连失败: %3 次")
        .arg(value(CheckResult::Online))
        .arg(value(CheckResult::Reconnected))
        .arg(value(CheckResult::LoginFailed));
}

QString Counters::statusLine(const QString &status, Shown shown) const
{
    // Joined with +, not passed through arg, so a "%1" inside status stays as it is.
    QString line = status;
    if (shown == Shown::All)
        line += QStringLiteral(" · 正常 ") + QString::number(value(CheckResult::Online));
    return line
        + QStringLiteral(" · 重连 %1 · 失败 %2")
              .arg(QString::number(value(CheckResult::Reconnected)),
                   QString::number(value(CheckResult::LoginFailed)));
}

QString Counters::key(CheckResult result)
{
    // Must stand in the order of counted, because indexOf gives the position in both.
    static const std::array<QString, counted.size()> keys{
        QStringLiteral("normal"), QStringLiteral("reconnect"), QStringLiteral("fail")};
    return keys[indexOf(result)];
}

} // namespace quorvik
