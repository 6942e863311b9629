/*
 * Draws a dimmed layer over the screen widget with a panel that edits the account and the network
 * settings. The constructor fills the fields from the shared state and records what each one
 * showed; that baseline later decides whether Escape asks first and which network values are
 * written. Each edit of an address runs the tidying and the checks, which enable or disable
 * saving. Saving goes straight to store() when the account settings are open, and otherwise
 * through a coroutine that reopens them first. Cancelling and a successful save both end in
 * dismiss(), which detaches the dialog and deletes it later. Code that changes the height of the
 * contents calls placePanel() afterwards.
 */
#include "ui/AccountDialog.h"

#include "ui/FocusRing.h"
#include "ui/Theme.h"

#include "portal/CampusGuard.h"

#include "account/AccountSettings.h"
#include "account/CredentialFailure.h"
#include "account/SettingsTable.h"
#include "base/WhiteSpace.h"
#include "core/BrevaltAuthPCState.h"
#include "net/BodyDecoding.h"
#include "base/Console.h"

#include <QAbstractItemView>
#include <QAccessibleWidget>
#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkInterface>
#include <QPointer>
#include <QPainter>
#include <QProxyStyle>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QUrl>
#include <QVBoxLayout>

namespace quorvik {

namespace {

// Overrides the mask character alone; other hints go on to QProxyStyle, so the field otherwise
// looks as the underlying style draws it.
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

// The label serves as placeholder and accessible name alike; addressField() replaces the
// placeholder afterwards.
QLineEdit *field(const QString &label, const QString &objectName, const QString &text, QWidget *parent)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(objectName);
    edit->setPlaceholderText(label);
    edit->setAccessibleName(label);
    return edit;
}

const QString fromCommandLine = QStringLiteral("由命令行指定");
const QString automatic = QStringLiteral("自动");

// The accessible name is copied from the text once. Code that changes the text later has to set
// the name again, as checkAddresses() and openAndStore() do.
QLabel *note(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *label = new QLabel(text, parent);
    label->setObjectName(objectName);
    label->setAccessibleName(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    return label;
}

// "eth0 (192.0.2.7, fe80::1)": the name and the addresses, without the
// scope that link-local ones carry.
QString interfaceText(const QNetworkInterface &interface)
{
    QStringList addresses;
    for (const QNetworkAddressEntry &entry : interface.addressEntries()) {
        QHostAddress address = entry.ip();
        address.setScopeId(QString());
        addresses << address.toString();
    }
    // An interface without addresses still gets an entry, as "eth0 (无地址)", so that it can be
    // chosen before it is connected.
    if (addresses.isEmpty())
        addresses << QStringLiteral("无地址");
    return interface.name() + QStringLiteral(" (") + addresses.join(QStringLiteral(", ")) + u')';
}

// The address a pasted URL names, as host[:port] ("http://10.0.0.55:8080/x"
// gives "10.0.0.55:8080"); anything else as it is.
QString addressOfUrl(const QString &text)
{
    if (!text.contains(QStringLiteral("://")))
        return text;
    const QUrl url(trimWhiteSpace(text), QUrl::StrictMode);
    if (!url.isValid() || url.host().isEmpty())
        return text;
    QString host = url.host();
    if (host.contains(u':'))
        host = u'[' + host + u']';
    return url.port() == -1 ? host : host + u':' + QString::number(url.port());
}

const QChar fullWidthColon(0xFF1A);

// On Linux a combo box is named by its value (the current item); a list
// that says what it chooses is named by its accessible name, and its value
// stays the current item.
const char namedByItsLabel[] = "quorvikNamedByItsLabel";

// Answers Value with the current item and leaves the other kinds of text, the name among them, to
// QAccessibleWidget, which takes the name from the widget's accessibleName.
class NamedComboBoxAccessible : public QAccessibleWidget
{
public:
    explicit NamedComboBoxAccessible(QComboBox *box) : QAccessibleWidget(box, QAccessible::ComboBox) { }
    QString text(QAccessible::Text kind) const override
    {
        if (kind == QAccessible::Value)
            return box()->currentText();
        return QAccessibleWidget::text(kind);
    }
    // Its one child is the list of items, as the toolkit's own has it.
    int childCount() const override { return 1; }
    QAccessibleInterface *child(int index) const override
    {
        return index == 0 ? QAccessible::queryAccessibleInterface(box()->view()) : nullptr;
    }
    // The inverse of child(): 0 for the view's interface and -1 for anything else, null included.
    int indexOfChild(const QAccessibleInterface *child) const override
    {
        return child && child->object() == box()->view() ? 0 : -1;
    }

private:
    QComboBox *box() const { return static_cast<QComboBox *>(widget()); }
};

// Qt asks this factory about other widgets too. Returning null passes them on to the remaining
// factories, so combo boxes without the property keep the toolkit's interface. The cast relies on
// nameByItsLabel() setting the property on a QComboBox.
QAccessibleInterface *namedComboBoxFactory(const QString &className, QObject *object)
{
    if (className == QLatin1String("QComboBox") && object && object->property(namedByItsLabel).toBool())
        return new NamedComboBoxAccessible(static_cast<QComboBox *>(object));
    return nullptr;
}

// Call this before anything that may make Qt create the box's accessible interface, such as
// setAccessibleName(): Qt caches the interface it has created, and a property set later would not
// replace it.
void nameByItsLabel(QComboBox *box)
{
    // A function-local static runs its initializer once, so the factory is installed with the
    // first box and not again for later ones.
    static const bool installed = [] {
        QAccessible::installFactory(namedComboBoxFactory);
        return true;
    }();
    Q_UNUSED(installed);
    box->setProperty(namedByItsLabel, true);
}

// Why a typed address is refused, in two lines: what is wrong, then an example.
QString addressProblem(const QString &text)
{
    const QString example = QStringLiteral("例如 10.0.0.55 或 10.0.0.55:8080");
    const qsizetype colon = text.lastIndexOf(u':');
    if (colon > 0 && text.count(u':') == 1) {
        bool numeric = false;
        const qlonglong port = text.mid(colon + 1).toLongLong(&numeric);
        if (numeric && (port < 1 || port > 65535))
            return QStringLiteral("端口应在 1 到 65535 之间, 应为主机:端口\n") + example;
    }
    // Several colons without a leading bracket, as in "fe80::1", are taken for a bare IPv6
    // address, where a port could not be told from the last group.
    if (text.count(u':') > 1 && !text.startsWith(u'['))
        return QStringLiteral("IPv6 地址应加方括号, 应为主机:端口\n例如 [fe80::1]:8080");
    return QStringLiteral("应为 主机 或 主机:端口\n") + example;
}

} // namespace

// The steps depend on each other: the save button exists before the address fields whose checks
// enable it, the baseline is read after the fields are filled, and showing and focusing come last.
AccountDialog::AccountDialog(BrevaltAuthPCState &state, QWidget *screen)
    : QWidget(screen)
    , m_state(state)
    , m_panel(new QFrame(this))
{
    setObjectName(QStringLiteral("accountDialogBarrier"));
    setAccessibleName(QStringLiteral("配置账号"));
    setAccessibleDescription(QStringLiteral("点击对话框之外关闭"));
    setGeometry(screen->rect());
    // No layout manages this widget inside the screen, so the geometry set above would go stale;
    // eventFilter() copies the new size whenever the screen is resized.
    screen->installEventFilter(this);

    m_panel->setObjectName(QStringLiteral("accountDialog"));
    m_panel->setAccessibleName(QStringLiteral("配置账号"));
    m_panel->setFrameShape(QFrame::StyledPanel);
    m_panel->setAutoFillBackground(true);
    // The selector names this one frame. A plain QFrame rule would also reach the prompt and the
    // labels inside, since QLabel derives from QFrame.
    m_panel->setStyleSheet(
        QStringLiteral("QFrame#accountDialog { background: palette(window); border-radius: 8px; }"));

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
    m_saveMessage = note(QString(), QStringLiteral("saveMessage"), m_panel);
    markAsError(m_saveMessage);
    m_saveMessage->hide();
    // Qt's own mask character differs by style; every character shows as "•".
    auto *maskStyle = new PasswordMaskStyle;
    // QWidget::setStyle() does not take ownership, so the style is made a child of the field and
    // is deleted with it.
    maskStyle->setParent(m_password);
    m_password->setStyle(maskStyle);
    m_password->setEchoMode(QLineEdit::Password);

    auto *cancelButton = new QPushButton(QStringLiteral("取消"), m_panel);
    cancelButton->setObjectName(QStringLiteral("cancelButton"));
    cancelButton->setFlat(true);
    // Enter on a focused 取消 cancels, as in any dialog.
    cancelButton->setAutoDefault(true);
    auto *saveButton = new QPushButton(QStringLiteral("保存"), m_panel);
    saveButton->setObjectName(QStringLiteral("saveButton"));
    saveButton->setDefault(true);
    saveButton->setAccessibleName(QStringLiteral("保存"));
    m_saveButton = saveButton;
    connect(cancelButton, &QPushButton::clicked, this, &AccountDialog::cancel);
    connect(saveButton, &QPushButton::clicked, this, &AccountDialog::save);

    m_networkToggle = new QToolButton(m_panel);
    m_networkToggle->setObjectName(QStringLiteral("networkToggle"));
    m_networkToggle->setText(QStringLiteral("网络设置"));
    m_networkToggle->setAccessibleName(QStringLiteral("网络设置"));
    m_networkToggle->setCheckable(true);
    m_networkToggle->setAutoRaise(true);
    m_networkToggle->setArrowType(Qt::RightArrow);
    m_networkToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    // Also fills m_gateway, m_probeHost and m_interface, which the tab order below and changed()
    // use. They exist even while the section stays hidden.
    m_networkSection = buildNetworkSection();
    m_networkSection->hide();
    connect(m_networkToggle, &QToolButton::toggled, this, [this](bool open) {
        m_networkToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_networkSection->setVisible(open);
        placePanel();
    });

    // Escape over changed fields asks first, inside the panel.
    m_discardPrompt = new QFrame(m_panel);
    m_discardPrompt->setObjectName(QStringLiteral("discardPrompt"));
    m_discardPrompt->setAccessibleName(QStringLiteral("放弃更改?"));
    auto *promptText = note(QStringLiteral("放弃更改?"), QStringLiteral("discardQuestion"), m_discardPrompt);
    auto *discard = new QPushButton(QStringLiteral("放弃"), m_discardPrompt);
    discard->setObjectName(QStringLiteral("discardButton"));
    // Auto-default lets the focused button take Enter itself. Otherwise the key would go on to
    // keyPressEvent(), which does nothing with Enter while the prompt is visible.
    discard->setAutoDefault(true);
    m_keepEditing = new QPushButton(QStringLiteral("继续编辑"), m_discardPrompt);
    m_keepEditing->setObjectName(QStringLiteral("keepEditingButton"));
    m_keepEditing->setFlat(true);
    m_keepEditing->setAutoDefault(true);
    auto *promptLayout = new QHBoxLayout(m_discardPrompt);
    promptLayout->setContentsMargins(0, 0, 0, 0);
    promptLayout->addWidget(promptText, 1);
    promptLayout->addWidget(m_keepEditing);
    promptLayout->addWidget(discard);
    m_discardPrompt->hide();
    // The same slot as 取消: it closes without asking again.
    connect(discard, &QPushButton::clicked, this, &AccountDialog::cancel);
    connect(m_keepEditing, &QPushButton::clicked, this, [this] { showDiscardPrompt(false); });

    auto *actions = new QHBoxLayout;
    actions->addStretch();
    actions->addWidget(cancelButton);
    actions->addWidget(saveButton);

    // The fields scroll in a window lower than they are (a small screen at
    // twice the size); the title and the buttons stay in view.
    m_body = new QWidget;
    m_body->setObjectName(QStringLiteral("accountDialogBody"));
    auto *body = new QVBoxLayout(m_body);
    body->setContentsMargins(0, 0, 0, 0);
    body->addWidget(usernameLabel);
    body->addWidget(m_username);
    body->addWidget(passwordLabel);
    body->addWidget(m_password);
    body->addWidget(m_saveMessage);
    body->addWidget(m_networkToggle);
    body->addWidget(m_networkSection);
    m_bodyScroll = new QScrollArea(m_panel);
    m_bodyScroll->setObjectName(QStringLiteral("accountDialogScroll"));
    m_bodyScroll->setFrameShape(QFrame::NoFrame);
    // A scroll area accepts focus by default and would be an extra, empty stop for Tab between the
    // fields.
    m_bodyScroll->setFocusPolicy(Qt::NoFocus);
    m_bodyScroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Makes the body follow the width of the viewport, so that long notes wrap inside the panel;
    // with the horizontal bar off, anything wider could not be reached.
    m_bodyScroll->setWidgetResizable(true);
    m_bodyScroll->setWidget(m_body);

    auto *layout = new QVBoxLayout(m_panel);
    layout->addWidget(title);
    layout->addWidget(m_bodyScroll);
    layout->addWidget(m_discardPrompt);
    layout->addLayout(actions);
    placePanel();
    // Read back from the fields, so that changed() compares a field with what that same field held
    // at the start.
    m_shownUsername = m_username->text();
    m_shownPassword = m_password->text();
    new FocusRing(m_panel);

    // Each call puts its second widget directly after its first, so the chain is built from front
    // to back.
    setTabOrder(m_username, m_password);
    setTabOrder(m_password, m_networkToggle);
    setTabOrder(m_networkToggle, m_gateway.edit);
    setTabOrder(m_gateway.edit, m_probeHost.edit);
    setTabOrder(m_probeHost.edit, m_interface);
    setTabOrder(m_interface, cancelButton);
    setTabOrder(cancelButton, saveButton);
    // A child created after its parent is already visible stays hidden until it is shown
    // explicitly; raising it puts it above the screen's other children.
    show();
    raise();
    m_username->setFocus();
}

QWidget *AccountDialog::buildNetworkSection()
{
    auto *section = new QWidget(m_panel);
    section->setObjectName(QStringLiteral("networkSection"));
    section->setAccessibleName(QStringLiteral("网络设置"));
    auto *layout = new QVBoxLayout(section);
    layout->setContentsMargins(0, 0, 0, 0);

    // Each setting draws on three sources: the endpoints in effect give the text shown, the base
    // gives the placeholder of an empty address field, and a command line value makes the field
    // fixed.
    const NetworkSources &sources = m_state.networkSources();
    const Endpoints &inEffect = m_state.endpoints();
    m_gateway =
        addressField(QStringLiteral("网关地址"), QStringLiteral("gateway"), inEffect.gatewayHost,
                     sources.base.gatewayHost, sources.commandLine.gateway.has_value(), layout, section);
    m_probeHost =
        addressField(QStringLiteral("检测地址"), QStringLiteral("probeHost"), inEffect.probeHost,
                     sources.base.probeHost, sources.commandLine.probeHost.has_value(), layout, section);

    auto *interfaceLabel = new QLabel(QStringLiteral("网络接口"), section);
    m_interface = new QComboBox(section);
    m_interface->setObjectName(QStringLiteral("interfaceField"));
    nameByItsLabel(m_interface);
    m_interface->setAccessibleName(QStringLiteral("网络接口"));
    // As narrow as the panel needs, whatever the interfaces' texts.
    m_interface->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_interface->setMinimumContentsLength(8);
    interfaceLabel->setBuddy(m_interface);
    interfaceLabel->setAccessibleName(QStringLiteral("网络接口"));
    fillInterfaces(inEffect.interfaceName);
    m_interfaceFixed = sources.commandLine.interfaceName.has_value();
    layout->addWidget(interfaceLabel);
    layout->addWidget(m_interface);
    // Disabling stops the user from changing the choice; store() checks m_interfaceFixed as well,
    // so the command line's interface is not written to the file.
    if (m_interfaceFixed) {
        m_interface->setEnabled(false);
        layout->addWidget(note(fromCommandLine, QStringLiteral("interfaceNote"), section));
    }
    addKnownNetworks(layout, section);
    // The lambdas keep pointers to the two members, so they are connected once both have been
    // assigned. In addressField() there is only a local copy, whose address would not outlive the
    // call.
    for (AddressField *field : {&m_gateway, &m_probeHost}) {
        // Shifts the texts along: when "10" becomes "10.", previous is "10" and current is "10.".
        // In the textEdited handler below, current equals the new text if this has already run,
        // and previous is then the text before the edit; if not, current still is.
        connect(field->edit, &QLineEdit::textChanged, this,
                [field](const QString &text) { field->previous = std::exchange(field->current, text); });
        // Whichever of the two signals comes first, the text before the edit is known.
        connect(field->edit, &QLineEdit::textEdited, this, [this, field](const QString &text) {
            tidyAddress(*field, field->current == text ? field->previous : field->current);
        });
    }
    return section;
}

// Rows are built once, from the list as it is when the dialog opens; without known networks the
// title is left out too.
void AccountDialog::addKnownNetworks(QLayout *layout, QWidget *section)
{
    const QList<KnownNetwork> known = m_state.campusGuard().knownNetworks();
    if (known.isEmpty())
        return;
    auto *title = new QLabel(QStringLiteral("校园网络"), section);
    title->setObjectName(QStringLiteral("campusNetworksTitle"));
    title->setAccessibleName(QStringLiteral("校园网络"));
    layout->addWidget(title);
    for (const KnownNetwork &network : known) {
        auto *row = new QWidget(section);
        row->setObjectName(QStringLiteral("campusNetwork"));
        row->setAccessibleName(QStringLiteral("校园网络 ") + network.label);
        auto *rowLayout = new QHBoxLayout(row);
        rowLayout->setContentsMargins(0, 0, 0, 0);
        // A Wi-Fi name is anybody's text: never read as markup.
        QLabel *label = note(network.label, QStringLiteral("campusNetworkLabel"), row);
        auto *remove = new QPushButton(QStringLiteral("移除"), row);
        remove->setObjectName(QStringLiteral("removeCampusNetwork"));
        remove->setAccessibleName(QStringLiteral("移除 ") + network.label);
        rowLayout->addWidget(label, 1);
        rowLayout->addWidget(remove);
        layout->addWidget(row);
        // At once, as a network becomes known at once: not part of what 保存 writes.
        connect(remove, &QPushButton::clicked, this, [this, row, key = network.key] {
            m_state.campusGuard().removeKnownNetwork(key);
            row->hide();
            // The button that sent the signal is a child of this row and is still inside its click
            // handling, so the row may not be deleted directly. The key is captured by value
            // because the list it came from ends with addKnownNetworks().
            row->deleteLater();
        });
    }
}

// Builds one address field with its title, message and optional note, and returns the pointers;
// the widgets belong to the parent.
AccountDialog::AddressField AccountDialog::addressField(const QString &label, const QString &name,
                                                        const QString &inEffect, const QString &fallback,
                                                        bool fixed, QLayout *layout, QWidget *parent)
{
    AddressField field;
    field.shown = inEffect;
    field.fixed = fixed;
    auto *title = new QLabel(label, parent);
    // Qualified because the local variable hides the helper function of the same name.
    field.edit = quorvik::field(label, name + QStringLiteral("Field"), inEffect, parent);
    // Shows the value that applies once the field is emptied, in place of the label.
    field.edit->setPlaceholderText(fallback);
    title->setBuddy(field.edit);
    field.message = note(QString(), name + QStringLiteral("Message"), parent);
    markAsError(field.message);
    // Its room is kept while it is hidden, so that the fields never move.
    QSizePolicy keepRoom = field.message->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    field.message->setSizePolicy(keepRoom);
    // This text serves only to measure: an empty input yields the general two-line message, whose
    // height is fixed as the room for later ones. It is cleared again before anyone sees it.
    field.message->setText(addressProblem(QString()));
    field.message->setFixedHeight(field.message->sizeHint().height());
    field.message->clear();
    field.message->hide();
    layout->addWidget(title);
    layout->addWidget(field.edit);
    layout->addWidget(field.message);
    if (fixed) {
        // Read-only rather than disabled, so that the value can still be selected and copied.
        field.edit->setReadOnly(true);
        showAsReadOnly(field.edit);
        layout->addWidget(note(fromCommandLine, name + QStringLiteral("Note"), parent));
    }
    // The initial text was given to the constructor of the edit, before any handler was connected,
    // so current has to be set by hand for the first edit to find the text before it.
    field.current = inEffect;
    // checkAddresses() reads both address fields, and the second does not exist while the first is
    // being built. That holds because nothing changes the text before both are in place.
    connect(field.edit, &QLineEdit::textChanged, this, &AccountDialog::checkAddresses);
    return field;
}

// The visible text of an item is for reading only; the item data holds the bare interface name,
// empty for 自动, and it is what changed() and store() compare.
void AccountDialog::fillInterfaces(const QString &inEffect)
{
    m_shownInterface = inEffect;
    m_interface->addItem(automatic, QString());
    // An empty name means 自动, which is already in the list, so no "未找到" entry is added for it.
    bool found = inEffect.isEmpty();
    for (const QNetworkInterface &interface : QNetworkInterface::allInterfaces()) {
        m_interface->addItem(interfaceText(interface), interface.name());
        found = found || interface.name() == inEffect;
    }
    // Kept as chosen: it may come back (a dongle, a VPN that is not up yet).
    if (!found)
        m_interface->addItem(inEffect + QStringLiteral(" (未找到)"), inEffect);
    // There is a match in each case: 自动, a listed interface or the entry just added. An absent
    // "tun0" is thus selected as itself, and an untouched dialog does not count as changed.
    m_interface->setCurrentIndex(m_interface->findData(inEffect));
}

// Trims before checking, as store() does before writing, so that a value is judged in the form in
// which it would be stored.
bool AccountDialog::addressesValid() const
{
    for (auto [field, setting] :
         {std::pair{&m_gateway, Setting::Gateway}, std::pair{&m_probeHost, Setting::ProbeHost}}) {
        if (!settingAccepts(setting, trimWhiteSpace(field->edit->text())))
            return false;
    }
    return true;
}

// Runs on a change in either field and rates both. The message also becomes the accessible
// description of the edit, and is emptied there once the text is valid.
void AccountDialog::checkAddresses()
{
    for (auto [field, setting] :
         {std::pair{&m_gateway, Setting::Gateway}, std::pair{&m_probeHost, Setting::ProbeHost}}) {
        const QString text = trimWhiteSpace(field->edit->text());
        const bool valid = settingAccepts(setting, text);
        const QString message = valid ? QString() : addressProblem(text);
        field->message->setText(message);
        field->message->setAccessibleName(message);
        field->message->setVisible(!valid);
        field->edit->setAccessibleDescription(message);
    }
    m_saveButton->setEnabled(addressesValid());
    placePanel();
}

void AccountDialog::tidyAddress(AddressField &field, const QString &before)
{
    QString text = field.edit->text();
    // Done on every edit, single keys included. One character replaces one, so the length
    // comparison below is not affected.
    text.replace(fullWidthColon, u':');
    // A URL typed key by key stays as typed until it is whole; one that
    // came in a single edit (a paste, a drop) is the address it names.
    if (text.size() - before.size() > 1)
        text = addressOfUrl(text);
    if (text != field.edit->text()) {
        const int fromEnd = int(field.edit->text().size()) - field.edit->cursorPosition();
        // Emits textChanged but not textEdited: the checks and the remembered texts are updated,
        // while this method is not entered again.
        field.edit->setText(text);
        field.edit->setCursorPosition(qMax(0, int(text.size()) - fromEnd));
    }
}

// Compares the texts untrimmed, so an added space counts as a change here even though store()
// would trim it away.
bool AccountDialog::changed() const
{
    if (m_username->text() != m_shownUsername || m_password->text() != m_shownPassword)
        return true;
    for (const AddressField *field : {&m_gateway, &m_probeHost}) {
        if (field->edit->text() != field->shown)
            return true;
    }
    return m_interface->currentData().toString() != m_shownInterface;
}

void AccountDialog::escape()
{
    // With the question already open, Escape answers it with 继续编辑: the prompt goes away and the
    // dialog stays.
    if (m_discardPrompt->isVisible())
        showDiscardPrompt(false);
    else if (changed())
        showDiscardPrompt(true);
    else
        cancel();
}

void AccountDialog::showDiscardPrompt(bool shown)
{
    m_discardPrompt->setVisible(shown);
    placePanel();
    // The focus goes to the harmless answer, so that an Enter pressed by reflex keeps the edits.
    if (shown)
        m_keepEditing->setFocus();
}

// Drops the typed values without asking. The question belongs to escape(); 取消 and a click on the
// background come here directly.
void AccountDialog::cancel()
{
    dismiss();
}

void AccountDialog::save()
{
    // Checked here as well as through the button, since save() is public and can be called without
    // it.
    if (!addressesValid())
        return;
    // prefs() is null as long as the account settings are not open. The task of the other branch
    // is not kept: a QCoro coroutine starts at once and runs on without its Task object.
    if (m_state.prefs())
        store();
    else
        openAndStore();
}

QCoro::Task<void> AccountDialog::openAndStore()
{
    // The dialog can be closed and deleted while the reopening is awaited. After the await no
    // member may be touched until this pointer has been checked.
    QPointer self(this);
    m_saveButton->setEnabled(false);
    const bool opened = co_await m_state.reopenAccount();
    if (!self)
        co_return;
    // Worked out anew rather than simply enabled, since the addresses may have been edited during
    // the wait.
    m_saveButton->setEnabled(addressesValid());
    if (opened) {
        m_saveMessage->hide();
        store();
        co_return;
    }
    // Nothing is stored or changed, and the typed values stay; the password
    // is never kept anywhere else instead.
    const BrevaltAuthPCState::OpenFailure failure = m_state.openFailure().value_or(
        BrevaltAuthPCState::OpenFailure{QStringLiteral("账号设置尚未打开"), {}});
    console::writeLine(QStringLiteral("保存账号失败: ") + failure.description);
    // A credential failure is explained with its own words and remedy; any other is shown with its
    // plain description. Both end by saying that the password is not saved elsewhere.
    const QString message = failure.credential ? QStringLiteral("无法保存密码: ")
            + credentialFailureWords(*failure.credential) + QStringLiteral("。")
            + credentialRemedy(*failure.credential) + QStringLiteral("密码不会保存到别处。")
                                               : QStringLiteral("无法打开账号设置: ") + failure.description
            + QStringLiteral("。密码不会保存到别处。");
    m_saveMessage->setText(message);
    m_saveMessage->setAccessibleName(message);
    m_saveMessage->show();
    placePanel();
}

// Requires prefs() to be non-null: save() tests it, and openAndStore() comes here only after a
// successful reopening.
void AccountDialog::store()
{
    const QString username = trimWhiteSpace(m_username->text());
    const QString password = trimWhiteSpace(m_password->text());
    AccountSettings *prefs = m_state.prefs();
    // Only what was changed here is stored: an untouched field keeps what
    // the file holds, and an emptied one goes back to the built-in value.
    // An empty value removes the key, also one whose value was skipped as
    // malformed (read as none, it would stay in the file).
    const NetworkSettings before = prefs->readNetwork();
    NetworkSettings stored = before;
    for (auto [field, value] :
         {std::pair{&m_gateway, &stored.gateway}, std::pair{&m_probeHost, &stored.probeHost}}) {
        const QString text = trimWhiteSpace(field->edit->text());
        if (!field->fixed && text != field->shown)
            *value = text;
    }
    const QString chosen = m_interface->currentData().toString();
    if (!m_interfaceFixed && chosen != m_shownInterface)
        stored.interfaceName = chosen;
    if (stored != before) {
        prefs->writeNetwork(stored);
        // Read again after writing, so that the state receives what the settings now yield and not
        // the text as typed.
        m_state.setNetworkSettings(prefs->readNetwork());
    }
    // Unlike the network values, the account is written on each save, changed or not.
    prefs->writeAccount(username, password);
    m_state.setAccountFields(username, password);
    // Deletion is only scheduled in there, so m_state can still be used on the next line. The
    // start comes last, when the state already has the new network and account values.
    dismiss();
    m_state.startAsked();
}

void AccountDialog::dismiss()
{
    hide();
    // Must come before setParent(nullptr), after which parentWidget() is null and the screen could
    // no longer be reached.
    parentWidget()->removeEventFilter(this);
    setParent(nullptr); // gone from the screen at once, deleted once its handlers have returned
    Q_EMIT closed();
    deleteLater();
}

// Sizes the panel in two passes: first with the fields at full height, then, if that is too high
// for the window, with the scroll area cut by the excess. Call it after anything that changes the
// contents or the window.
void AccountDialog::placePanel()
{
    // 320 px wide, narrower in a narrow window, so that it is never clipped.
    constexpr int preferredWidth = 320;
    constexpr int sideMargin = 16;
    // A window 300 px wide gives 300 - 32 = 268; the lower bound of 0 covers windows narrower than
    // the two margins.
    m_panel->setFixedWidth(qMax(0, qMin(preferredWidth, width() - 2 * sideMargin)));
    // The fields as high as they need at this width, less where the window is lower.
    const QMargins margins = m_panel->layout()->contentsMargins();
    const int bodyWidth = m_panel->width() - margins.left() - margins.right();
    // Wrapped labels get higher as they get narrower, so the height is asked for at the actual
    // inner width where the layout supports that.
    const int needed =
        m_body->hasHeightForWidth() ? m_body->heightForWidth(bodyWidth) : m_body->sizeHint().height();
    m_bodyScroll->setFixedHeight(needed);
    m_panel->adjustSize();
    // With a window 400 px high the limit is 368. A panel of 450 is 82 too high, so fields that
    // need 300 are cut to 218 and scroll.
    const int excess = m_panel->height() - (height() - 2 * sideMargin);
    if (excess > 0) {
        m_bodyScroll->setFixedHeight(qMax(0, needed - excess));
        m_panel->adjustSize();
    }
    // Taller than the window (the network settings open in a low one): its top stays in view.
    m_panel->move((width() - m_panel->width()) / 2, qMax(0, (height() - m_panel->height()) / 2));
}

void AccountDialog::paintEvent(QPaintEvent *)
{
    QPainter painter(this);
    // Black at 138 of 255, a little over half opaque, so the screen stays visible underneath.
    painter.fillRect(rect(), QColor(0, 0, 0, 138));
}

void AccountDialog::mousePressEvent(QMouseEvent *event)
{
    // Presses that the panel and its labels ignore are passed up to this widget as well, so the
    // position has to be tested; without that, a click between two fields would close the dialog.
    if (!m_panel->geometry().contains(event->position().toPoint()))
        cancel();
}

void AccountDialog::keyPressEvent(QKeyEvent *event)
{
    // Keys arrive here when the focused child has not handled them. Enter does not save while the
    // discard question is open, so that it cannot be taken for an answer.
    if (event->key() == Qt::Key_Escape) {
        escape();
    } else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
               && !m_discardPrompt->isVisible()) {
        // From a field, or any control that does not take Enter itself.
        if (m_saveButton->isEnabled())
            save();
    } else
        QWidget::keyPressEvent(event);
}

bool AccountDialog::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == parentWidget() && event->type() == QEvent::Resize) {
        // The new size has to be set first, because placePanel() measures against this widget's
        // own width and height. The event is not consumed, so the screen still handles its resize.
        setGeometry(parentWidget()->rect());
        placePanel();
    }
    return QWidget::eventFilter(watched, event);
}

} // namespace quorvik
