#pragma once

#include <QLabel>

namespace quorvik {

// A one-line label that never holds its window wider than it is: a text
// that does not fit is drawn cut short with "…", while text(), the tooltip
// and the accessible name keep it whole.
class ElidedLabel : public QLabel
{
    Q_OBJECT
public:
    explicit ElidedLabel(QWidget *parent = nullptr);

    // The text as it is drawn at the current width.
    QString shownText() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace quorvik
