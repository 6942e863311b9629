/*
 * Stores new counters before emitting, so slots reading value() see them.
 */
#include "core/ObservableCounters.h"

namespace quorvik {

void ObservableCounters::set(Counters counters)
{
    m_value = counters;
    Q_EMIT changed(m_value);
}

} // namespace quorvik
