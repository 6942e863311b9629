#include "core/Counters.h"

#include "base/Error.h"

namespace quorvik {

qsizetype Counters::indexOf(QStringView key)
{
    for (size_t i = 0; i < keys.size(); ++i)
        if (key == QStringView(keys[i]))
            return qsizetype(i);
    throw Error(QStringLiteral("unknown counter ") + key.toString());
}

qint64 Counters::value(QStringView key) const
{
    return m_values[size_t(indexOf(key))];
}

Counters Counters::raised(QStringView key) const
{
    Counters next = *this;
    ++next.m_values[size_t(indexOf(key))];
    return next;
}

QList<std::pair<QString, qint64>> Counters::entries() const
{
    QList<std::pair<QString, qint64>> list;
    for (size_t i = 0; i < keys.size(); ++i)
        list.append({QString::fromUtf16(keys[i]), m_values[i]});
    return list;
}

void ObservableCounters::set(Counters counters)
{
    m_value = counters;
    Q_EMIT changed(m_value);
}

} // namespace quorvik
