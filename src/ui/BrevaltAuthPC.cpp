/*
 * Builds the home screen and keeps it in step with the state object it creates. The constructor
 * makes the widgets, lays them out, connects the signals, draws once and only then starts the
 * state. From then on a redraw request from the state leads to redraw(), a new status goes into
 * the log, and a change of the log updates the failure line. Clicks go straight to the state, or
 * to the dialog, update check and log view opened here. An open account dialog, held in m_dialog,
 * greys the actions until it closes.
 */
#include "ui/BrevaltAuthPC.h"

#include "core/BrevaltAuthPCState.h"
#include "core/CheckLog.h"
#include "portal/CheckerShare.h"
#include "ui/AccountDialog.h"
#include "ui/BottomMessages.h"
#include "ui/BusyMark.h"
#include "ui/CountersView.h"
#include "ui/ElidedLabel.h"
#include "ui/FocusRing.h"
#include "ui/LabelText.h"
#include "ui/LogView.h"
#include "update/UpdateCheck.h"

#include <quorvik/BuildConstants.h>

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QScrollBar>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

namespace quorvik {

namespace {

// Dresses the label passed in, or makes a new one under parent when none is given. That lets the
// eliding account line share the look of the plain labels; parent is not used for a label that
// already exists.
QLabel *label(const QString &objectName, int pixelSize, QWidget *parent, QLabel *label = nullptr)
{
    if (!label)
        label = new QLabel(parent);
    label->setObjectName(objectName);
    // Values such as the username are shown as typed, never read as markup.
    label->setTextFormat(Qt::PlainText);
    // font() gives the font read-only, so a copy is changed and set back.
    QFont font = label->font();
    font.setPixelSize(pixelSize);
    label->setFont(font);
    label->setAlignment(Qt::AlignCenter);
    return label;
}

// The accessible name is fixed to the text given here. A later setText would not change it, so
// both have to be set together.
QPushButton *raisedButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QPushButton(text, parent);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    return button;
}

// Scrolls up and down only: the window stays as wide as the screen needs.
class VerticalScroll : public QScrollArea
{
public:
    explicit VerticalScroll(QWidget *parent) : QScrollArea(parent)
    {
        setFrameShape(QFrame::NoFrame);
        // The scroll area itself is no stop for the keyboard; focus goes to the controls inside
        // it.
        setFocusPolicy(Qt::NoFocus);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        // The content follows the width of the viewport, so its stretches and centring work on the
        // width of the window.
        setWidgetResizable(true);
    }
    // With no horizontal bar, anything narrower than the content would be cut off, so the
    // content's minimum width becomes that of the scroll area, plus the vertical bar while it
    // shows: 300 with a bar of 14 gives 314. The height stays the small one of QScrollArea, which
    // is what lets the window be lower than the content.
    QSize minimumSizeHint() const override
    {
        QSize size = QScrollArea::minimumSizeHint();
        if (widget()) {
            const int bar = verticalScrollBar()->isVisible() ? verticalScrollBar()->sizeHint().width() : 0;
            size.setWidth(widget()->minimumSizeHint().width() + bar);
        }
        return size;
    }

protected:
    // QScrollArea installs itself as event filter on its widget, so layout requests of the content
    // pass here. updateGeometry() makes the outer layout ask minimumSizeHint() again; without it a
    // content that grew wider would keep the old minimum. The base class still gets the event, as
    // it needs it for its own scrolling.
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        if (watched == widget() && event->type() == QEvent::LayoutRequest)
            updateGeometry();
        return QScrollArea::eventFilter(watched, event);
    }
};

// A small button beside a line.
QToolButton *sideButton(const QString &text, const QString &objectName, QWidget *parent)
{
    auto *button = new QToolButton(parent);
    button->setText(text);
    button->setObjectName(objectName);
    button->setAccessibleName(text);
    return button;
}

} // namespace

