#include "ui/CountersView.h"

#include "ui/LabelText.h"

#include <QEvent>
#include <QFontMetrics>
#include <QLabel>
#include <QVBoxLayout>

namespace quorvik {

namespace {
QLabel *countLine(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    label->setTextFormat(Qt::PlainText);
    QFont font = label->font();
    font.setPixelSize(14);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Its own background, the window's colour: a new count repaints the line
    // alone, not the screen behind it as well.
    label->setAutoFillBackground(true);
    return label;
}

const QString suffix = QStringLiteral(" 次");

// The size the label asks for with the widest text of `digits` digits.
QSize lineSize(const QLabel *label, const QString &prefix, int digits)
{
    const QFontMetrics metrics(label->font());
    QChar widest = u'0';
    for (char16_t digit = u'1'; digit <= u'9'; ++digit)
        if (metrics.horizontalAdvance(QChar(digit)) > metrics.horizontalAdvance(widest))
            widest = QChar(digit);
    const QString text = prefix + QString(digits, widest) + suffix;
    const QSize textSize = metrics.boundingRect(0, 0, 2000, 2000, Qt::AlignLeft, text).size();
    const QMargins margins = label->contentsMargins();
    return textSize + QSize(margins.left() + margins.right(), margins.top() + margins.bottom())
        + QSize(2 * label->margin(), 2 * label->margin());
}
} // namespace

CountersView::CountersView(ObservableCounters &counters, QWidget *parent)
    : QWidget(parent)
    , m_normal{countLine(QStringLiteral("normalCount"), this), QStringLiteral("网络正常: ")}
    , m_reconnect{countLine(QStringLiteral("reconnectCount"), this), QStringLiteral("重连成功: ")}
    , m_fail{countLine(QStringLiteral("failCount"), this), QStringLiteral("重连失败: ")}
{
    setObjectName(QStringLiteral("counters"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    for (const Line *line : {&m_normal, &m_reconnect, &m_fail})
        layout->addWidget(line->label);
    connect(&counters, &ObservableCounters::changed, this, &CountersView::showCounters);
    showCounters(counters.value());
}

void CountersView::showCounters(const Counters &counters)
{
    m_shown = counters;
    showLine(m_normal, counters.value(CheckResult::Online));
    showLine(m_reconnect, counters.value(CheckResult::Reconnected));
    showLine(m_fail, counters.value(CheckResult::LoginFailed));
}

void CountersView::showLine(Line &line, qint64 count)
{
    const QString number = QString::number(count);
    const QString text = line.prefix + number + suffix;
    // A line of a fixed size, the same for every count of as many digits:
    // a new count then repaints the line alone, where a free size would lay
    // the whole screen out again (and measure the text anew) at every check.
    if (line.sizedForDigits != number.size()) {
        line.label->setFixedSize(lineSize(line.label, line.prefix, int(number.size())));
        line.sizedForDigits = int(number.size());
    }
    setLabelText(line.label, text);
}

void CountersView::changeEvent(QEvent *event)
{
    QWidget::changeEvent(event);
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        for (Line *line : {&m_normal, &m_reconnect, &m_fail})
            line->sizedForDigits = 0;
        showCounters(m_shown);
    }
}

} // namespace quorvik
