#pragma once

#include <QDialog>

#include <functional>

class QPlainTextEdit;

namespace quorvik {

class BottomMessages;
class CheckLog;

// The 日志 view: the window's own log, newest line last, kept up to date
// while it is open, and 复制诊断信息, which puts the diagnostic report on the
// clipboard and says 已复制 at the bottom of the view.
class LogView : public QDialog
{
    Q_OBJECT
public:
    LogView(const CheckLog &log, std::function<QString()> report, QWidget *parent);

    void copyDiagnostics();
    BottomMessages &messages() { return *m_messages; }

private:
    void showLines();

    const CheckLog &m_log;
    std::function<QString()> m_report;
    QPlainTextEdit *m_text;
    BottomMessages *m_messages;
};

} // namespace quorvik