// The state is made before any widget because the counters view and the connections below use it.
// Everything created here has a QObject parent, so the destructor deletes nothing by hand.
BrevaltAuthPC::BrevaltAuthPC(NetworkSources network, AccountSettingsProvider &accounts,
                             std::chrono::milliseconds period, QWidget *parent)
    : QWidget(parent)
    , m_state(new BrevaltAuthPCState(std::move(network), accounts, period, this))
    , m_content(new QWidget(this))
{
    setObjectName(QStringLiteral("homeScreen"));
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    // In a window lower than the screen needs (a small screen at twice the
    // size) it scrolls instead of holding the window taller.
    auto *scroll = new VerticalScroll(this);
    scroll->setObjectName(QStringLiteral("homeScroll"));
    // The scroll area takes over m_content and becomes its owner in place of this widget.
    scroll->setWidget(m_content);
    outer->addWidget(scroll);

    auto *titleBar = new QLabel(QStringLiteral("Quorvik PC ") + QString::fromUtf8(build::version), m_content);
    titleBar->setObjectName(QStringLiteral("titleBar"));
    titleBar->setTextFormat(Qt::PlainText);
    titleBar->setAccessibleName(titleBar->text());
    titleBar->setMargin(16);
    QFont titleFont = titleBar->font();
    titleFont.setPixelSize(20);
    titleBar->setFont(titleFont);
    // A child widget does not paint its background role unless it is told to fill its background.
    titleBar->setAutoFillBackground(true);
    titleBar->setBackgroundRole(QPalette::Highlight);
    titleBar->setForegroundRole(QPalette::HighlightedText);

    // A long username is cut short here, whole in the tooltip.
    m_accountLine = new ElidedLabel(m_content);
    label(QStringLiteral("accountLine"), 14, m_content, m_accountLine);
    m_accountLine->setContentsMargins(12, 0, 12, 0);
    m_configure = raisedButton(QStringLiteral("配置"), QStringLiteral("configureButton"), m_content);
    m_start = raisedButton(QStringLiteral("开始任务"), QStringLiteral("startButton"), m_content);
    m_checkUpdate = raisedButton(QStringLiteral("检查更新"), QStringLiteral("checkUpdateButton"), m_content);
    // Small, in the margin beside 检查更新, so that the row keeps its proportions.
    m_showLog = sideButton(QStringLiteral("日志"), QStringLiteral("logButton"), m_content);
    m_status = label(QStringLiteral("statusLine"), 16, m_content);
    QFont statusFont = m_status->font();
    statusFont.setBold(true);
    m_status->setFont(statusFont);
    m_busy = new BusyMark(m_content);
    m_busy->setObjectName(QStringLiteral("checkingMark"));
    m_busy->setAccessibleName(QStringLiteral("正在检查"));
    m_busy->setToolTip(QStringLiteral("正在检查"));
    // The hidden mark keeps its place in the row, so the status text does not jump when it comes
    // and goes.
    QSizePolicy keepRoom = m_busy->sizePolicy();
    keepRoom.setRetainSizeWhenHidden(true);
    m_busy->setSizePolicy(keepRoom);
    // Hidden explicitly, since redraw() decides by isHidden(), which is false for a child that was
    // merely not shown yet.
    m_busy->hide();
    // A check on a quick network is over before the mark would be seen: it
    // shows only once the check has waited a moment, so a quick check
    // neither paints it nor lays the status row out again.
    m_busyDelay = new QTimer(this);
    m_busyDelay->setSingleShot(true);
    m_busyDelay->setInterval(busyMarkDelay);
    // The state is asked again at the timeout, because the timer is stopped only by a redraw that
    // finds the check over.
    connect(m_busyDelay, &QTimer::timeout, this, [this] {
        if (m_state->isChecking())
            m_busy->show();
    });
    m_pausedRow = new QWidget(m_content);
    m_pausedRow->setObjectName(QStringLiteral("pausedRow"));
    auto *paused = label(QStringLiteral("pausedLine"), 12, m_pausedRow);
    setLabelText(paused, QStringLiteral("已暂停"));
    auto *resume = sideButton(QStringLiteral("继续检查"), QStringLiteral("resumeButton"), m_pausedRow);
    auto *pausedLayout = new QHBoxLayout(m_pausedRow);
    pausedLayout->setContentsMargins(0, 0, 0, 0);
    pausedLayout->addStretch(1);
    pausedLayout->addWidget(paused);
    pausedLayout->addWidget(resume);
    pausedLayout->addStretch(1);
    m_pausedRow->hide();
    connect(resume, &QToolButton::clicked, m_state, &BrevaltAuthPCState::resume);
    m_checker = label(QStringLiteral("checkerLine"), 12, m_content);
    setLabelText(m_checker, CheckerShare::checkedElsewhereText);
    m_checker->setStyleSheet(QStringLiteral("color: grey;"));
    m_checker->hide();
    auto *counters = new CountersView(m_state->counters(), m_content);
    m_accountProblem = label(QStringLiteral("accountProblem"), 12, m_content);
    m_accountProblem->setStyleSheet(QStringLiteral("color: #FF9800;"));
    m_accountProblem->setWordWrap(true);
    m_accountProblem->hide();
    m_lastFailure = label(QStringLiteral("lastFailure"), 12, m_content);
    m_lastFailure->setStyleSheet(QStringLiteral("color: grey;"));
    m_lastFailure->setWordWrap(true);
    m_lastFailure->hide();
    // One check now, which also ends a wait after refused logins.
    m_checkNow = sideButton(QStringLiteral("立即检查"), QStringLiteral("checkNowButton"), m_content);
    // The log gets the clock function itself, not a time read once here.
    m_log = new CheckLog(&QDateTime::currentDateTime, this);

    auto *credit = label(QStringLiteral("authorsCredit"), 12, m_content);
    credit->setText(QStringLiteral("由 Quorvik 开发者制作"));
    auto *toolkit = label(QStringLiteral("toolkitCredit"), 12, m_content);
    toolkit->setText(QStringLiteral("界面基于 Qt 构建"));
    for (QLabel *footer : {credit, toolkit}) {
        footer->setStyleSheet(QStringLiteral("color: grey;"));
        footer->setAccessibleName(footer->text());
    }

    auto *layout = new QVBoxLayout(m_content);
    layout->setContentsMargins(0, 0, 0, 12);
    layout->setSpacing(12);
    layout->addWidget(titleBar);
    layout->addWidget(m_accountLine);
    for (QPushButton *button : {m_configure, m_start, m_checkUpdate}) {
        // Centred in its row; fitButtons caps it at 0.6 times the width.
        button->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
        auto *row = new QHBoxLayout;
        // Without spacing the stretches 1, 3 and 1 divide the whole row: at a width of 400 they
        // give 80, 240 and 80, and 240 is also the cap of 0.6 times the width.
        row->setSpacing(0);
        row->addStretch(1);
        row->addWidget(button, 3);
        // The log button sits inside the right margin of this row, which keeps its stretch of 1
        // like the margins of the other two rows.
        if (button == m_checkUpdate) {
            auto *side = new QHBoxLayout;
            side->setContentsMargins(6, 0, 0, 0);
            side->addWidget(m_showLog);
            side->addStretch(1);
            row->addLayout(side, 1);
        } else {
            row->addStretch(1);
        }
        layout->addLayout(row);
    }
    // The mark has a twin of its size on the other side: the status stays centred.
    auto *statusRow = new QHBoxLayout;
    statusRow->addStretch(1);
    statusRow->addSpacing(m_busy->width() + statusRow->spacing());
    statusRow->addWidget(m_status);
    statusRow->addWidget(m_busy, 0, Qt::AlignVCenter);
    statusRow->addStretch(1);
    layout->addLayout(statusRow);
    layout->addWidget(m_pausedRow);
    layout->addWidget(m_checker);
    layout->addWidget(counters, 0, Qt::AlignHCenter);
    auto *problemRow = new QHBoxLayout;
    problemRow->setContentsMargins(12, 0, 12, 0);
    problemRow->addWidget(m_accountProblem);
    layout->addLayout(problemRow);
    auto *failureRow = new QHBoxLayout;
    failureRow->setContentsMargins(12, 0, 12, 0);
    failureRow->addWidget(m_lastFailure, 1);
    failureRow->addWidget(m_checkNow, 0, Qt::AlignVCenter);
    layout->addLayout(failureRow);
    // Takes up the spare height, so the credits stay at the bottom.
    layout->addStretch(1);
    layout->addWidget(credit);
    layout->addWidget(toolkit);

    m_messages = new BottomMessages(this);
    new FocusRing(m_content);

    connect(m_configure, &QPushButton::clicked, this, &BrevaltAuthPC::_showConfigDialog);
    connect(m_start, &QPushButton::clicked, m_state, &BrevaltAuthPCState::startAsked);
    connect(m_checkUpdate, &QPushButton::clicked, this, &BrevaltAuthPC::_fetchAndCompareVersion);
    connect(m_showLog, &QToolButton::clicked, this, &BrevaltAuthPC::showLog);
    connect(m_checkNow, &QToolButton::clicked, m_state, &BrevaltAuthPCState::checkNowAsked);
    // These connections have to stand before initState() below, or whatever the state emits while
    // starting would be missed.
    connect(m_state, &BrevaltAuthPCState::redrawRequested, this, &BrevaltAuthPC::redraw);
    connect(m_state, &BrevaltAuthPCState::statusChanged, m_log, &CheckLog::add);
    connect(m_state, &BrevaltAuthPCState::accountNotice, m_messages, &BottomMessages::post);
    connect(m_log, &CheckLog::changed, this, &BrevaltAuthPC::showLastFailure);

    // A first draw from the state as constructed, so that no label is left without its text until
    // the first signal.
    redraw();
    fitButtons();
    m_state->initState();
}

