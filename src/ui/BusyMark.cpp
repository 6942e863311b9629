/*
 * Draws a row of dots and moves the lit one along by a timer. Showing the widget resets the row
 * and starts the timer, each timeout advances m_lit and requests a repaint, and hiding stops it.
 * The first mark built also registers the accessibility factory.
 */
#include "ui/BusyMark.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QPaintEvent>
#include <QPainter>
#include <QTimerEvent>

namespace quorvik {

namespace {

constexpr int dots = 3;
constexpr int dotSize = 6;
constexpr int gap = 5;

// Told to assistive technology as an animation, the role a busy
// indicator has, with its accessible name ("正在检查").
QAccessibleInterface *busyMarkAccessible(const QString &className, QObject *object)
{
    // The name must match the class name with its namespace. For other objects the null result
    // lets Qt ask further factories.
    if (className == QLatin1String("quorvik::BusyMark") && object && object->isWidgetType())
        return new QAccessibleWidget(static_cast<QWidget *>(object), QAccessible::Animation);
    return nullptr;
}

} // namespace

BusyMark::BusyMark(QWidget *parent) : QWidget(parent)
{
    // A static local runs its initialiser once, however many marks are built.
    static const bool installed = [] {
        QAccessible::installFactory(busyMarkAccessible);
        return true;
    }();
    Q_UNUSED(installed);
    setAttribute(Qt::WA_OpaquePaintEvent, false);
    setFixedSize(sizeHint());
}

QSize BusyMark::sizeHint() const
{
    // Three dots of 6 and two gaps of 5 make 28 wide; the height is 8, leaving 1 above and below.
    return {dots * dotSize + (dots - 1) * gap, dotSize + 2};
}

void BusyMark::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    const QColor lit = palette().color(QPalette::Highlight);
    QColor dim = palette().color(QPalette::WindowText);
    dim.setAlphaF(0.3f);
    const int top = (height() - dotSize) / 2;
    for (int i = 0; i < dots; ++i) {
        painter.setBrush(i == m_lit ? lit : dim);
        painter.drawEllipse(QRectF(i * (dotSize + gap), top, dotSize, dotSize));
    }
}

void BusyMark::showEvent(QShowEvent *event)
{
    m_lit = 0;
    m_step.start(stepMs, Qt::CoarseTimer, this);
    QWidget::showEvent(event);
}

void BusyMark::hideEvent(QHideEvent *event)
{
    m_step.stop();
    QWidget::hideEvent(event);
}

void BusyMark::timerEvent(QTimerEvent *event)
{
    if (event->timerId() != m_step.timerId()) {
        QWidget::timerEvent(event);
        return;
    }
    m_lit = (m_lit + 1) % dots;
    update();
}

} // namespace quorvik
