/*
 * Shows the log's lines in a read-only editor and copies a report on request. The log's changed
 * signal leads to showLines(), which replaces the whole text. Both the log and whatever the report
 * function uses must outlive the view, since it keeps only a reference to the log and calls the
 * function later.
 */
#include "ui/LogView.h"

#include "core/CheckLog.h"
#include "ui/BottomMessages.h"

#include <QClipboard>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QVBoxLayout>

namespace quorvik {

LogView::LogView(const CheckLog &log, std::function<QString()> report, QWidget *parent)
    : QDialog(parent)
    , m_log(log)
    , m_report(std::move(report))
    , m_text(new QPlainTextEdit(this))
{
    setObjectName(QStringLiteral("logView"));
    setWindowTitle(QStringLiteral("日志"));
    resize(560, 380);

    // Gateway texts are outside input: a plain-text editor shows them as they are.
    m_text->setObjectName(QStringLiteral("logText"));
    m_text->setReadOnly(true);
    m_text->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_text->setAccessibleName(QStringLiteral("日志"));

    auto *buttons = new QDialogButtonBox(this);
    auto *copy = buttons->addButton(QStringLiteral("复制诊断信息"), QDialogButtonBox::ActionRole);
    copy->setObjectName(QStringLiteral("copyDiagnosticsButton"));
    auto *close = buttons->addButton(QStringLiteral("关闭"), QDialogButtonBox::RejectRole);
    close->setObjectName(QStringLiteral("closeLogButton"));
    connect(copy, &QPushButton::clicked, this, &LogView::copyDiagnostics);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_text);
    layout->addWidget(buttons);

    connect(&m_log, &CheckLog::changed, this, &LogView::showLines);
    showLines();
    m_messages = new BottomMessages(this);
}

void LogView::copyDiagnostics()
{
    // The report is built anew at each click, so it tells the state at that moment.
    QGuiApplication::clipboard()->setText(m_report());
    m_messages->post(QStringLiteral("已复制"));
}

void LogView::showLines()
{
    QScrollBar *bar = m_text->verticalScrollBar();
    // Must be read before the text is replaced, which moves the scroll position. A bar at 40 of 40
    // follows the log to a new maximum of 45, while one at 12 of 40 goes back to 12, so that new
    // lines don't disturb reading.
    const bool atEnd = bar->value() == bar->maximum();
    const int position = bar->value();
    m_text->setPlainText(m_log.lines().join(u'\n'));
    bar->setValue(atEnd ? bar->maximum() : position);
}

} // namespace quorvik
