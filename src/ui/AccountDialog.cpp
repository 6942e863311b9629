#include "ui/AccountDialog.h"

#include "account/AccountSettings.h"
#include "base/WhiteSpace.h"
#include "core/BrevaltAuthPCState.h"
#include "net/BodyDecoding.h"
#include "base/Console.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QVBoxLayout>

namespace quorvik {

namespace {

class PasswordMaskStyle : public QProxyStyle
{
public:
    int styleHint(StyleHint hint, const QStyleOption *option, const QWidget *widget,
                  QStyleHintReturn *returnData) const override
    {
        if (hint == SH_LineEdit_PasswordCharacter)
            return 0x2022;
        return QProxyStyle::styleHint(hint, option, widget, returnData);
    }
};

QLineEdit *field(const QString &label, const QString &objectName, const QString &text, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(label);
    edit->setAccessibleName(label);
    return edit;
}
} // namespace

AccountDialog::AccountDialog(BrevaltAuthPCState &state, QWidget *screen)
    : QWidget(screen)
    , m_state(state)
    , m_panel(new QFrame(this))
{
    setObjectName(QStringLiteral("accountDialogBarrier"));
    setAccessibleName(QStringLiteral("关闭对话框"));
    setGeometry(screen->rect());
    screen->installEventFilter(this);

    m_panel->setObjectName(QStringLiteral("accountDialog"));
    m_panel->setAccessibleName(QStringLiteral("配置账号"));
    m_panel->setFrameShape(QFrame::StyledPanel);
    m_panel->setAutoFillBackground(true);
    m_panel->setStyleSheet(QStringLiteral("QFrame#accountDialog { background: palette(window); border-radius: 8px; }"));

    auto *title = new QLabel(QStringLiteral("配置账号"), m_panel);
    title->setObjectName(QStringLiteral("accountDialogTitle"));
    QFont titleFont = title->font();
    titleFont.setPixelSize(20);
    title->setFont(titleFont);

    auto *usernameLabel = new QLabel(QStringLiteral("用户名"), m_panel);
    m_username = field(QStringLiteral("用户名"), QStringLiteral("usernameField"), state.username(), m_panel);
    usernameLabel->setBuddy(m_username);
    auto *passwordLabel = new QLabel(QStringLiteral("密码"), m_panel);
    m_password = field(QStringLiteral("密码"), QStringLiteral("passwordField"), state.password(), m_panel);
    passwordLabel->setBuddy(m_password);
    // Qt's own mask character differs by style; every character shows as "•".
    auto *maskStyle = new PasswordMaskStyle;
    maskStyle->setParent(m_password);
    m_password->setStyle(maskStyle);
    m_password->setEchoMode(QLineEdit::Password);

    auto *cancelButton = new QPushButton(QStringLiteral("取消"), m_panel);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setFlat(true);
    auto *saveButton = new QPushButton(QStringLiteral("保存"), m_panel);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    saveButton->setDefault(true);
    connect(cancelButton, &QPushButton::clicked, this, &AccountDialog::cancel);
    connect(saveButton, &QPushButton::clicked, this, &AccountDialog::save);

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    actions->addWidget(cancelButton);
    actions->addWidget(saveButton);

    auto *layout = new QVBoxLayout(m_panel);
    layout->addWidget(title);
    layout->addWidget(usernameLabel);
    layout->addWidget(m_username);
    layout->addWidget(passwordLabel);
    layout->addWidget(m_password);
    layout->addLayout(actions);
    placePanel();

    setTabOrder(m_username, m_password);
    setTabOrder(m_password, cancelButton);
    setTabOrder(cancelButton, saveButton);
    show();
    raise();
    m_username->setFocus();
}

void AccountDialog::cancel()
{
    dismiss();
}

void AccountDialog::save()
{
    const QString username = trimWhiteSpace(m_username->text());
    const QString password = trimWhiteSpace(m_password->text());
    AccountSettings *prefs = m_state.prefs();
    if (!prefs) {
        console::writeLine(QStringLiteral("保存账号失败: 账号设置尚未打开"));
        return;
    }
    prefs->writeAccount(username, password);
    m_state.setAccountFields(username, password);
    dismiss();
    m_state._startPCLoop();
}

void AccountDialog::dismiss()
{
    hide();
    parentWidget()->removeEventFilter(this);
    setParent(nullptr); // gone from the screen at once, deleted once its handlers have returned
    Q_EMIT closed();
    deleteLater();
}

void AccountDialog::placePanel()
{
    // 320 px wide, narrower in a narrow window, so that it is never clipped.
    constexpr int preferredWidth = 320;
    constexpr int sideMargin = 16;
    m_panel->setFixedWidth(qMax(0, qMin(preferredWidth, width() - 2 * sideMargin)));
    m_panel->adjustSize();
    m_panel->move((width() - m_panel->width()) / 2, (height() - m_panel->height()) / 2);
}

void AccountDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 138));
}

void AccountDialog::mousePressEvent(QMouseEvent *event)
{
    if (!m_panel->geometry().contains(event->position().toPoint()))
        cancel();
}

void AccountDialog::keyPressEvent(QKeyEvent *event)
{
    if (event->key() == Qt::Key_Escape)
        cancel();
    else
        QWidget::keyPressEvent(event);
}

bool AccountDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        setGeometry(parentWidget()->rect());
        placePanel();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quorvik
