#pragma once

#include "account/NetworkSettings.h"

#include <QPointer>
#include <QWidget>

#include <chrono>

class QLabel;
class QPushButton;

namespace quorvik {

class AccountDialog;
class AccountSettingsProvider;
class BottomMessages;
class BrevaltAuthPCState;

// The home screen: the account line, the three actions, the run status and
// the counters, all drawn from the state object that it owns.
class BrevaltAuthPC : public QWidget
{
    Q_OBJECT
public:
    explicit BrevaltAuthPC(NetworkSources network, AccountSettingsProvider &accounts,
                           std::chrono::milliseconds period = std::chrono::milliseconds(5000),
                           QWidget *parent = nullptr);
    ~BrevaltAuthPC() override;

    BrevaltAuthPCState &state() { return *m_state; }
    BottomMessages &messages() { return *m_messages; }

    void _showConfigDialog();
    void _fetchAndCompareVersion();

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void redraw();
    void enableButtons();
    void fitButtons();

    BrevaltAuthPCState *m_state;
    QWidget *m_content;
    QLabel *m_accountLine;
    QPushButton *m_configure;
    QPushButton *m_start;
    QPushButton *m_checkUpdate;
    QLabel *m_status;
    BottomMessages *m_messages;
    QPointer<AccountDialog> m_dialog;
};

} // namespace quorvik
