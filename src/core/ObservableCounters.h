#pragma once

#include "portal/Counters.h"

#include <QObject>

namespace quorvik {

// Holds the current counters and notifies on every assignment, also when the
// new value equals the old one.
class ObservableCounters : public QObject
{
    Q_OBJECT
public:
    using QObject::QObject;

    const Counters &value() const { return m_value; }
    void set(Counters counters);

Q_SIGNALS:
    void changed(const quorvik::Counters &counters);

private:
    Counters m_value;
};

} // namespace quorvik
