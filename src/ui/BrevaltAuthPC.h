#pragma once

#include "account/NetworkSettings.h"

#include <QPointer>
#include <QWidget>

#include <quorvik/BuildConstants.h>

#include <chrono>

class QLabel;
class QPushButton;
class QTimer;
class QToolButton;

namespace quorvik {

class AccountDialog;
class AccountSettingsProvider;
class BottomMessages;
class BrevaltAuthPCState;
class BusyMark;
class CheckLog;
class ElidedLabel;
class LogView;

// The home screen: the account line, the actions, the run status, the
// counters and under them what keeps the stored account from being the one
// shown, and the last failure's time and reason with 立即检查 beside it, all
// drawn from the state object that it owns; and the 日志 view of its own log.
class BrevaltAuthPC : public QWidget
{
    Q_OBJECT
public:
    explicit BrevaltAuthPC(NetworkSources network, AccountSettingsProvider &accounts,
                           std::chrono::milliseconds period = build::windowPeriod, QWidget *parent = nullptr);
    ~BrevaltAuthPC() override;

    // How long a check waits on the network before the busy mark shows.
    static constexpr std::chrono::milliseconds busyMarkDelay{300};

    BrevaltAuthPCState &state() { return *m_state; }
    BottomMessages &messages() { return *m_messages; }
    CheckLog &log() { return *m_log; }
    // What 复制诊断信息 puts on the clipboard.
    QString diagnostics() const;
    // The account dialog is open over the screen; the actions wait meanwhile.
    bool isDialogOpen() const;

    void _showConfigDialog();
    void _fetchAndCompareVersion();

Q_SIGNALS:
    // The account dialog opened or closed.
    void dialogOpenChanged();

public Q_SLOTS:
    // Opens the 日志 view, or raises it when it is open.
    void showLog();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void redraw();
    void showLastFailure();
    void enableButtons();
    void fitButtons();

    BrevaltAuthPCState *m_state;
    QWidget *m_content;
    ElidedLabel *m_accountLine;
    QPushButton *m_configure;
    QPushButton *m_start;
    QPushButton *m_checkUpdate;
    QToolButton *m_showLog;
    QLabel *m_status;
    // Beside the status while a check waits on the network, once it has
    // waited busyMarkDelay.
    BusyMark *m_busy;
    QTimer *m_busyDelay;
    // Under the status while paused: 已暂停 and 继续检查.
    QWidget *m_pausedRow;
    // Beside the status line while another copy checks.
    QLabel *m_checker;
    // Under the counters while the stored account is not the one shown, or
    // could not be opened.
    QLabel *m_accountProblem;
    QLabel *m_lastFailure;
    QToolButton *m_checkNow;
    CheckLog *m_log;
    QPointer<LogView> m_logView;
    BottomMessages *m_messages;
    QPointer<AccountDialog> m_dialog;
};

} // namespace quorvik
