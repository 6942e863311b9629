#pragma once

#include "account/Stores.h"
#include "ui/ChangeNotices.h"

#include <QObject>
#include <QString>

#include <functional>
#include <memory>
#include <optional>

class NotificationsProxy;

namespace quorvik {

class BrevaltAuthPCState;

// Tells the desktop, through org.freedesktop.Notifications on the session
// bus, when the checking changes state (see ChangeNotices). A notice's calls
// are asynchronous: where no notification service runs, or no session bus,
// the notice is dropped and nothing waits for it (only the constructor waits,
// once, for the bus to say who owns the service's name); a notice still on
// its way when the next change comes is dropped too. The gateway's text that
// a reason may carry goes out as plain text, escaped for servers that read
// markup in the body.
//
// Notices can be turned off in the preference file (Setting::Notifications,
// [Desktop] notifications=false); they are on when the key is missing, and a
// value that is neither true nor false is skipped with a console line that
// names the key.
class DesktopNotifier : public QObject
{
    Q_OBJECT
public:
    // preferences: loaded; the setting is read from it now and written back
    // to it. iconName: the program's icon in the icon theme.
    DesktopNotifier(std::shared_ptr<PreferenceStore> preferences, QString iconName,
                    QObject *parent = nullptr);

    // Notices from now on follow the ticks of this state.
    void follow(BrevaltAuthPCState &state);

    bool enabled() const { return m_enabled; }
    // Stores the choice in the preference file without waiting; a write that
    // fails writes a console line. While off, the state is still followed, so
    // that turning it on never tells of an old change.
    void setEnabled(bool enabled);

    // Shows a notice when this status is a change that the user hears of.
    void tell(const RunStatus &status);
    // A login was withheld on a network that is not a known campus network
    // (the state says so once for each network): a notice of its own, beside
    // the status notices, with the action 在此网络登录.
    void tellWithheld(const QString &label, bool sameNameAsKnown);

    // Notices that answer what the user just did, told whatever the setting:
    // the window went into the tray, where the checking goes on.
    void tellHiddenInTray();
    // A start without a window found no complete account: the notice offers
    // 配置账号 (also a click on the notice), whose choice comes as
    // configureChosen. The first status of a tick that checks with an account
    // takes it off the desktop again.
    void tellNoAccount();

    // Text as the body of a notification must carry it to a server that
    // reads markup: &, < and > as entities, so nothing in it is a tag or a link.
    static QString escapedForMarkup(const QString &text);

Q_SIGNALS:
    // 在此网络登录 was chosen on the withheld login's notice.
    void loginHereChosen();
    // 配置账号 was chosen on the notice of the missing account.
    void configureChosen();

private:
    using NoticeId = uint DesktopNotifier::*;

    void show(const std::optional<Notice> &notice);
    // Asks the server what it reads, then sends: a notice of its own kind,
    // which replaces the last one of that kind (its id is kept in `shown`).
    void tellOwn(NoticeId shown, const Notice &notice, const QStringList &actions);
    void send(NoticeId shown, const Notice &notice, bool markup, const QStringList &actions = {});
    // then(whether the server reads markup in the body), at once when that is known.
    void whenMarkupKnown(std::function<void(bool)> then);

    std::shared_ptr<PreferenceStore> m_preferences;
    QString m_iconName;
    ChangeNotices m_changes;
    bool m_enabled = true;
    NotificationsProxy *m_service;
    uint m_shownId = 0;    // the last notice shown, which the next one replaces
    uint m_withheldId = 0; // the last withheld login's notice
    uint m_hiddenId = 0;
    uint m_noAccountId = 0;            // while the notice of the missing account may show
    quint64 m_notices = 0;             // changes to tell of so far; only the latest one's notice is shown
    std::optional<bool> m_readsMarkup; // the server's "body-markup", once asked
};

} // namespace quorvik
