#pragma once

#include <QWidget>

class QLineEdit;
class QFrame;

namespace quorvik {

class BrevaltAuthPCState;

// The account dialog, drawn over the home screen: the dimmed background takes
// every click, and a click on it cancels like "取消".
class AccountDialog : public QWidget
{
    Q_OBJECT
public:
    AccountDialog(BrevaltAuthPCState &state, QWidget *screen);

    void cancel();
    void save();

Q_SIGNALS:
    void closed();

protected:
    void paintEvent(QPaintEvent *event) override;
    void mousePressEvent(QMouseEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void dismiss();
    void placePanel();

    BrevaltAuthPCState &m_state;
    QFrame *m_panel;
    QLineEdit *m_username;
    QLineEdit *m_password;
};

} // namespace quorvik