// Qt deletes the children in the base class destructor, after this body. The state is therefore
// unmounted while it and the widgets that its signals reach still exist.
BrevaltAuthPC::~BrevaltAuthPC()
{
    m_state->unmount();
}

void BrevaltAuthPC::redraw()
{
    // Every tick redraws: only what changed is touched, since a new style
    // sheet restyles the label and a new text lays the screen out again.
    const bool configured = m_state->isConfigured();
    setLabelText(m_accountLine,
                 configured ? QStringLiteral("当前账号: ") + m_state->username()
                            : QStringLiteral("请先配置账号"));
    if (m_accountLine->toolTip() != m_accountLine->text())
        m_accountLine->setToolTip(m_accountLine->text());
    const QString accountStyle = configured ? QString() : QStringLiteral("color: #FF9800;");
    if (m_accountLine->styleSheet() != accountStyle)
        m_accountLine->setStyleSheet(accountStyle);
    enableButtons();
    setLabelText(m_status, QStringLiteral("运行状态: ") + m_state->statusText());
    // The text is set before the line is made visible further down, so it does not appear with an
    // old text. While the line is hidden its last text simply stays.
    if (m_state->isCheckedElsewhere())
        setLabelText(m_checker, m_state->checkedElsewhereLine());
    // No check: the delay is cancelled and the mark hidden. A check with neither mark nor delay
    // running: the delay starts. The test of isActive() keeps further redraws from starting it
    // over: with redraws at 0 and 200 ms the mark still comes at 300 ms, not at 500.
    if (!m_state->isChecking()) {
        m_busyDelay->stop();
        if (!m_busy->isHidden())
            m_busy->hide();
    } else if (m_busy->isHidden() && !m_busyDelay->isActive()) {
        m_busyDelay->start();
    }
    // Equal values mean that the row is in the wrong state, as one says hidden and the other says
    // wanted. isHidden() tells the row's own setting; isVisible() would also be false whenever the
    // window is not on screen.
    if (m_pausedRow->isHidden() == m_state->isPaused())
        m_pausedRow->setVisible(m_state->isPaused());
    if (m_checker->isHidden() == m_state->isCheckedElsewhere())
        m_checker->setVisible(m_state->isCheckedElsewhere());
    const std::optional<QString> problem = m_state->accountProblem();
    if (problem)
        setLabelText(m_accountProblem, *problem);
    if (m_accountProblem->isHidden() == problem.has_value())
        m_accountProblem->setVisible(problem.has_value());
}

