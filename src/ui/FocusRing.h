#pragma once

#include <QPointer>
#include <QWidget>

namespace quorvik {

// A ring around whichever control inside an area has the keyboard focus,
// drawn in the palette's highlight colour just outside the control, so that
// it shows the same on light and dark palettes and whatever the style draws.
class FocusRing : public QWidget
{
    Q_OBJECT
public:
    explicit FocusRing(QWidget *area);

    // The control it surrounds, or none (then it is hidden).
    QWidget *target() const { return m_target; }

protected:
    void paintEvent(QPaintEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void follow(QWidget *focused);
    void place();

    QPointer<QWidget> m_target;
    QList<QPointer<QWidget>> m_watched;
};

} // namespace quorvik
