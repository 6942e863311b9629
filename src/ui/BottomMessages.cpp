/*
 * Shows queued messages one after another in a label at the bottom of its parent. post() shows a
 * message at once when the timer is idle; otherwise it waits until the timeout hides the current
 * one and fetches the next. The event filter places a visible label again when the parent is
 * resized.
 */
#include "ui/BottomMessages.h"

#include <QAccessible>
#include <QEvent>

namespace quorvik {

BottomMessages::BottomMessages(QWidget *parent) : QLabel(parent)
{
    setObjectName(QStringLiteral("bottomMessage"));
    setTextFormat(Qt::PlainText); // messages carry text from the update server
    setWordWrap(true);
    setAlignment(Qt::AlignCenter);
    setMargin(12);
    // Inverse of the window, so that it stands out on light and dark palettes.
    setStyleSheet(QStringLiteral("QLabel#bottomMessage { background: palette(window-text); color: "
                                 "palette(window); border-radius: 4px; }"));
    setAccessibleDescription(QStringLiteral("通知"));
    hide();
    m_timer.setSingleShot(true);
    m_timer.setTimerType(Qt::PreciseTimer);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        hide();
        showNext();
    });
    // Dereferenced without a check, so a parent is required.
    parent->installEventFilter(this);
}

void BottomMessages::post(const QString &message)
{
    m_waiting.enqueue(message);
    if (!m_timer.isActive())
        showNext();
}

void BottomMessages::showNext()
{
    if (m_waiting.isEmpty())
        return;
    const QString message = m_waiting.dequeue();
    setText(message);
    setAccessibleName(message);
    place();
    QLabel::show();
    raise();
    m_timer.start(m_displayTime);
    QAccessibleEvent event(this, QAccessible::Alert);
    QAccessible::updateAccessibility(&event);
    Q_EMIT shown(message);
}

void BottomMessages::place()
{
    const QWidget *window = parentWidget();
    // A window of 400 gives 376 and one of 1000 gives 560; below 144 the minimum of 120 applies.
    const int width = qMin(window->width() - 24, 560);
    setFixedWidth(qMax(width, 120));
    // Needs the width fixed first, since the wrapped text's height depends on it.
    adjustSize();
    move((window->width() - this->width()) / 2, window->height() - height() - 12);
}

bool BottomMessages::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize && isVisible())
        place();
    return QLabel::eventFilter(watched, event);
}

} // namespace quorvik
