#pragma once

#include <QBasicTimer>
#include <QWidget>

namespace quorvik {

// Three small dots beside the status while a check waits on the network,
// the lit one stepping along a few times a second. It paints only its own
// few pixels, and its timer runs only while it is shown, so a mark that
// stays hidden costs nothing and a shown one very little.
class BusyMark : public QWidget
{
    Q_OBJECT
public:
    explicit BusyMark(QWidget *parent = nullptr);

    // Which dot is lit now (0, 1 or 2).
    int litDot() const { return m_lit; }

    static constexpr int stepMs = 300;

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
    void showEvent(QShowEvent *event) override;
    void hideEvent(QHideEvent *event) override;
    void timerEvent(QTimerEvent *event) override;

private:
    QBasicTimer m_step;
    int m_lit = 0;
};

} // namespace quorvik
