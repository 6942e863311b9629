#include "ui/DesktopNotifier.h"

#include "account/SettingsTable.h"
#include "base/Console.h"
#include "base/Error.h"
#include "core/BrevaltAuthPCState.h"
#include "dbus/NotificationsProxy.h"

#include <QDBusConnection>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QVariantMap>

#include <QCoroTask>

namespace quorvik {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString loginHereAction = QStringLiteral("login-here");
const QString configureAction = QStringLiteral("configure-account");
// The key of a click on the notice itself.
const QString defaultAction = QStringLiteral("default");

QCoro::Task<> persist(std::shared_ptr<PreferenceStore> store)
{
    try {
        co_await store->persist();
    } catch (const Error &error) {
        console::writeLine(QStringLiteral("保存配置失败: ") + error.description());
    }
}

// done gets the reply of a call to the notification service; an error (no
// service: nothing to tell anyone) goes to failed.
template<typename Reply, typename Done, typename Failed = void (*)()>
void whenAnswered(
    const QDBusPendingReply<Reply> &call, QObject *context, Done done, Failed failed = [] {})
{
    auto *watcher = new QDBusPendingCallWatcher(call, context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context,
                     [watcher, done = std::move(done), failed = std::move(failed)] {
                         watcher->deleteLater();
                         const QDBusPendingReply<Reply> reply = *watcher;
                         if (reply.isError())
                             failed();
                         else
                             done(reply.value());
                     });
}

} // namespace

DesktopNotifier::DesktopNotifier(std::shared_ptr<PreferenceStore> preferences, QString iconName,
                                 QObject *parent)
    : QObject(parent)
    , m_preferences(std::move(preferences))
    , m_iconName(std::move(iconName))
    , m_enabled(readSwitch(*m_preferences, Setting::Notifications))
    , m_service(new NotificationsProxy(service, path, QDBusConnection::sessionBus(), this))
{
    // What the server reads is asked once and kept until another server
    // takes the name (a desktop's daemon restarted or replaced).
    auto *owner = new QDBusServiceWatcher(service, m_service->connection(),
                                          QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(owner, &QDBusServiceWatcher::serviceOwnerChanged, this, [this] { m_readsMarkup.reset(); });
    connect(m_service, &NotificationsProxy::ActionInvoked, this, [this](uint id, const QString &action) {
        if (id == 0)
            return;
        if (id == m_withheldId && action == loginHereAction)
            Q_EMIT loginHereChosen();
        else if (id == m_noAccountId && (action == configureAction || action == defaultAction))
            Q_EMIT configureChosen();
    });
}

void DesktopNotifier::follow(BrevaltAuthPCState &state)
{
    connect(&state, &BrevaltAuthPCState::statusChanged, this, &DesktopNotifier::tell);
    connect(&state, &BrevaltAuthPCState::loginWithheld, this, &DesktopNotifier::tellWithheld);
    connect(this, &DesktopNotifier::loginHereChosen, &state, &BrevaltAuthPCState::loginOnThisNetwork);
}

void DesktopNotifier::tellWithheld(const QString &label, bool sameNameAsKnown)
{
    if (!m_enabled)
        return;
    QString body = QStringLiteral("不是已知的校园网络: ") + label;
    if (sameNameAsKnown)
        body += QStringLiteral(" (与已知网络同名)");
    tellOwn(&DesktopNotifier::m_withheldId, {QStringLiteral("未发送密码"), body},
            {loginHereAction, QStringLiteral("在此网络登录")});
}

void DesktopNotifier::tellHiddenInTray()
{
    tellOwn(&DesktopNotifier::m_hiddenId,
            {QStringLiteral("Quorvik"),
             QStringLiteral("Quorvik 在托盘中继续检查网络; 退出请用托盘菜单中的“退出”。")},
            {});
}

void DesktopNotifier::tellNoAccount()
{
    const QString label = QStringLiteral("配置账号");
    tellOwn(&DesktopNotifier::m_noAccountId,
            {QStringLiteral("请先配置账号"), QStringLiteral("配置账号后 Quorvik 开始检查网络。")},
            {defaultAction, label, configureAction, label});
}

void DesktopNotifier::setEnabled(bool enabled)
{
    m_enabled = enabled;
    writeSwitch(*m_preferences, Setting::Notifications, enabled);
    persist(m_preferences);
}

void DesktopNotifier::tell(const RunStatus &status)
{
    if (m_noAccountId != 0 && status.state != RunState::NotConfigured
        && status.state != RunState::AccountIncomplete && status.state != RunState::Ready) {
        // A tick checked with an account: the missing one's notice is past.
        m_service->CloseNotification(m_noAccountId);
        m_noAccountId = 0;
    }
    show(m_changes.after(status));
}

QString DesktopNotifier::escapedForMarkup(const QString &text)
{
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        if (c == u'&')
            escaped += QStringLiteral("&amp;");
        else if (c == u'<')
            escaped += QStringLiteral("&lt;");
        else if (c == u'>')
            escaped += QStringLiteral("&gt;");
        else
            escaped += c;
    }
    return escaped;
}

void DesktopNotifier::show(const std::optional<Notice> &notice)
{
    if (!notice)
        return;
    // A newer change, told or not: a notice still on its way (a busy server,
    // or one the bus is still starting for the call) belongs to a state that
    // has passed and is dropped when its answer comes, not shown late.
    const quint64 asked = ++m_notices;
    if (!m_enabled)
        return;
    if (!m_service->connection().isConnected())
        return; // no session bus: nobody to tell
    whenMarkupKnown([this, notice = *notice, asked](bool markup) {
        if (asked == m_notices)
            send(&DesktopNotifier::m_shownId, notice, markup);
    });
}

void DesktopNotifier::tellOwn(NoticeId shown, const Notice &notice, const QStringList &actions)
{
    if (!m_service->connection().isConnected())
        return;
    whenMarkupKnown([this, shown, notice, actions](bool markup) { send(shown, notice, markup, actions); });
}

void DesktopNotifier::whenMarkupKnown(std::function<void(bool)> then)
{
    if (m_readsMarkup) {
        then(*m_readsMarkup);
        return;
    }
    // Not known yet, or the service has come or changed since: asked. A
    // server without "body-markup" shows the body as it is.
    whenAnswered(m_service->GetCapabilities(), this,
                 [this, then = std::move(then)](const QStringList &capabilities) {
                     m_readsMarkup = capabilities.contains(QStringLiteral("body-markup"));
                     then(*m_readsMarkup);
                 });
}

void DesktopNotifier::send(NoticeId shown, const Notice &notice, bool markup, const QStringList &actions)
{
    // The program's own icon, by name and through its desktop entry.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), m_iconName}};
    const QString body = markup ? escapedForMarkup(notice.body) : notice.body;
    whenAnswered(
        m_service->Notify(QStringLiteral("Quorvik"), this->*shown, m_iconName, notice.summary, body, actions,
                          hints, -1),
        this, [this, shown](uint id) { this->*shown = id; },
        // Asked again next time, of whoever answers then.
        [this] { m_readsMarkup.reset(); });
}

} // namespace quorvik
