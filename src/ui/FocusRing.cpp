/*
 * Draws a frame around the focused control inside an area widget. Focus changes in the application
 * reach follow(), which picks the target and puts event filters on it and on its parents below the
 * area. Their moves, resizes, shows and hides then come through eventFilter() to place(), which
 * fits the ring around the target again.
 */
#include "ui/FocusRing.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace quorvik {

namespace {

constexpr int gap = 1;       // between the control and the ring
constexpr int ringWidth = 2; // the ring's own

} // namespace

FocusRing::FocusRing(QWidget *area) : QWidget(area)
{
    setObjectName(QStringLiteral("focusRing"));
    // The raised ring covers its control entirely, so without this it would take the clicks meant
    // for the control.
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
    hide();
    connect(qApp, &QApplication::focusChanged, this, [this](QWidget *, QWidget *now) { follow(now); });
    // Focus given before the ring existed sends no signal to it.
    follow(QApplication::focusWidget());
}

void FocusRing::follow(QWidget *focused)
{
    for (const QPointer<QWidget> &watched : std::as_const(m_watched)) {
        if (watched)
            watched->removeEventFilter(this);
    }
    m_watched.clear();
    QWidget *area = parentWidget();
    m_target = focused && focused != this && area->isAncestorOf(focused) ? focused : nullptr;
    if (!m_target) {
        hide();
        return;
    }
    // The control moves when it or anything between it and the area does.
    for (QWidget *widget = m_target; widget && widget != area; widget = widget->parentWidget()) {
        widget->installEventFilter(this);
        m_watched.append(widget);
    }
    place();
}

void FocusRing::place()
{
    if (!m_target || !m_target->isVisible()) {
        hide();
        return;
    }
    const int outset = gap + ringWidth;
    const QPoint at = m_target->mapTo(parentWidget(), QPoint(0, 0));
    // With an outset of 3, a 100x30 control at (10, 20) gets a 106x36 ring at (7, 17).
    setGeometry(QRect(at, m_target->size()).adjusted(-outset, -outset, outset, outset));
    show();
    raise();
    update();
}

bool FocusRing::eventFilter(QObject *watched, QEvent *event)
{
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        place();
        break;
    default:
        break;
    }
    return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPen pen(palette().color(QPalette::Highlight), ringWidth);
    painter.setPen(pen);
    painter.setBrush(Qt::NoBrush);
    // A pen paints half its width on each side of its line, so moving the line in by 1 keeps the
    // whole stroke inside the widget.
    const qreal half = ringWidth / 2.0;
    painter.drawRoundedRect(QRectF(rect()).adjusted(half, half, -half, -half), 4, 4);
}

} // namespace quorvik
