#include "ui/CountersView.h"

#include <QLabel>
#include <QVBoxLayout>

namespace quorvik {

namespace {
QLabel *countLine(const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(objectName);
    QFont font = label->font();
    font.setPixelSize(14);
    label->setFont(font);
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    return label;
}
} // namespace

CountersView::CountersView(ObservableCounters &counters, QWidget *parent)
    : QWidget(parent)
    , m_normal(countLine(QStringLiteral("normalCount"), this))
    , m_reconnect(countLine(QStringLiteral("reconnectCount"), this))
    , m_fail(countLine(QStringLiteral("failCount"), this))
{
    setObjectName(QStringLiteral("counters"));
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_normal);
    layout->addWidget(m_reconnect);
    layout->addWidget(m_fail);
    connect(&counters, &ObservableCounters::changed, this, &CountersView::showCounters);
    showCounters(counters.value());
}

void CountersView::showCounters(const Counters &counters)
{
    auto line = [](QLabel *label, const QString &prefix, qint64 count) {
        const QString text = prefix + QString::number(count) + QStringLiteral(" 次");
        label->setText(text);
        label->setAccessibleName(text);
    };
    line(m_normal, QStringLiteral("网络正常: "), counters.value(CheckResult::Online));
    line(m_reconnect, QStringLiteral("重连成功: "), counters.value(CheckResult::Reconnected));
    line(m_fail, QStringLiteral("重连失败: "), counters.value(CheckResult::LoginFailed));
}

} // namespace quorvik
