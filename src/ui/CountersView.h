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

protected:
    void changeEvent(QEvent *event) override;

private:
    struct Line
    {
        QLabel *label;
        QString prefix;
        int sizedForDigits = 0; // 0: not sized yet
    };

    void showCounters(const Counters &counters);
    static void showLine(Line &line, qint64 count);

    Line m_normal;
    Line m_reconnect;
    Line m_fail;
    Counters m_shown;
};

} // namespace quorvik
