/*
 * Installs an application-wide event filter that waits for the first paint event of a widget in
 * one given window, then queues a zero-delay timer whose callback prints the time and removes the
 * filter. The filter is a child of the window, so it dies with the window and a callback still
 * pending is dropped.
 */
#include "FirstPaintReport.h"

#include "base/Console.h"

#include <QCoreApplication>
#include <QEvent>
#include <QPointer>
#include <QTimer>
#include <QWidget>

#include <chrono>

namespace quorvik {

namespace {

class FirstPaintFilter : public QObject
{
public:
    explicit FirstPaintFilter(QWidget &window) : QObject(&window), m_window(&window) { }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (event->type() != QEvent::Paint || m_seen)
            return false;
        auto *widget = qobject_cast<QWidget *>(watched);
        // A paint of a child widget counts too, since the comparison is with its top-level window.
        if (!widget || widget->window() != m_window)
            return false;
        // Set before queuing, so later paints cannot queue a second report.
        m_seen = true;
        // The paint pass ends, and its image is handed to the platform,
        // before the event loop runs this.
        QTimer::singleShot(0, this, [this] {
            const auto now = std::chrono::steady_clock::now().time_since_epoch();
            console::writeLine(QStringLiteral("bench: first paint at %1 ns")
                                   .arg(std::chrono::duration_cast<std::chrono::nanoseconds>(now).count()));
            QCoreApplication::instance()->removeEventFilter(this);
        });
        return false;
    }

private:
    QPointer<QWidget> m_window;
    bool m_seen = false;
};

} // namespace

void reportFirstPaint(QWidget &window)
{
    QCoreApplication::instance()->installEventFilter(new FirstPaintFilter(window));
}

} // namespace quorvik
