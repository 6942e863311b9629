#pragma once

#include <QWidget>

#include <QCoroTask>

class QComboBox;
class QFrame;
class QLabel;
class QLineEdit;
class QPushButton;
class QScrollArea;
class QToolButton;

namespace quorvik {

class BrevaltAuthPCState;

// The account dialog, drawn over the home screen: the dimmed background takes
// every click, and a click on it cancels like "取消". Below the account, a
// section that opens on demand holds the network settings in effect; those
// the command line gave are shown read-only. Enter saves where 保存 is
// enabled; Escape closes it, after 放弃更改? where a field was changed. The
// fields scroll where the window is lower than they are.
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
    // 网关地址 or 检测地址: host[:port], checked as it is typed; empty is the
    // value the program would use without a stored one.
    struct AddressField
    {
        QLineEdit *edit = nullptr;
        QLabel *message = nullptr;
        QString shown;   // in effect when the dialog opened
        QString current; // the text now, and before its latest change
        QString previous;
        bool fixed = false; // given on the command line
    };

    void dismiss();
    // Escape: closes at once when nothing changed, else asks 放弃更改? first.
    void escape();
    bool changed() const;
    void showDiscardPrompt(bool shown);
    // The save's steps, once the account settings are open.
    void store();
    // Where they could not be opened: opens them again, then stores, or
    // says under the fields why the password cannot be stored.
    QCoro::Task<void> openAndStore();
    void placePanel();
    QWidget *buildNetworkSection();
    // The known campus networks, each with 移除.
    void addKnownNetworks(QLayout *layout, QWidget *section);
    AddressField addressField(const QString &label, const QString &name, const QString &inEffect,
                              const QString &fallback, bool fixed, QLayout *layout, QWidget *parent);
    void fillInterfaces(const QString &inEffect);
    bool addressesValid() const;
    void checkAddresses();
    // A URL pasted into the field, or a full-width colon, becomes host[:port].
    void tidyAddress(AddressField &field, const QString &before);

    BrevaltAuthPCState &m_state;
    QFrame *m_panel;
    QWidget *m_body = nullptr;
    QScrollArea *m_bodyScroll = nullptr;
    QLineEdit *m_username;
    QLineEdit *m_password;
    QLabel *m_saveMessage = nullptr;
    QToolButton *m_networkToggle = nullptr;
    QWidget *m_networkSection = nullptr;
    AddressField m_gateway;
    AddressField m_probeHost;
    QComboBox *m_interface = nullptr;
    QString m_shownInterface;
    bool m_interfaceFixed = false;
    QPushButton *m_saveButton = nullptr;
    QString m_shownUsername;
    QString m_shownPassword;
    QFrame *m_discardPrompt = nullptr;
    QPushButton *m_keepEditing = nullptr;
};

} // namespace quorvik