// A failure takes precedence over a warning. With neither, the line is hidden and its text
// emptied.
void BrevaltAuthPC::showLastFailure()
{
    const std::optional<CheckLog::Failure> &failure = m_log->lastFailure();
    // A warning comes only with a check that went well: there is no failure to show then.
    m_lastFailure->setVisible(failure.has_value() || !m_log->warning().isEmpty());
    if (!failure) {
        setLabelText(m_lastFailure, m_log->warning());
        return;
    }
    // The two values are filled in by one arg() call, so a reason that itself contains %1 or %2 is
    // shown unchanged.
    setLabelText(m_lastFailure,
                 QStringLiteral("上次失败 %1: %2")
                     .arg(failure->at.toString(QStringLiteral("HH:mm:ss")), failure->reason));
}

// Runs on every redraw and whenever the dialog opens or closes, so each condition is worked out
// afresh from m_dialog and the state.
void BrevaltAuthPC::enableButtons()
{
    // Under the open dialog the actions wait; the status and counters stay live.
    const bool idle = !m_dialog;
    m_configure->setEnabled(idle);
    m_start->setEnabled(idle && m_state->isConfigured());
    // A check that cannot succeed is not offered: the build has no update server.
    const bool updateServer = m_state->endpoints().hasUpdateServer();
    m_checkUpdate->setEnabled(idle && updateServer);
    const QString updateTip = updateServer ? QString() : noUpdateServerText;
    // Tooltip and description are set together only here, so comparing the tooltip is enough for
    // both.
    if (m_checkUpdate->toolTip() != updateTip) {
        m_checkUpdate->setToolTip(updateTip);
        m_checkUpdate->setAccessibleDescription(updateTip);
    }
    m_showLog->setEnabled(idle);
    // A check on demand is offered only while the task runs.
    m_checkNow->setEnabled(idle && m_state->isRunning());
}

