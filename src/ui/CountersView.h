#pragma once

#include "core/ObservableCounters.h"

#include <QWidget>

class QLabel;

namespace quorvik {

// The counters block: three lines bound to the observable counters. It
// repaints by itself on every new map, without a redraw of the screen.
class CountersView : public QWidget
{
    Q_OBJECT
public:
    CountersView(ObservableCounters &counters, QWidget *parent = nullptr);

private:
    void showCounters(const Counters &counters);

    QLabel *m_normal;
    QLabel *m_reconnect;
    QLabel *m_fail;
};

} // namespace quorvik
