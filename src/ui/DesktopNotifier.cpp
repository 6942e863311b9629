#include "ui/DesktopNotifier.h"

#include "base/Console.h"
#include "base/Error.h"
#include "core/BrevaltAuthPCState.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

#include <QCoroTask>

namespace quorvik {

namespace {

const QString service = QStringLiteral("org.freedesktop.Notifications");
const QString path = QStringLiteral("/org/freedesktop/Notifications");
const QString interface = QStringLiteral("org.freedesktop.Notifications");

bool readEnabled(const PreferenceStore &store)
{
    if (const std::optional<QString> ambiguity = store.ambiguity(DesktopNotifier::settingKey)) {
        console::writeLine(QStringLiteral("配置项未读取: ") + *ambiguity);
        return true;
    }
    const std::optional<QString> value = store.value(DesktopNotifier::settingKey);
    if (!value || value->isEmpty())
        return true;
    if (value->compare(QStringLiteral("true"), Qt::CaseInsensitive) == 0)
        return true;
    if (value->compare(QStringLiteral("false"), Qt::CaseInsensitive) == 0)
        return false;
    console::writeLine(
        QStringLiteral("忽略无效的桌面设置 %1: 应为 true 或 false").arg(DesktopNotifier::settingKey));
    return true;
}

QCoro::Task<> persist(std::shared_ptr<PreferenceStore> store)
{
    try {
        co_await store->persist();
    } catch (const Error &error) {
        console::writeLine(QStringLiteral("保存配置失败: ") + error.description());
    }
}

// Calls method on the notification service; done gets the reply unless it
// is an error (no service, no bus: nothing to tell anyone).
template<typename Reply, typename Done>
void callService(QObject *context, const QString &method, const QVariantList &arguments, Done done)
{
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, interface, method);
    call.setArguments(arguments);
    auto *watcher = new QDBusPendingCallWatcher(bus.asyncCall(call), context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, context, [watcher, done = std::move(done)] {
        watcher->deleteLater();
        const QDBusPendingReply<Reply> reply = *watcher;
        if (!reply.isError())
            done(reply.value());
    });
}

} // namespace

const QString DesktopNotifier::settingKey = QStringLiteral("Desktop/notifications");

DesktopNotifier::DesktopNotifier(std::shared_ptr<PreferenceStore> preferences, QString iconName,
                                 QObject *parent)
    : QObject(parent)
    , m_preferences(std::move(preferences))
    , m_iconName(std::move(iconName))
    , m_enabled(readEnabled(*m_preferences))
{
}

void DesktopNotifier::follow(BrevaltAuthPCState &state)
{
    connect(&state, &BrevaltAuthPCState::checkFinished, this, &DesktopNotifier::checkFinished);
    connect(&state, &BrevaltAuthPCState::checkFailed, this, &DesktopNotifier::checkFailed);
}

void DesktopNotifier::setEnabled(bool enabled)
{
    m_enabled = enabled;
    m_preferences->setValue(settingKey, enabled ? QStringLiteral("true") : QStringLiteral("false"));
    persist(m_preferences);
}

void DesktopNotifier::checkFinished(const CheckOutcome &outcome)
{
    show(m_changes.finished(outcome));
}

void DesktopNotifier::checkFailed(const QString &description)
{
    show(m_changes.failed(description));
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
    // Asked each time: the service may have been replaced since, or have
    // come only now. A server without "body-markup" shows the body as it is.
    callService<QStringList>(this, QStringLiteral("GetCapabilities"), {},
                             [this, notice = *notice, asked](const QStringList &capabilities) {
                                 if (asked == m_notices)
                                     send(notice, capabilities.contains(QStringLiteral("body-markup")));
                             });
}

void DesktopNotifier::send(const Notice &notice, bool markup)
{
    const QVariantMap hints{{QStringLiteral("desktop-entry"), m_iconName}};
    const QVariantList arguments{QStringLiteral("Quorvik"),
                                 m_shownId,
                                 m_iconName,
                                 notice.summary,
                                 markup ? escapedForMarkup(notice.body) : notice.body,
                                 QStringList(),
                                 hints,
                                 -1};
    callService<uint>(this, QStringLiteral("Notify"), arguments, [this](uint id) { m_shownId = id; });
}

} // namespace quorvik