// Called at the end of construction and after each resize. The fraction is dropped: a width of 333
// gives 199.
void BrevaltAuthPC::fitButtons()
{
    // The buttons follow the window's width; they must not hold it wider.
    const int buttonWidth = int(width() * 0.6);
    for (QPushButton *button : {m_configure, m_start, m_checkUpdate}) {
        button->setMaximumWidth(buttonWidth);
    }
}

void BrevaltAuthPC::resizeEvent(QResizeEvent *event)
{
    QWidget::resizeEvent(event);
    fitButtons();
}

bool BrevaltAuthPC::isDialogOpen() const
{
    return m_dialog != nullptr;
}

// At most one dialog at a time: a second call while one is open changes nothing and emits nothing.
void BrevaltAuthPC::_showConfigDialog()
{
    if (m_dialog)
        return;
    m_dialog = new AccountDialog(*m_state, this);
    // The buttons are updated before the signal, so its receivers find the screen already in its
    // new condition.
    enableButtons();
    connect(m_dialog, &AccountDialog::closed, this, [this] {
        // Cleared first, because enableButtons() and isDialogOpen() both read this pointer.
        m_dialog = nullptr;
        enableButtons();
        Q_EMIT dialogOpenChanged();
    });
    Q_EMIT dialogOpenChanged();
}

// Starts the check and returns at its first wait; the dropped task runs on. The screen and
// endpoints are parameters, not captures, because the coroutine keeps copies of its parameters
// while the lambda object is gone after this statement. The QPointer turns null if the screen is
// destroyed during the wait, and the message is then dropped.
void BrevaltAuthPC::_fetchAndCompareVersion()
{
    [](QPointer<BrevaltAuthPC> screen, Endpoints endpoints) -> QCoro::Task<void> {
        const std::optional<QString> message =
            co_await fetchAndCompareVersion(std::move(endpoints), QString::fromUtf8(build::version));
        if (message && screen)
            screen->m_messages->post(*message);
    }(this, m_state->endpoints());
}

QString BrevaltAuthPC::diagnostics() const
{
    return diagnosticReport(QString::fromUtf8(build::version), *m_state, *m_log);
}

// Closing the view deletes it, which empties the QPointer, so the next call builds a new one. An
// open view is reused, and show() alone would not bring it to the front.
void BrevaltAuthPC::showLog()
{
    if (!m_logView) {
        m_logView = new LogView(
            *m_log, [this] { return diagnostics(); }, this);
        m_logView->setAttribute(Qt::WA_DeleteOnClose);
    }
    m_logView->show();
    m_logView->raise();
    m_logView->activateWindow();
}

} // namespace quorvik
