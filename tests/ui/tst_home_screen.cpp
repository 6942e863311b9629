/*
 * Drives the BrevaltAuthPC screen with key and mouse events, against scripted local servers and
 * the real preference and credential stores. A test writes the stored state first, then openScreen
 * builds the screen, waitForLoad waits until the account has been read, and find reaches widgets
 * by object name. Results are checked in three places: the widgets, the state in memory, and the
 * stores read again as a later start would. The servers and the account provider are made afresh
 * for each test, while the stores outlast it, so a test that opens the screen writes the account
 * it needs.
 */
#include "ConsoleCapture.h"
#include "Await.h"
#include "LoopbackEndpoints.h"
#include "ScriptedServer.h"
#include "StoredAccount.h"

#include "account/AccountSettingsProvider.h"
#include "account/CredentialFailure.h"
#include "account/KeychainCredentialStore.h"
#include "account/KnownNetworks.h"
#include "account/DefaultStores.h"
#include "account/IniPreferenceStore.h"
#include "account/NetworkSettings.h"
#include "account/SettingsTable.h"
#include "core/BrevaltAuthPCState.h"
#include "platform/CheckerLock.h"
#include "platform/RuntimeFolder.h"
#include "portal/CampusGuard.h"
#include "portal/CheckerShare.h"
#include "portal/LoginBackOff.h"
#include "base/Error.h"
#include "ui/BottomMessages.h"
#include "ui/BrevaltAuthPC.h"
#include "ui/BusyMark.h"
#include "ui/ElidedLabel.h"
#include "ui/FocusRing.h"
#include "ui/LogView.h"
#include "ui/Theme.h"

#include <quorvik/BuildConstants.h>

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSet>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>

#include <cmath>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

// Lets the optional travel through a QVariant, which QTest::addColumn and QFETCH need for the
// "failure" column. The macro has to stand at global scope, outside the unnamed namespace below.
Q_DECLARE_METATYPE(std::optional<quorvik::CredentialFailure>)

namespace {

// Leaves the [Network] group of the real preference file as given: each key
// set, or removed when nullopt.
[[nodiscard]] bool storeNetwork(const NetworkSettings &settings)
{
    // Loading first makes the write start from what the file holds now, so that the account keys
    // beside the [Network] group are still there when it is persisted.
    const Stores stores = defaultStores();
    stores.preferences->load();
    // The middle argument holds empty strings, not nullopt: they differ from an address and from
    // an unset key alike, so a nullopt in `settings` still counts as a change from them.
    writeNetworkSettings(*stores.preferences, NetworkSettings{u""_qs, u""_qs, u""_qs}, settings);
    // persist() is a coroutine; await runs it to its end, so the file is written before a screen
    // opens on it. A failed write comes back as false, and nodiscard makes the caller look at it.
    return await(stores.preferences->persist()).has_value();
}

// The known networks of the real preference file, as a start would find them.
[[nodiscard]] bool storeKnownNetworks(const QList<KnownNetwork> &networks)
{
    const Stores stores = defaultStores();
    stores.preferences->load();
    writeKnownNetworks(*stores.preferences, networks);
    return await(stores.preferences->persist()).has_value();
}

QList<KnownNetwork> storedKnownNetworks()
{
    // Loads the file anew instead of asking the screen's state, so it proves that a change was
    // written out. Such a write may end after the click that caused it, hence the retrying
    // comparison at the caller.
    const Stores stores = defaultStores();
    stores.preferences->load();
    return readKnownNetworks(*stores.preferences);
}

// The real credential store, failing every request as a keyring in that
// state would while `failure` is set (shared, so a test can lift it).
class KeyringInState final : public CredentialStore
{
public:
    // The optional is shared, not copied: a test that keeps the other pointer changes the state of
    // a store already handed to a provider.
    explicit KeyringInState(std::shared_ptr<std::optional<CredentialFailure>> failure)
        : m_failure(std::move(failure))
    {
    }
    QCoro::Task<std::optional<QString>> readPassword() override
    {
        // The real read comes first and the failure is looked at after it, so the error arrives
        // from a coroutine that has already waited on the keyring, and a state set during that
        // wait counts.
        std::optional<QString> password = co_await m_real.readPassword();
        if (*m_failure)
            throw CredentialError(**m_failure, u"无法读取密码: "_qs + credentialFailureWords(**m_failure));
        co_return password;
    }
    QCoro::Task<void> writePassword(QString password) override
    {
        if (!*m_failure) {
            co_await m_real.writePassword(password);
            co_return;
        }
        // Reads instead of writing, so the call still waits on the real store before it throws,
        // while the stored password stays as it was. The failed-save test relies on this when it
        // looks for the old password afterwards.
        co_await m_real.readPassword();
        throw CredentialError(**m_failure, u"无法保存密码: "_qs + credentialFailureWords(**m_failure));
    }

private:
    std::shared_ptr<std::optional<CredentialFailure>> m_failure;
    KeychainCredentialStore m_real;
};

QString accessibleName(QWidget *widget)
{
    // Asks the accessibility interface and not the widget's own property, so a name that Qt
    // derives, such as a label's text, is seen as a screen reader gets it. A widget without an
    // interface gives an empty string.
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Name) : QString();
}

QString storedUsername()
{
    // Read from the file again, apart from the account in memory. A missing key and an empty
    // username give the same empty string.
    const Stores stores = defaultStores();
    stores.preferences->load();
    return stores.preferences->value(u"username"_qs).value_or(QString());
}

QString accessibleDescription(QWidget *widget)
{
    QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(widget);
    return iface ? iface->text(QAccessible::Description) : QString();
}

// A dark desktop palette, as a dark theme gives one.
QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x2B, 0x2B, 0x2B), base(0x1E, 0x1E, 0x1E), text(0xE6, 0xE6, 0xE6);
    // The groups are filled one by one because the disabled one differs: its text is the dimmer
    // 0x80 grey. The surfaces stay the same in all three, the button being 0x3A, a lightness of
    // about 0.23 and well under the 0.4 that the dark palette test allows.
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
        palette.setColor(group, QPalette::Mid, QColor(0x55, 0x55, 0x55));
        palette.setColor(group, QPalette::WindowText,
                         group == QPalette::Disabled ? QColor(0x80, 0x80, 0x80) : text);
        palette.setColor(group, QPalette::Text,
                         group == QPalette::Disabled ? QColor(0x80, 0x80, 0x80) : text);
        palette.setColor(group, QPalette::ButtonText,
                         group == QPalette::Disabled ? QColor(0x80, 0x80, 0x80) : text);
    }
    return palette;
}

// The program's theme over the light palette or a dark one, until the guard goes.
[[nodiscard]] auto themed(bool dark)
{
    // The palette is noted before it is touched. The caller must keep the returned guard in a
    // named variable: a dropped one would restore the palette at once and the test would run
    // unthemed.
    const QPalette before = QApplication::palette();
    if (dark)
        QApplication::setPalette(darkPalette());
    // Applied after the palette is set, so that the style is made from the colours under test.
    applyTheme(*qApp);
    // The palette first: the theme draws itself again on a change of palette.
    return qScopeGuard([before] {
        QApplication::setPalette(before);
        qApp->setStyleSheet(QString());
    });
}

// WCAG's contrast ratio of two colours.
double contrast(const QColor &a, const QColor &b)
{
    // Relative luminance: each channel is freed of the sRGB curve and then weighted, green the
    // most. White has 1 and black 0, so the ratio runs from 1 for equal colours to 1.05 / 0.05 =
    // 21.
    auto luminance = [](const QColor &c) {
        auto channel = [](double v) { return v <= 0.03928 ? v / 12.92 : std::pow((v + 0.055) / 1.055, 2.4); };
        return 0.2126 * channel(c.redF()) + 0.7152 * channel(c.greenF()) + 0.0722 * channel(c.blueF());
    };
    const double la = luminance(a), lb = luminance(b);
    // The lighter colour goes on top whichever argument it was, so callers need not care about the
    // order.
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

// The colour most of a widget's middle row is drawn in.
QColor commonColour(QWidget *widget)
{
    // Grabbing draws the widget in its present state, so disabled and hover colours count. Across
    // the middle row the background outnumbers the pixels of the text, which makes the most
    // frequent colour the fill of a button.
    const QImage image = widget->grab().toImage();
    QHash<QRgb, int> seen;
    const int y = image.height() / 2;
    for (int x = 0; x < image.width(); ++x)
        ++seen[image.pixel(x, y)];
    QRgb most = 0;
    // Starts below zero so that the first colour met is taken whatever its count.
    int count = -1;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (it.value() > count) {
            most = it.key();
            count = it.value();
        }
    }
    return QColor(most);
}

// Each check that the screen's state ran while watched, seen from its start:
// how long it took, and how long after its start the busy mark came up
// (-1: not during it).
class CheckWatch final : public QObject
{
public:
    struct Check
    {
        // The -1 is also the mark of an open record: follow() closes a check only while it still
        // stands here.
        qint64 tookMs = -1; // -1 while under way
        qint64 markShownAtMs = -1;
    };

    // Starts from the state's present answer. A check already under way is therefore not recorded,
    // since its beginning was missed and its times would be too short; recording begins with the
    // next change to checking. The state is held by reference and has to outlive the watch.
    CheckWatch(BrevaltAuthPCState &state, QWidget *mark) : m_state(state), m_checking(state.isChecking())
    {
        mark->installEventFilter(this);
        connect(&state, &BrevaltAuthPCState::redrawRequested, this, &CheckWatch::follow);
    }

    QList<Check> checks;

    // The screen may show the mark on the same signal before this sees it,
    // so both the signal and the mark's showing bring it up to date.
    void follow()
    {
        // The redraw signal also comes for changes that have nothing to do with checking, and a
        // showing mark calls this a second time. Only a flip of isChecking() goes on, so a second
        // call for the same change does nothing.
        if (m_state.isChecking() == m_checking)
            return;
        m_checking = m_state.isChecking();
        if (m_checking) {
            m_clock.start();
            // Appended on the flip to checking, so the last entry is the running check until its
            // time is filled in. The flip back finds an empty list when the watch began in the
            // middle of a check, and then records nothing.
            checks.append(Check{});
        } else if (!checks.isEmpty() && checks.last().tookMs < 0) {
            checks.last().tookMs = m_clock.elapsed();
        }
    }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // Brought up to date before the time is read: if the mark shows on the same signal that
        // starts the check, the clock has to be started and the entry appended first.
        if (event->type() == QEvent::Show)
            follow();
        // Takes the first showing within a check; a later one finds the time already set and
        // leaves it.
        if (event->type() == QEvent::Show && m_checking && !checks.isEmpty()
            && checks.last().markShownAtMs < 0)
            checks.last().markShownAtMs = m_clock.elapsed();
        // The base class lets the event through, so watching does not keep the mark from showing.
        return QObject::eventFilter(watched, event);
    }

private:
    BrevaltAuthPCState &m_state;
    bool m_checking;
    QElapsedTimer m_clock;
};

} // namespace

// Helpers stand above the private slots because Qt Test runs each private slot as a test, apart
// from init, cleanup and the functions ending in _data, which fill the rows for the test of the
// same name. Helpers that use QVERIFY return void, as the macro leaves with a plain return.
class HomeScreenTest : public QObject
{
    Q_OBJECT

    ScriptedServer *m_gateway = nullptr;
    ScriptedServer *m_probe = nullptr;
    // Declared before the screen, which is given a reference to it, so members go in the right
    // order even without cleanup().
    std::unique_ptr<AccountSettingsProvider> m_accounts;
    std::unique_ptr<BrevaltAuthPC> m_screen;
    mutable std::vector<std::unique_ptr<QWidget>> m_standIns;

    // The period is the time between checks. Tests about counters and logins pass a short one;
    // tests about the dialog mostly pass 10s, so that no further check changes the screen while
    // they look.
    BrevaltAuthPC &openScreen(std::chrono::milliseconds period = 200ms, NetworkSettings commandLine = {},
                              const Endpoints &update = {})
    {
        Endpoints endpoints{m_gateway->authority(),
                            m_probe->authority(),
                            update.updateBase,
                            update.extraUpdateCaCertificates,
                            {}};
        // A command-line gateway replaces the scripted server's address in the endpoints and is
        // also passed on by itself, so that the screen can tell it from a stored or built-in one.
        if (commandLine.gateway)
            endpoints.gatewayHost = *commandLine.gateway;
        // On a second call the new screen is built before the old one is deleted by the
        // assignment. Widget pointers found in the old screen are dangling from then on and have
        // to be looked up again.
        m_screen =
            std::make_unique<BrevaltAuthPC>(NetworkSources(endpoints, commandLine), *m_accounts, period);
        // The width matters to longUsernameIsElided, which expects the window to be still 500 wide
        // after the load.
        m_screen->resize(500, 700);
        m_screen->show();
        return *m_screen;
    }
    // The screen's widget of that name. A missing one fails the test and
    // gives a stand-in that belongs to no screen, so that the test function
    // runs on to its end without touching the screen.
    template<typename T>
    T *find(const char *name) const
    {
        // Type and object name both have to match: a widget of that name but another class counts
        // as missing.
        if (T *widget = m_screen->findChild<T *>(QString::fromLatin1(name)))
            return widget;
        // Records the failure without leaving. The QVERIFY and QFAIL macros cannot be used here,
        // as they return without a value from a function that has to give a pointer.
        QTest::qFail(qPrintable(u"no widget named "_qs + QString::fromLatin1(name)), __FILE__, __LINE__);
        m_standIns.push_back(std::make_unique<T>());
        return static_cast<T *>(m_standIns.back().get());
    }
    QString text(const char *name) const { return find<QLabel>(name)->text(); }
    // prefs() is null until the account has been opened, so a test waits here before it
    // dereferences it. A timeout leaves this helper alone: the failure is recorded and the calling
    // test goes on.
    void waitForLoad() { QTRY_VERIFY(m_screen->state().prefs() != nullptr); }
    void openDialog()
    {
        // A real click, so it has an effect only while the button is enabled, which it is not
        // under an open dialog.
        QTest::mouseClick(find<QPushButton>("configureButton"), Qt::LeftButton);
        QTRY_VERIFY(m_screen->findChild<QLineEdit *>(u"usernameField"_qs));
    }
    // Key by key; a letter beyond ASCII as a keyboard that has it sends it.
    static void type(QWidget *widget, const QString &text)
    {
        for (const QChar c : text) {
            // A plain key click takes a char, so ASCII goes that way. The full-width colon is
            // 0xFF1A, beyond 127, and is sent as an unknown key that carries its text.
            if (c.unicode() < 128)
                QTest::keyClick(widget, char(c.unicode()));
            else
                QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }
    void fillAndSave(const QString &username, const QString &password)
    {
        openDialog();
        auto *user = find<QLineEdit>("usernameField");
        auto *pass = find<QLineEdit>("passwordField");
        // Emptied first, as the dialog opens with the current account in its fields and typing
        // would add to it.
        user->clear();
        pass->clear();
        type(user, username);
        type(pass, password);
        // Does not wait for an outcome: a save may close the dialog at once or leave it open with
        // a message, and the caller checks which.
        QTest::mouseClick(find<QPushButton>("saveButton"), Qt::LeftButton);
    }
    void openNetworkSection()
    {
        auto *toggle = find<QToolButton>("networkToggle");
        // Clicked only while closed, since a click on an open section would close it; the helper
        // can therefore be called in either state.
        if (!toggle->isChecked())
            QTest::mouseClick(toggle, Qt::LeftButton);
        QTRY_VERIFY(find<QLineEdit>("gatewayField")->isVisible());
    }
    // A stored account, and the dialog open at its network settings.
    void openNetworkSettings()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        openScreen(10s);
        waitForLoad();
        openDialog();
        openNetworkSection();
    }
    void retype(const char *name, const QString &text)
    {
        auto *edit = find<QLineEdit>(name);
        // With an empty text this leaves the field cleared, which the tests use to go back to the
        // built-in value.
        edit->clear();
        type(edit, text);
    }
    bool dialogOpen() const
    {
        // The field may not exist, as before the first opening, or exist hidden; both count as
        // closed.
        auto *field = m_screen->findChild<QLineEdit *>(u"usernameField"_qs);
        return field && field->isVisible();
    }

private Q_SLOTS:
    void init()
    {
        // New servers give each test request lists that start empty, so counts can be compared
        // with plain numbers, and no handler is left over from the test before.
        m_gateway = new ScriptedServer(ScriptedServer::Mode::Http, this);
        m_probe = new ScriptedServer(ScriptedServer::Mode::Http, this);
        // The probe answers with the text that the checker takes for a working network, so a check
        // ends in 网络正常 unless a test sets its own handler.
        m_probe->setHandler([](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(200, "Microsoft Connect Test")};
        });
        m_accounts = std::make_unique<AccountSettingsProvider>(defaultStores);
        // The file outlasts a test, so addresses stored by the previous one are removed here. The
        // account is left alone, and tests store the one they need.
        QVERIFY(storeNetwork({}));
    }
    void cleanup()
    {
        m_screen.reset();
        m_standIns.clear();
        m_accounts.reset();
        delete m_gateway;
        delete m_probe;
    }

    void nothingStored()
    {
        QVERIFY(storeAccount(QString(), QString()));
        openScreen();
        QCOMPARE(text("accountLine"), u"请先配置账号"_qs);
        QVERIFY(find<QLabel>("accountLine")->styleSheet().contains(u"#FF9800"_qs));
        QVERIFY(!find<QPushButton>("startButton")->isEnabled());
        QVERIFY(find<QPushButton>("configureButton")->isEnabled());
        QVERIFY(find<QPushButton>("checkUpdateButton")->isEnabled());
        QCOMPARE(text("normalCount"), u"网络正常: 0 次"_qs);
        // Retried, unlike the checks above it: this status comes once the empty account has been
        // read, while the account line says so from the start.
        QTRY_COMPARE(text("statusLine"), u"运行状态: 请先配置账号"_qs);
        QCOMPARE(text("titleBar"), u"Quorvik PC "_qs + QString::fromLatin1(build::version));
    }

    void usernameWithoutPassword()
    {
        QVERIFY(storeAccount(u"student"_qs, QString()));
        openScreen();
        // Compared without a wait: this is the status before the stores have been read. The
        // account line below changes with the load and is therefore retried.
        QCOMPARE(text("statusLine"), u"运行状态: 准备就绪"_qs);
        QTRY_COMPARE(text("accountLine"), u"当前账号: student"_qs);
        QVERIFY(find<QPushButton>("startButton")->isEnabled());
        QTest::mouseClick(find<QPushButton>("startButton"), Qt::LeftButton);
        // A username alone enables the button, but starting without a password is turned down at
        // once, inside the click.
        QCOMPARE(text("statusLine"), u"运行状态: 请先配置账号"_qs);
        // Two periods of the default 200ms, long enough for a loop that had started after all to
        // send a probe.
        QTest::qWait(400);
        QCOMPARE(m_probe->requests().size(), 0);
    }

    // Another copy holds the checker lock: the screen shows what that one
    // published and says who checks; its dialog's save asks that copy to
    // read the account again; it checks itself once the other lets go.
    void anotherCopyChecks()
    {
        QTemporaryDir base;
        const QString folder = runtimeFolder::under(base.path()).path;
        QVERIFY(!folder.isEmpty());
        // Stands for the other process: it shares the folder and holds the lock before the screen
        // is told of the share, so the screen cannot get it first.
        CheckerShare other(folder);
        QVERIFY(other.tryTake());
        // The 7 failures cannot be this screen's own, as it sends no request, so finding them in
        // its counters proves that they came through the share.
        const CheckerShare::Outcome published{Counters().withValue(CheckResult::LoginFailed, 7),
                                              RunStatus{RunState::LoginFailed, u"网关拒绝登录"_qs}};
        other.publish(published);
        QVERIFY(storeAccount(u"student"_qs, canary));
        BrevaltAuthPC &screen = openScreen(100ms);
        // Handed over without waiting for the load, so that the loop does not begin a check of its
        // own; the zero requests below depend on it.
        screen.state().shareChecking(std::make_shared<CheckerShare>(folder));

        QTRY_VERIFY(find<QLabel>("checkerLine")->isVisible());
        QCOMPARE(text("checkerLine"), u"由另一个 Quorvik 检查"_qs);
        QCOMPARE(text("statusLine"), u"运行状态: 重连失败"_qs);
        QCOMPARE(text("failCount"), u"重连失败: 7 次"_qs);
        QVERIFY2(screen.diagnostics().contains(u"\n运行状态: 重连失败\n由另一个 Quorvik 检查\n"_qs),
                 qPrintable(screen.diagnostics()));
        // Three periods of 100ms in which a copy that checked by itself would have probed.
        QTest::qWait(300);
        QCOMPARE(m_probe->requests().size(), 0);

        fillAndSave(u"student"_qs, u"changed"_qs);
        // Taken once: each request comes once.
        QStringList requests;
        QTRY_VERIFY((requests += other.takeRequests()).contains(CheckerShare::reloadAccount));
        // Compared as a whole list, so a second reload request or one of another kind fails as
        // well.
        QCOMPARE(requests, QStringList{CheckerShare::reloadAccount});
        QVERIFY(find<QLabel>("checkerLine")->isVisible());

        // 立即检查 and 在此网络登录 go to the copy that checks; this one still
        // sends nothing.
        requests.clear();
        QTRY_VERIFY(find<QToolButton>("checkNowButton")->isEnabled());
        QTest::mouseClick(find<QToolButton>("checkNowButton"), Qt::LeftButton);
        QTRY_VERIFY((requests += other.takeRequests()).contains(CheckerShare::checkNow));
        // Asked of the state directly, without a widget; the request has to take the same way to
        // the other copy as the button's.
        screen.state().loginOnThisNetwork();
        QTRY_VERIFY((requests += other.takeRequests()).contains(CheckerShare::loginHere));
        QCOMPARE(requests, (QStringList{CheckerShare::checkNow, CheckerShare::loginHere}));
        QCOMPARE(m_probe->requests().size(), 0);

        // From here this copy can take the lock. The later count of 1 is its own first good check,
        // not a continuation of the published figures.
        other.release();
        QTRY_VERIFY(!find<QLabel>("checkerLine")->isVisible());
        QVERIFY(!screen.diagnostics().contains(u"由另一个 Quorvik 检查"_qs));
        QTRY_VERIFY(m_probe->requests().size() >= 1);
        QTRY_COMPARE(text("normalCount"), u"网络正常: 1 次"_qs);
    }

    // The system's checker holds its lock, which every user may look at: the
    // screen says so beside the status and sends nothing; once it lets go,
    // this copy checks.
    void theSystemCheckerChecks()
    {
        QTemporaryDir base;
        const QString folder = runtimeFolder::under(base.path()).path;
        QTemporaryDir system;
        QVERIFY(!folder.isEmpty() && system.isValid());
        // This lock lies in a folder of its own, while the user's share is free. The system's lock
        // alone is therefore what holds the screen back.
        CheckerLock systemLock(system.path(), CheckerLock::SeenBy::Everyone);
        QVERIFY(systemLock.tryTake());
        QVERIFY(storeAccount(u"student"_qs, canary));
        BrevaltAuthPC &screen = openScreen(100ms);
        // The screen gets just the path of the lock and looks at it from outside; it does not
        // share counters with this checker, so the test looks at the checker line and not at
        // figures.
        screen.state().shareChecking(std::make_shared<CheckerShare>(folder, systemLock.path()));

        QTRY_VERIFY(find<QLabel>("checkerLine")->isVisible());
        QCOMPARE(text("checkerLine"), u"由系统服务 quorvik-system 检查"_qs);
        QVERIFY2(screen.diagnostics().contains(u"\n由系统服务 quorvik-system 检查\n"_qs),
                 qPrintable(screen.diagnostics()));
        QTest::qWait(300);
        QCOMPARE(m_probe->requests().size(), 0);

        // The same screen has to notice the release without a restart: the line goes and its first
        // probe comes.
        systemLock.release();
        QTRY_VERIFY(!find<QLabel>("checkerLine")->isVisible());
        QTRY_VERIFY(m_probe->requests().size() >= 1);
    }

    void saves_data()
    {
        QTest::addColumn<QString>("typedUser");
        QTest::addColumn<QString>("typedPassword");
        QTest::addColumn<QString>("user");
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("accountLine");
        QTest::addColumn<bool>("startEnabled");
        QTest::addColumn<bool>("loopRuns");
        // Spaces at both ends go, from the password too, while the one inside "pw 1" stays.
        QTest::newRow("trimmed") << u"  alice  "_qs << u"  pw 1  "_qs << u"alice"_qs << u"pw 1"_qs
                                 << u"当前账号: alice"_qs << true << true;
        QTest::newRow("both empty") << QString() << QString() << QString() << QString() << u"请先配置账号"_qs
                                    << false << false;
        // The spaces are trimmed to an empty password. The username is still stored and enables
        // the start button, but the loop has nothing to log in with and does not run.
        QTest::newRow("password of spaces")
            << u"bob"_qs << u"   "_qs << u"bob"_qs << QString() << u"当前账号: bob"_qs << true << false;
        QTest::newRow("markup") << u"<b>x</b>"_qs << u"pw"_qs << u"<b>x</b>"_qs << u"pw"_qs
                                << u"当前账号: <b>x</b>"_qs << true << true;
        // Read as markup, this name would show as a<b; it has to keep its entity as typed.
        QTest::newRow("entity") << u"a&lt;b"_qs << u"pw"_qs << u"a&lt;b"_qs << u"pw"_qs
                                << u"当前账号: a&lt;b"_qs << true << true;
    }
    void saves()
    {
        QFETCH(QString, typedUser);
        QFETCH(QString, typedPassword);
        QFETCH(QString, user);
        QFETCH(QString, password);
        QFETCH(QString, accountLine);
        QFETCH(bool, startEnabled);
        QFETCH(bool, loopRuns);
        // Stored without a password, so no loop runs before the save and a good status afterwards
        // can only come from the account just typed.
        QVERIFY(storeAccount(u"old"_qs, QString()));
        openScreen();
        waitForLoad();
        fillAndSave(typedUser, typedPassword);
        QVERIFY(!dialogOpen());
        QCOMPARE(text("accountLine"), accountLine);
        // Shown as typed: as wide as its text in the label's font, nothing read as markup.
        QLabel *line = find<QLabel>("accountLine");
        // If the label took "<b>x</b>" for markup, its size hint would be that of a bold x,
        // narrower than the seven further characters drawn as they are. The width thus shows how
        // the text is read, which text() does not.
        const int textWidth = line->fontMetrics().horizontalAdvance(accountLine);
        QVERIFY2(line->sizeHint().width() >= textWidth,
                 qPrintable(QStringLiteral("%1 < %2").arg(line->sizeHint().width()).arg(textWidth)));
        QCOMPARE(find<QPushButton>("startButton")->isEnabled(), startEnabled);
        const Account stored = m_screen->state().prefs()->readAccount();
        QCOMPARE(stored.username, user);
        QCOMPARE(stored.password, password);
        // With a usable account the first good check follows the save by itself, without a click
        // on start. Otherwise the status is compared at once, as nothing is to be waited for.
        if (loopRuns) {
            QTRY_COMPARE(text("statusLine"), u"运行状态: 网络正常"_qs);
            QCOMPARE(text("normalCount"), u"网络正常: 1 次"_qs);
        } else {
            QCOMPARE(text("statusLine"), u"运行状态: 请先配置账号"_qs);
        }
    }

    void cancelAndClickOutsideChangeNothing_data()
    {
        QTest::addColumn<bool>("clickOutside");
        QTest::newRow("取消") << false;
        QTest::newRow("click outside") << true;
    }
    void cancelAndClickOutsideChangeNothing()
    {
        QFETCH(bool, clickOutside);
        QVERIFY(storeAccount(u"student"_qs, canary));
        openScreen(10s);
        waitForLoad();
        openDialog();
        QTest::keyClicks(find<QLineEdit>("usernameField"), u"-edited"_qs);
        QTest::keyClicks(find<QLineEdit>("passwordField"), u"-edited"_qs);
        if (clickOutside) {
            QWidget *barrier = m_screen->findChild<QWidget *>(u"accountDialogBarrier"_qs);
            // A point near the barrier's corner, away from the panel, so that the barrier and not
            // the dialog gets the click.
            QTest::mouseClick(barrier, Qt::LeftButton, {}, QPoint(5, 5));
        } else {
            QTest::mouseClick(find<QPushButton>("cancelButton"), Qt::LeftButton);
        }
        QTRY_VERIFY(!dialogOpen());
        QCOMPARE(text("accountLine"), u"当前账号: student"_qs);
        QCOMPARE(m_screen->state().prefs()->readAccount().password, canary);
        // Opened a second time to see that the fields are filled from the account again and not
        // with the abandoned edits.
        openDialog();
        QCOMPARE(find<QLineEdit>("usernameField")->text(), u"student"_qs);
    }

    void passwordIsMaskedAndNotExposed()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        openScreen(10s);
        waitForLoad();
        openDialog();
        auto *pass = find<QLineEdit>("passwordField");
        QCOMPARE(pass->echoMode(), QLineEdit::Password);
        // U+2022 is the bullet: one for each character of the password and nothing else.
        QCOMPARE(pass->displayText(), QString(canary.size(), QChar(0x2022)));
        QAccessibleInterface *iface = QAccessible::queryAccessibleInterface(pass);
        QVERIFY(iface);
        QCOMPARE(iface->text(QAccessible::Name), u"密码"_qs);
        // A short fragment is searched for instead of the whole password, so that a partly shown
        // one is caught too.
        for (QAccessible::Text kind : {QAccessible::Name, QAccessible::Value, QAccessible::Description})
            QVERIFY(!iface->text(kind).contains(u"Pa55"_qs));
        // The text interface is a second way for assistive technology to read a field, apart from
        // the name and value above. It is optional, so a null one is passed over.
        if (QAccessibleTextInterface *textIface = iface->textInterface())
            QVERIFY(!textIface->text(0, textIface->characterCount()).contains(u"Pa55"_qs));
    }

    // The account could not be opened at the start: the screen says why, and
    // 保存 opens it again; where that fails too, the dialog stays open with
    // the typed values and says under its fields why the password cannot be
    // stored and what to do, and nothing is stored or changed.
    void saveOpensAnAccountThatCouldNotBeOpened_data()
    {
        QTest::addColumn<std::optional<CredentialFailure>>("failure"); // nullopt: an error of no known kind
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("message");
        QTest::newRow("keyring locked")
            << std::optional(CredentialFailure::Locked) << u"无法打开账号: 无法读取密码: 密钥环已锁定"_qs
            << u"无法保存密码: 密钥环已锁定。请先解锁密钥环 (如在“密码和密钥”中解锁“登录”密钥环), "
               u"然后再保存。"
               u"密码不会保存到别处。"_qs;
        QTest::newRow("no Secret Service")
            << std::optional(CredentialFailure::NoService)
            << u"无法打开账号: 无法读取密码: 没有可用的密钥环 (Secret Service)"_qs
            << u"无法保存密码: 没有可用的密钥环 (Secret Service)。请安装并启动一个 Secret Service 密钥环 (如 "
               u"gnome-keyring 或 KWallet), 然后再保存。密码不会保存到别处。"_qs;
        // With nullopt the stores themselves cannot be opened, instead of a keyring that opens and
        // refuses; the reason shown is then the error's own text.
        QTest::newRow("another error")
            << std::optional<CredentialFailure>() << u"无法打开账号: credential store unreachable"_qs
            << u"无法打开账号设置: credential store unreachable。密码不会保存到别处。"_qs;
    }
    void saveOpensAnAccountThatCouldNotBeOpened()
    {
        QFETCH(std::optional<CredentialFailure>, failure);
        QFETCH(QString, problem);
        QFETCH(QString, message);
        QVERIFY(storeAccount(u"old"_qs, u"old-pw"_qs));
        const auto state = std::make_shared<std::optional<CredentialFailure>>(failure);
        // Chooses between two places of failure: true makes the opening function fail before there
        // are stores, false gives stores whose credential store throws when read.
        bool unreachable = !failure;
        // The function runs at each attempt to open, first for the load and again for a save. The
        // flag is captured by reference and the state through its pointer, so changing them later
        // alters the next attempt.
        AccountSettingsProvider accounts([state, &unreachable] {
            if (unreachable)
                return storesThatCannotOpen();
            Stores stores = defaultStores();
            stores.credentials = std::make_shared<KeyringInState>(state);
            return stores;
        });
        // Made before the screen, so that the line about the failed load is caught along with the
        // one about the save.
        ConsoleCapture console;
        m_screen = std::make_unique<BrevaltAuthPC>(
            Endpoints{m_gateway->authority(), m_probe->authority(), QUrl(), {}, {}}, accounts, 200ms);
        m_screen->show();
        QTRY_COMPARE(text("statusLine"), u"运行状态: 请先配置账号"_qs);
        QCOMPARE(text("accountLine"), u"请先配置账号"_qs);
        QVERIFY(find<QLabel>("accountProblem")->isVisible());
        QCOMPARE(text("accountProblem"), problem);

        fillAndSave(u"alice"_qs, canary);
        QTRY_VERIFY(find<QLabel>("saveMessage")->isVisible());
        QCOMPARE(text("saveMessage"), message);
        QVERIFY(dialogOpen());
        QCOMPARE(find<QLineEdit>("usernameField")->text(), u"alice"_qs);
        QCOMPARE(find<QLineEdit>("passwordField")->text(), canary);
        // The button has to stay usable after a failure, since the same dialog is saved again
        // further down.
        QVERIFY(find<QPushButton>("saveButton")->isEnabled());
        QCOMPARE(text("accountLine"), u"请先配置账号"_qs);
        QCOMPARE(console.lines().size(), 2); // the failed load, then the failed save
        QVERIFY(console.lines().at(1).startsWith(u"保存账号失败: "_qs));
        QVERIFY(!console.anyContains(canary));
        // Still null: the failed save has not left an account in memory that was stored nowhere.
        QVERIFY(m_screen->state().prefs() == nullptr);

        // Unlocked meanwhile: the same 保存 opens the account and stores.
        *state = std::nullopt;
        // With both causes lifted, the second click runs the whole opening again and then stores
        // what the fields still hold; nothing is typed anew.
        unreachable = false;
        QTest::mouseClick(find<QPushButton>("saveButton"), Qt::LeftButton);
        QTRY_VERIFY(!dialogOpen());
        QCOMPARE(text("accountLine"), u"当前账号: alice"_qs);
        QTRY_COMPARE(text("statusLine"), u"运行状态: 网络正常"_qs);
        QTRY_VERIFY(!find<QLabel>("accountProblem")->isVisible());
        // The screen refers to the provider declared in this function, so it is destroyed while
        // that still exists. The new provider below then opens the plain stores as a restart
        // would.
        m_screen.reset();
        AccountSettingsProvider restarted(defaultStores);
        QCOMPARE((*await(restarted.open()))->readAccount().password, canary);
    }

    // The dialog closes at once and the account in memory is the new one; a
    // save that the stores cannot take is said at once, in a bottom message
    // and under the counters until a save succeeds, and the dialog shows the
    // values to save again.
    void failedSaveIsShownUntilASaveSucceeds()
    {
        QVERIFY(storeAccount(u"old"_qs, u"old-pw"_qs));
        // Empty at first, so the load succeeds and there is an account in memory; the lock comes
        // just before the save. This differs from the test above, where the account could not be
        // opened.
        const auto state = std::make_shared<std::optional<CredentialFailure>>();
        // Replaced while no screen exists yet, so nothing refers to the provider that init() made.
        m_accounts = std::make_unique<AccountSettingsProvider>([state] {
            Stores stores = defaultStores();
            stores.credentials = std::make_shared<KeyringInState>(state);
            return stores;
        });
        openScreen();
        waitForLoad();
        QVERIFY(!find<QLabel>("accountProblem")->isVisible());
        *state = CredentialFailure::Locked;
        fillAndSave(u"alice"_qs, canary);
        QVERIFY(!dialogOpen());
        QCOMPARE(text("accountLine"), u"当前账号: alice"_qs);
        // Read without a wait: the account in memory is the new one from the click on, whatever
        // becomes of the write.
        QCOMPARE(m_screen->state().prefs()->readAccount().password, canary);
        const QString said = u"账号未保存: 无法保存密码: 密钥环已锁定"_qs;
        QTRY_COMPARE(m_screen->messages().current(), said);
        QTRY_VERIFY(find<QLabel>("accountProblem")->isVisible());
        QCOMPARE(text("accountProblem"), said);
        QTRY_COMPARE(text("statusLine"), u"运行状态: 网络正常"_qs); // the account in memory is used
        openDialog();
        QCOMPARE(find<QLineEdit>("usernameField")->text(), u"alice"_qs);
        QCOMPARE(find<QLineEdit>("passwordField")->text(), canary);
        QTest::mouseClick(find<QPushButton>("cancelButton"), Qt::LeftButton);
        QTRY_VERIFY(!dialogOpen());
        {
            // What a start would find meanwhile: the old account, whole.
            AccountSettingsProvider restarted(defaultStores);
            // Opened through the plain stores, past the failing wrapper, so this is what they
            // really hold. Both values have to be old: a new username beside the old password
            // would be a pair that belongs to nobody.
            const Account found = (*await(restarted.open()))->readAccount();
            QCOMPARE(found.username, u"old"_qs);
            QCOMPARE(found.password, u"old-pw"_qs);
        }

        *state = std::nullopt;
        // Typed and saved again with the lock lifted. The problem line goes after the stores have
        // taken the account, hence the retry.
        fillAndSave(u"alice"_qs, canary);
        QTRY_VERIFY(!find<QLabel>("accountProblem")->isVisible());
        AccountSettingsProvider restarted(defaultStores);
        const Account found = (*await(restarted.open()))->readAccount();
        QCOMPARE(found.username, u"alice"_qs);
        QCOMPARE(found.password, canary);
    }

    // An old plain-text password that cannot be moved into the keyring: said
    // once in the window, naming the file; the account is there for this run.
    void plainPasswordThatCannotBeMovedIsSaidOnce()
    {
        // No password goes to the keyring here; the plain one is put into the preference file
        // below, as an older installation would have left it.
        QVERIFY(storeAccount(u"old"_qs, QString()));
        const Stores stores = defaultStores();
        stores.preferences->load();
        stores.preferences->setValue(u"password"_qs, u"plain-pw"_qs);
        QVERIFY(await(stores.preferences->persist()));
        // No entry yet, and writes refused.
        class RefusingKeyring final : public CredentialStore
        {
        public:
            // No entry is an answer and not an error, which leads the load on to move the plain
            // password instead of reporting a keyring that cannot be read.
            QCoro::Task<std::optional<QString>> readPassword() override { co_return std::nullopt; }
            QCoro::Task<void> writePassword(QString) override
            {
                throw CredentialError(CredentialFailure::Refused, u"无法保存密码: 密钥环拒绝了访问"_qs);
                // Not reached, but needed: a co_return makes the function a coroutine, so the
                // error comes out where the task is awaited. Without it the throw would happen in
                // the call itself.
                co_return;
            }
        };
        m_accounts = std::make_unique<AccountSettingsProvider>([] {
            Stores stores = defaultStores();
            stores.credentials = std::make_shared<RefusingKeyring>();
            return stores;
        });
        ConsoleCapture console;
        openScreen(10s);
        const QString said =
            u"配置文件 %1 中的明文密码 (password) 未能移入密钥环: 无法保存密码: 密钥环拒绝了访问; "
            u"它留在文件中, 下次启动时再试"_qs.arg(IniPreferenceStore().filePath());
        QTRY_COMPARE(m_screen->messages().current(), said);
        // Nothing waits behind the message and the console has exactly one line: the notice comes
        // once in each place.
        QCOMPARE(m_screen->messages().waiting(), 0);
        QCOMPARE(console.lines(), QStringList{said});
        QCOMPARE(text("accountLine"), u"当前账号: old"_qs);
        // The password that could not be moved is still used for this run.
        QCOMPARE(m_screen->state().prefs()->readAccount().password, u"plain-pw"_qs);
        QVERIFY(!find<QLabel>("accountProblem")->isVisible());
    }

    void countersAndStatusFollowTheTicks()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        int probes = 0;
        // The first probe finds a working network and later ones find a portal page. The normal
        // count therefore stays at 1, and each check after the first logs in at the gateway.
        m_probe->setHandler([&probes](const RecordedRequest &) {
            ++probes;
            return Answer{ScriptedServer::httpReply(
                200, probes == 1 ? "Microsoft Connect Test" : "<html>portal</html>")};
        });
        m_gateway->setHandler([](const RecordedRequest &) {
            // A result of 1 in the gateway's reply is an accepted login, so the failure counter
            // has to stay at 0.
            return Answer{ScriptedServer::httpReply(200, "bv1003({\"result\":1})")};
        });
        openScreen(150ms);
        QTRY_COMPARE(text("normalCount"), u"网络正常: 1 次"_qs);
        QTRY_COMPARE(text("reconnectCount"), u"重连成功: 1 次"_qs);
        QTRY_COMPARE(text("statusLine"), u"运行状态: 重连成功"_qs);
        QCOMPARE(text("failCount"), u"重连失败: 0 次"_qs);
        // Compared after several changes, so a name set once when the label was made would be
        // found out.
        QCOMPARE(accessibleName(find<QLabel>("statusLine")), text("statusLine"));
        QCOMPARE(accessibleName(find<QLabel>("reconnectCount")), text("reconnectCount"));
    }

    void changingValuesArePlainText()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        openScreen(10s);
        // These lines show usernames and words from outside. With Qt's automatic format, a value
        // that looks like HTML would be rendered instead of shown.
        for (const char *name : {"accountLine", "statusLine", "normalCount", "reconnectCount", "failCount"})
            QVERIFY2(find<QLabel>(name)->textFormat() == Qt::PlainText, name);
        QVERIFY(m_screen->messages().textFormat() == Qt::PlainText);
    }

    void openDialogDisablesOnlyTheButtons()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        openScreen(150ms);
        waitForLoad();
        QTRY_COMPARE(text("statusLine"), u"运行状态: 网络正常"_qs);
        openDialog();
        const char *buttons[] = {"configureButton", "startButton", "checkUpdateButton"};
        const char *values[] = {"statusLine", "normalCount", "reconnectCount", "failCount"};
        // The ticks go on under the dialog, and each one redraws the screen.
        const QString countBefore = text("normalCount");
        // Waits for a check that ends under the open dialog. The redraw it causes sets the widgets
        // anew, which is the moment at which a button could become enabled again.
        QTRY_VERIFY(text("normalCount") != countBefore);
        for (const char *name : buttons)
            QVERIFY2(!find<QPushButton>(name)->isEnabled(), name);
        for (const char *name : values)
            QVERIFY2(find<QLabel>(name)->isEnabled(), name);

        QTest::mouseClick(find<QPushButton>("cancelButton"), Qt::LeftButton);
        QTRY_VERIFY(!dialogOpen());
        for (const char *name : buttons)
            QVERIFY2(find<QPushButton>(name)->isEnabled(), name);
    }

    // Enter and keypad Enter save from a field; Escape closes an untouched
    // dialog and asks first over a changed one.
    void dialogKeys_data()
    {
        QTest::addColumn<QString>("typed");   // added to the username
        QTest::addColumn<QList<int>>("keys"); // pressed on the username field, in turn
        QTest::addColumn<bool>("prompted");   // 放弃更改? shows after the keys
        QTest::addColumn<bool>("open");       // the dialog is still open after the keys
        QTest::addColumn<QString>("stored");  // the stored username afterwards
        QTest::newRow("Enter") << u"-new"_qs << QList<int>{Qt::Key_Return} << false << false
                               << u"student-new"_qs;
        QTest::newRow("keypad Enter")
            << u"-new"_qs << QList<int>{Qt::Key_Enter} << false << false << u"student-new"_qs;
        QTest::newRow("Escape, nothing changed")
            << QString() << QList<int>{Qt::Key_Escape} << false << false << u"student"_qs;
        QTest::newRow("Escape, changed")
            << u"-new"_qs << QList<int>{Qt::Key_Escape} << true << true << u"student"_qs;
        // The first Escape asks and the second takes the question back: the dialog stays open with
        // the edit, and nothing is stored.
        QTest::newRow("Escape twice keeps editing")
            << u"-new"_qs << QList<int>{Qt::Key_Escape, Qt::Key_Escape} << false << true << u"student"_qs;
        // While the question stands, Enter answers it with staying in the dialog and does not
        // reach the save, so the stored name is unchanged.
        QTest::newRow("Enter while asked does not save")
            << u"-new"_qs << QList<int>{Qt::Key_Escape, Qt::Key_Return} << false << true << u"student"_qs;
    }
    void dialogKeys()
    {
        QFETCH(QString, typed);
        QFETCH(QList<int>, keys);
        QFETCH(bool, prompted);
        QFETCH(bool, open);
        QFETCH(QString, stored);
        QVERIFY(storeAccount(u"student"_qs, canary));
        openScreen(10s);
        waitForLoad();
        openDialog();
        auto *user = find<QLineEdit>("usernameField");
        type(user, typed);
        for (int key : keys) {
            // Each key goes to the widget that has the focus by then, since the question may have
            // taken it from the field. The field is the fallback when the window has no focus
            // widget.
            QWidget *target = QApplication::focusWidget() ? QApplication::focusWidget() : user;
            // The keypad's Enter comes with its own modifier on a real keyboard, so it is sent
            // here as well.
            QTest::keyClick(target, Qt::Key(key), key == Qt::Key_Enter ? Qt::KeypadModifier : Qt::NoModifier);
        }
        QCOMPARE(dialogOpen(), open);
        if (open) {
            // Looked up only while the dialog is open, because find() counts a missing widget as a
            // failure.
            QCOMPARE(find<QWidget>("discardPrompt")->isVisible(), prompted);
            QCOMPARE(user->text(), u"student"_qs + typed);
        }
        QCOMPARE(m_screen->state().prefs()->readAccount().username, stored);
        // The account in memory is compared at once above; the file follows when the write has
        // ended, so it is retried.
        QTRY_COMPARE(storedUsername(), stored);
        if (prompted) {
            QCOMPARE(find<QLabel>("discardQuestion")->text(), u"放弃更改?"_qs);
            QTest::mouseClick(find<QPushButton>("discardButton"), Qt::LeftButton);
            QTRY_VERIFY(!dialogOpen());
            QCOMPARE(m_screen->state().prefs()->readAccount().username, u"student"_qs);
        }
    }

    // Each control that takes the focus has the ring around it, in a
    // colour that stands out from the panel in light and dark palettes.
    void focusRingOnEveryControl_data()
    {
        QTest::addColumn<bool>("dark");
        QTest::newRow("light") << false;
        QTest::newRow("dark") << true;
    }
    void focusRingOnEveryControl()
    {
        QFETCH(bool, dark);
        // Set before the screen is built, so its widgets get the theme from the beginning, and
        // held in a variable until the test ends.
        const auto theme = themed(dark);
        openNetworkSettings();
        // Key focus belongs to an active window; without one focusWidget() would be null in the
        // loop.
        m_screen->activateWindow();
        auto *panel = find<QWidget>("accountDialog");
        auto *ring = panel->findChild<FocusRing *>();
        QVERIFY(ring);
        QSet<QString> ringed;
        // Twelve steps go past the eight controls named below and around to the first again. The
        // focus must stay inside the panel the whole way, so Tab cannot reach the screen behind
        // the dialog.
        for (int step = 0; step < 12; ++step) {
            QWidget *focused = QApplication::focusWidget();
            QVERIFY(focused && panel->isAncestorOf(focused));
            QCOMPARE(ring->target(), focused);
            QVERIFY(ring->isVisible());
            // Mapped to the panel because the ring's geometry is in the panel's coordinates too.
            const QRect control(focused->mapTo(panel, QPoint(0, 0)), focused->size());
            QVERIFY(ring->geometry().contains(control));
            // Together with the line above this means that the ring reaches beyond the control on
            // at least one side. A ring of exactly the same size would hide under or over its
            // border.
            QVERIFY(ring->geometry() != control);
            // The ring as drawn: its left edge at mid-height, over the panel.
            const QImage image = panel->grab().toImage();
            // One pixel in from the ring's left edge, half way down, where a straight piece of the
            // line is drawn and no rounded corner.
            const QColor drawn = image.pixelColor(ring->x() + 1, ring->y() + ring->height() / 2);
            const QColor background = panel->palette().color(QPalette::Window);
            QVERIFY2(contrast(drawn, background) >= 2.0,
                     qPrintable(focused->objectName() + u' ' + drawn.name() + u' ' + background.name()));
            // A set, since the controls at the start of the round come up twice.
            ringed << focused->objectName();
            QTest::keyClick(focused, Qt::Key_Tab);
        }
        for (const char *name : {"usernameField", "passwordField", "networkToggle", "gatewayField",
                                 "probeHostField", "interfaceField", "cancelButton", "saveButton"})
            QVERIFY2(ringed.contains(QString::fromLatin1(name)), name);
    }

    // In a dark palette no control is a light slab: the disabled 保存 and the
    // hovered 取消 take the palette's colours, and the error text reads.
    void darkPaletteHasNoLightSlabs()
    {
        // Taken before the dark theme replaces the application's palette; the last check of this
        // test needs the light one.
        const QPalette light = QApplication::palette();
        const auto theme = themed(true);
        openNetworkSettings();
        // A malformed address disables 保存 and brings up the error text, the two things looked at
        // below.
        retype("gatewayField", u"not a host"_qs);
        auto *save = find<QPushButton>("saveButton");
        QVERIFY(!save->isEnabled());
        // The palette's button colour 0x3A has a lightness of about 0.23, while a light grey such
        // as 0xEF would have 0.94. A limit of 0.4 parts the two clearly.
        QVERIFY2(commonColour(save).lightnessF() < 0.4, qPrintable(commonColour(save).name()));
        auto *cancel = find<QPushButton>("cancelButton");
        QTest::mouseMove(cancel);
        // Set by hand as well, so that the button is drawn as hovered even if the move has not
        // reached it as an enter event.
        cancel->setAttribute(Qt::WA_UnderMouse, true);
        QVERIFY2(commonColour(cancel).lightnessF() < 0.4, qPrintable(commonColour(cancel).name()));
        auto *message = find<QLabel>("gatewayMessage");
        const QColor window = message->palette().color(QPalette::Window);
        // 4.5 is the ratio that WCAG asks for text of normal size.
        QVERIFY(contrast(message->palette().color(QPalette::WindowText), window) >= 4.5);
        // Light: the same red is dark enough.
        QVERIFY(contrast(errorColor(light), light.color(QPalette::Window)) >= 4.5);
    }

    // A URL pasted into an address field, or a full-width colon, becomes
    // host[:port] there.
    void addressFieldsTakeAPastedUrl_data()
    {
        QTest::addColumn<QString>("pasted"); // empty: typed instead
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("field");
        QTest::newRow("URL") << u"http://192.0.2.55/"_qs << QString() << u"192.0.2.55"_qs;
        // The scheme, path and query go and the port stays, as it is part of the address.
        QTest::newRow("URL with port and path")
            << u"https://192.0.2.55:8080/portal?x=1"_qs << QString() << u"192.0.2.55:8080"_qs;
        // The brackets have to stay: without them the port could not be told from the last group
        // of the IPv6 address.
        QTest::newRow("IPv6 URL") << u"http://[fe80::1]:8080/"_qs << QString() << u"[fe80::1]:8080"_qs;
        QTest::newRow("plain host pasted") << u"192.0.2.55:8080"_qs << QString() << u"192.0.2.55:8080"_qs;
        QTest::newRow("full-width colon typed")
            << QString() << u"192.0.2.55：8080"_qs << u"192.0.2.55:8080"_qs;
        QTest::newRow("full-width colon pasted")
            << u"192.0.2.55：8080"_qs << QString() << u"192.0.2.55:8080"_qs;
    }
    void addressFieldsTakeAPastedUrl()
    {
        QFETCH(QString, pasted);
        QFETCH(QString, typed);
        QFETCH(QString, field);
        openNetworkSettings();
        auto *gateway = find<QLineEdit>("gatewayField");
        gateway->clear();
        // Pasting and typing reach the field in different ways: Ctrl+V brings the text in one
        // piece, type() one character at a time. Both have to end in the same host[:port].
        if (!pasted.isEmpty()) {
            QGuiApplication::clipboard()->setText(pasted);
            QTest::keyClick(gateway, Qt::Key_V, Qt::ControlModifier);
        } else {
            type(gateway, typed);
        }
        QCOMPARE(gateway->text(), field);
        QVERIFY(!find<QLabel>("gatewayMessage")->isVisible());
        QVERIFY(find<QPushButton>("saveButton")->isEnabled());
        QTest::keyClick(gateway, Qt::Key_Return);
        QVERIFY(!dialogOpen());
        // What is stored is the cleaned text that the field showed, not the URL that was pasted.
        QCOMPARE(m_screen->state().prefs()->readNetwork().gateway, std::optional(field));
    }

    void dialogIsNamedForAssistiveTechnology()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        NetworkSettings commandLine;
        // A gateway from the command line makes that field read-only, which the colours at the end
        // of the test need; the probe host is left editable for comparison.
        commandLine.gateway = u"127.0.0.1:8082"_qs;
        openScreen(10s, commandLine);
        waitForLoad();
        openDialog();
        openNetworkSection();
        QCOMPARE(accessibleName(find<QWidget>("accountDialogBarrier")), u"配置账号"_qs);
        QCOMPARE(accessibleName(find<QWidget>("accountDialog")), u"配置账号"_qs);
        auto *interfaces = find<QComboBox>("interfaceField");
        // Makes sure that the combo box does not happen to show its own label, as the name check
        // after it would then prove nothing.
        QVERIFY(interfaces->currentText() != u"网络接口"_qs);
        QCOMPARE(accessibleName(interfaces), u"网络接口"_qs);
        // The read-only gateway is drawn on the window's colour, not as a field.
        auto *gateway = find<QLineEdit>("gatewayField");
        auto *probe = find<QLineEdit>("probeHostField");
        QVERIFY(gateway->isReadOnly());
        // A read-only field has the same base and window colour and looks like plain text; the
        // editable one beside it has to differ.
        QCOMPARE(gateway->palette().color(QPalette::Base), gateway->palette().color(QPalette::Window));
        QVERIFY(probe->palette().color(QPalette::Base) != probe->palette().color(QPalette::Window));
    }

    // A long username is cut short in the account line, whole in its tooltip
    // and accessible name, and does not widen the window.
    void longUsernameIsElided()
    {
        // 204 characters, far wider than the 500 pixels of the window. The distinct end shows that
        // text, tooltip and accessible name have the whole of it.
        const QString name = QString(200, u'x') + u"-end"_qs;
        QVERIFY(storeAccount(name, canary));
        openScreen(10s);
        waitForLoad();
        auto *line = find<ElidedLabel>("accountLine");
        QTRY_COMPARE(line->text(), u"当前账号: "_qs + name);
        QCOMPARE(line->toolTip(), line->text());
        QCOMPARE(accessibleName(line), line->text());
        // If the label asked for the width of its full text, the window could not be made smaller
        // than that, and the screen would grow with the username.
        QVERIFY2(m_screen->minimumSizeHint().width() < 500,
                 qPrintable(QString::number(m_screen->minimumSizeHint().width())));
        QVERIFY(m_screen->sizeHint().width() < 600);
        QCOMPARE(m_screen->width(), 500);
        // text() keeps the whole string and shownText() what is drawn, so the cut is looked for in
        // the latter; U+2026 is the ellipsis.
        QVERIFY2(line->shownText().endsWith(QChar(0x2026)),
                 qPrintable(line->shownText() + u' ' + QString::number(line->contentsRect().width())));
        QVERIFY(line->shownText().startsWith(u"当前账号: xxx"_qs));
        QVERIFY2(line->fontMetrics().horizontalAdvance(line->shownText()) <= line->contentsRect().width(),
                 qPrintable(QString::number(line->fontMetrics().horizontalAdvance(line->shownText()))));
        // Nothing else is cut off: the window is held as wide as the rest needs.
        QVERIFY(m_screen->minimumSizeHint().width()
                >= find<QLabel>("authorsCredit")->minimumSizeHint().width());
        // A short one is shown whole.
        m_screen->state().setAccountFields(u"student"_qs, canary);
        // The same label, given a short name through the state, has to drop the ellipsis without a
        // resize.
        QTRY_COMPARE(line->shownText(), u"当前账号: student"_qs);
        QCOMPARE(line->toolTip(), u"当前账号: student"_qs);
    }

    // Paused, the status line keeps its text; 已暂停 with 继续检查 shows beside it.
    void pauseShowsInTheWindow()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        openScreen(150ms);
        waitForLoad();
        QTRY_COMPARE(text("statusLine"), u"运行状态: 网络正常"_qs);
        auto *row = find<QWidget>("pausedRow");
        QVERIFY(!row->isVisible());
        // Paused through the state, as the window's row has a button for resuming; the row has to
        // show within the call.
        m_screen->state().pause();
        QVERIFY(row->isVisible());
        QCOMPARE(text("pausedLine"), u"已暂停"_qs);
        QCOMPARE(text("statusLine"), u"运行状态: 网络正常"_qs);
        // Counted after the pause. The 500ms that follow are more than three periods of 150ms, so
        // a loop still running would raise the number.
        const qsizetype probes = m_probe->requests().size();
        QTest::qWait(500);
        QCOMPARE(m_probe->requests().size(), probes);
        auto *resume = find<QToolButton>("resumeButton");
        QCOMPARE(resume->text(), u"继续检查"_qs);
        QCOMPARE(accessibleName(resume), u"继续检查"_qs);
        QTest::mouseClick(resume, Qt::LeftButton);
        QVERIFY(!m_screen->state().isPaused());
        QVERIFY(!row->isVisible());
        // Resuming has to bring the checks back by itself; the button alone is clicked.
        QTRY_VERIFY(m_probe->requests().size() > probes);
    }

    // A check that waits on the network shows the busy mark beside the
    // status once it has waited a moment, without moving the status line.
    void busyMarkWhileACheckWaits()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        m_probe->setHandler([](const RecordedRequest &) {
            // The answer is the good one but comes late, so the check lasts long enough for the
            // mark to show and still ends in 网络正常.
            Answer answer{ScriptedServer::httpReply(200, "Microsoft Connect Test")};
            answer.delay = 800ms; // within the probe's time limit
            return answer;
        });
        // Far longer than the 800ms a check takes, so there is a pause between checks in which the
        // mark can be seen to go.
        openScreen(3s);
        waitForLoad();
        auto *mark = find<QWidget>("checkingMark");
        auto *status = find<QLabel>("statusLine");
        // Follows the state from here on. The load may already have begun a check, and the watch
        // leaves that one out.
        CheckWatch watch(m_screen->state(), mark);
        // A check whose start was seen, so that the mark's delay can be measured.
        QTRY_VERIFY_WITH_TIMEOUT(!watch.checks.isEmpty() && watch.checks.first().markShownAtMs >= 0, 10000);
        QVERIFY(mark->isVisible());
        // Not before the delay (a coarse timer may fire a twentieth early, and
        // the watch sees the start a little after the timer was set).
        const qint64 delayMs = std::chrono::milliseconds(BrevaltAuthPC::busyMarkDelay).count();
        // Nine tenths of the delay are accepted: were it 300ms, the mark could come from 270ms on
        // but not earlier.
        QVERIFY2(watch.checks.first().markShownAtMs >= delayMs * 9 / 10,
                 qPrintable(QString::number(watch.checks.first().markShownAtMs)));
        QCOMPARE(accessibleName(mark), u"正在检查"_qs);
        // Noted while the mark is showing and compared after it has gone, so a layout that gives
        // the mark its room by shifting the line is caught.
        const QPoint statusAt = status->pos();
        // The mark's centre and the line's may be one pixel apart, as both halves are rounded down
        // when a height is odd.
        QVERIFY(qAbs((mark->y() + mark->height() / 2) - (status->y() + status->height() / 2)) <= 1);
        QVERIFY(mark->x() >= status->x() + status->width());
        QTRY_VERIFY_WITH_TIMEOUT(!mark->isVisible(), 10000);
        QVERIFY(watch.checks.first().tookMs >= 0);
        QCOMPARE(text("statusLine"), u"运行状态: 网络正常"_qs);
        QCOMPARE(status->pos(), statusAt);
    }

    // A check that is over quickly never shows the mark: it would only flash.
    void quickCheckShowsNoBusyMark()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        openScreen(100ms);
        waitForLoad();
        auto *mark = find<QWidget>("checkingMark");
        CheckWatch watch(m_screen->state(), mark);
        const qint64 delayMs = std::chrono::milliseconds(BrevaltAuthPC::busyMarkDelay).count();
        // Counts finished checks that took less than two thirds of the delay. The margin leaves
        // out those near the limit, where the timer might rightly have fired first.
        const auto quick = [&] {
            qsizetype n = 0;
            for (const CheckWatch::Check &check : std::as_const(watch.checks))
                n += check.tookMs >= 0 && check.tookMs < delayMs * 2 / 3;
            return n;
        };
        // Five quick checks, so that the result does not rest on a single one. Slow ones on a busy
        // machine are neither counted here nor judged below, and the long limit leaves time for
        // enough quick ones.
        QTRY_VERIFY_WITH_TIMEOUT(quick() >= 5, 15000);
        for (const CheckWatch::Check &check : std::as_const(watch.checks)) {
            if (check.tookMs >= 0 && check.tookMs < delayMs * 2 / 3)
                QCOMPARE(check.markShownAtMs, -1);
        }
    }

    // The mark steps while it is shown and holds still once hidden: a
    // hidden mark must not keep a timer waking the window between checks.
    void busyMarkStepsOnlyWhileShown()
    {
        QWidget holder;
        // Used by itself, without the screen, so no check shows or hides it. The holder owns it.
        auto *mark = new BusyMark(&holder);
        mark->setAccessibleName(u"正在检查"_qs);
        holder.show();
        QVERIFY(QTest::qWaitForWindowExposed(&holder));
        QCOMPARE(accessibleName(mark), u"正在检查"_qs);
        QAccessibleInterface *told = QAccessible::queryAccessibleInterface(mark);
        QVERIFY(told);
        QCOMPARE(told->role(), QAccessible::Animation);
        QCOMPARE(mark->litDot(), 0);
        QSet<int> seen;
        // Called again at each poll of the retrying check, and each call notes the dot lit at that
        // moment. It is true once all three have been seen, which proves that the mark goes round
        // and does not just change once.
        const auto litEach = [&] {
            seen.insert(mark->litDot());
            return seen.size() == 3;
        };
        QTRY_VERIFY_WITH_TIMEOUT(litEach(), 5000);
        mark->hide();
        // The wait below lasts two and a half steps, not three: with three dots, a third step
        // would light this one again and a timer still running would go unnoticed.
        const int held = mark->litDot();
        // Long enough for two steps, which would leave another dot lit.
        QTest::qWait(BusyMark::stepMs * 5 / 2);
        QCOMPARE(mark->litDot(), held);
    }

    void copyingDiagnosticsSaysSo()
    {
        QVERIFY(storeAccount(QString(), QString()));
        openScreen(10s);
        m_screen->showLog();
        auto *view = m_screen->findChild<LogView *>(u"logView"_qs);
        QVERIFY(view);
        // Emptied first, so that the text found after the click was put there by the button.
        QGuiApplication::clipboard()->clear();
        QVERIFY(view->messages().current().isEmpty());
        QTest::mouseClick(find<QPushButton>("copyDiagnosticsButton"), Qt::LeftButton);
        QCOMPARE(QGuiApplication::clipboard()->text(), m_screen->diagnostics());
        // The notice appears in the log view's own messages, which is where the user is looking,
        // and not in those of the screen behind it.
        QCOMPARE(view->messages().current(), u"已复制"_qs);
        QVERIFY(view->messages().isVisible());
        // It has to lie inside the view, as a message placed for another window's size would be
        // cut off.
        QVERIFY(view->rect().contains(view->messages().geometry()));
    }

    void dialogFitsTheWindow_data()
    {
        QTest::addColumn<int>("openedAt"); // the window's width when the dialog opens
        QTest::addColumn<int>("width");    // and when it is checked
        QTest::addColumn<bool>("networkOpen");
        QTest::newRow("wide") << 800 << 800 << false;
        QTest::newRow("narrow") << 300 << 300 << false;
        // The two widths differ in this row: the panel is laid out for 800 and has to shrink
        // afterwards, which a size worked out once at opening would not do.
        QTest::newRow("narrowed while open") << 800 << 300 << false;
        QTest::newRow("network settings, wide") << 800 << 800 << true;
        QTest::newRow("network settings, narrowed while open") << 800 << 300 << true;
    }
    void dialogFitsTheWindow()
    {
        QFETCH(int, openedAt);
        QFETCH(int, width);
        QFETCH(bool, networkOpen);
        QVERIFY(storeAccount(u"student"_qs, canary));
        // A long interface text must not widen the panel.
        QVERIFY(storeNetwork({std::nullopt, std::nullopt, u"qvk-missing-interface-name"_qs.left(15)}));
        // The stored interface name is cut to 15 characters, the longest that Linux allows, and
        // belongs to no interface, so the box shows it with its mark behind, which is the longest
        // such text.
        openScreen(10s);
        m_screen->resize(openedAt, 600);
        QTRY_COMPARE(m_screen->width(), openedAt);
        waitForLoad();
        openDialog();
        QList<QWidget *> parts;
        if (networkOpen) {
            openNetworkSection();
            // The malformed address brings up its message, so the test covers the section at its
            // fullest.
            retype("gatewayField", u"not a host"_qs); // with its message shown
            parts = {find<QLineEdit>("gatewayField"), find<QLabel>("gatewayMessage"),
                     find<QComboBox>("interfaceField")};
        }
        // The dialog is already open here. In rows with equal widths this changes nothing.
        m_screen->resize(width, 600);
        QTRY_COMPARE(m_screen->width(), width);
        auto *panel = m_screen->findChild<QWidget *>(u"accountDialog"_qs);
        QVERIFY(panel);
        // With enough room the panel keeps its own 320 pixels and does not grow with the window.
        // At 300 that cannot be, and the test asks only that the parts stay inside.
        if (width >= 400)
            QCOMPARE(panel->width(), 320);
        parts += {panel, find<QLineEdit>("usernameField"), find<QPushButton>("cancelButton"),
                  find<QPushButton>("saveButton")};
        for (QWidget *part : parts) {
            const QRect onScreen(part->mapTo(m_screen.get(), QPoint(0, 0)), part->size());
            QVERIFY2(m_screen->rect().contains(onScreen),
                     qPrintable(part->objectName() + u' ' + QString::number(onScreen.left()) + u' '
                                + QString::number(onScreen.right())));
        }
    }

    // Closed at first, so that the dialog shows the account as before; open,
    // it shows the settings in effect: the stored ones over the built-in.
    void networkSectionOpensOnDemand()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        // A gateway and an interface are stored but no probe host, so that one field has to show a
        // stored value and another the built-in one.
        QVERIFY(storeNetwork({u"[::1]:8081"_qs, std::nullopt, u"qvk-missing9"_qs}));
        openScreen(10s);
        waitForLoad();
        openDialog();
        auto *toggle = find<QToolButton>("networkToggle");
        QVERIFY(toggle->isVisible());
        QVERIFY(!toggle->isChecked());
        QVERIFY(!find<QWidget>("networkSection")->isVisible());
        QVERIFY(!find<QLineEdit>("gatewayField")->isVisible());
        QVERIFY(!find<QComboBox>("interfaceField")->isVisible());

        openNetworkSection();
        QCOMPARE(find<QLineEdit>("gatewayField")->text(), u"[::1]:8081"_qs);
        // The placeholder is the built-in address, which takes effect when the field is emptied.
        QCOMPARE(find<QLineEdit>("gatewayField")->placeholderText(), m_gateway->authority());
        QCOMPARE(find<QLineEdit>("probeHostField")->text(), m_probe->authority());
        auto *interfaces = find<QComboBox>("interfaceField");
        QCOMPARE(interfaces->itemText(0), u"自动"_qs);
        // The entry for automatic choice has empty data, which stands for no interface chosen.
        QCOMPARE(interfaces->itemData(0).toString(), QString());
        // The machine's own are listed with their addresses; the stored one
        // that is not there stays chosen, marked.
        const int loopback = interfaces->findData(u"lo"_qs);
        // findData gives -1 when nothing matches, and index 0 is the automatic entry, so a listed
        // interface has an index above zero.
        QVERIFY(loopback > 0);
        QVERIFY2(interfaces->itemText(loopback).contains(u"127.0.0.1"_qs),
                 qPrintable(interfaces->itemText(loopback)));
        QCOMPARE(interfaces->currentData().toString(), u"qvk-missing9"_qs);
        QCOMPARE(interfaces->currentText(), u"qvk-missing9 (未找到)"_qs);
        QCOMPARE(accessibleName(find<QWidget>("networkToggle")), u"网络设置"_qs);
        QCOMPARE(accessibleName(find<QWidget>("gatewayField")), u"网关地址"_qs);
        QCOMPARE(accessibleName(find<QWidget>("probeHostField")), u"检测地址"_qs);
        // On Linux a combo box's accessible name is its current text, and its
        // label comes through the buddy relation.
        QCOMPARE(interfaces->accessibleName(), u"网络接口"_qs);
        // The note is there only for a value from the command line, and this run has none.
        QVERIFY(m_screen->findChild<QLabel *>(u"gatewayNote"_qs) == nullptr);
    }

    // The known networks are listed under 网络设置, each with its 移除; a
    // removal takes the network out of the list and the file at once.
    void removesAKnownNetwork()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        // The first text of each pair identifies the network and the second is the label shown.
        // The Wi-Fi label has markup in it, to see that the network's name is not rendered.
        const KnownNetwork wired{u"eth0/02:00:5e:00:00:01/"_qs, u"有线 eth0, 路由器 02:00:5e:00:00:01"_qs};
        const KnownNetwork wifi{u"wlan0/02:00:5e:00:00:02/3c623e"_qs,
                                u"Wi-Fi \"<b>\", 路由器 02:00:5e:00:00:02"_qs};
        QVERIFY(storeKnownNetworks({wired, wifi}));
        openScreen(10s);
        waitForLoad();
        openDialog();
        openNetworkSection();
        QCOMPARE(text("campusNetworksTitle"), u"校园网络"_qs);
        QList<QWidget *> rows = m_screen->findChildren<QWidget *>(u"campusNetwork"_qs);
        QCOMPARE(rows.size(), 2);
        // The rows come in the order in which the networks were stored, and each is named by its
        // own label.
        QCOMPARE(accessibleName(rows[0]), u"校园网络 "_qs + wired.label);
        QCOMPARE(accessibleName(rows[1]), u"校园网络 "_qs + wifi.label);
        auto *wifiLabel = rows[1]->findChild<QLabel *>(u"campusNetworkLabel"_qs);
        QVERIFY(wifiLabel);
        QCOMPARE(wifiLabel->text(), wifi.label);
        QCOMPARE(wifiLabel->textFormat(), Qt::PlainText);

        // The buttons all read 移除, so the accessible name, which includes the network's label, is
        // what tells them apart, for this test as for a screen reader.
        QPushButton *remove = nullptr;
        for (QPushButton *button : m_screen->findChildren<QPushButton *>(u"removeCampusNetwork"_qs))
            if (accessibleName(button) == u"移除 "_qs + wifi.label)
                remove = button;
        QVERIFY(remove);
        QCOMPARE(remove->text(), u"移除"_qs);
        QTest::mouseClick(remove, Qt::LeftButton);
        QTRY_COMPARE(m_screen->findChildren<QWidget *>(u"campusNetwork"_qs).size(), 1);
        QCOMPARE(accessibleName(m_screen->findChild<QWidget *>(u"campusNetwork"_qs)),
                 u"校园网络 "_qs + wired.label);
        // The guard's list has changed by the time the row is gone, while the file is written
        // afterwards and is therefore retried.
        QCOMPARE(m_screen->state().campusGuard().knownNetworks(), QList<KnownNetwork>{wired});
        QTRY_COMPARE(storedKnownNetworks(), QList<KnownNetwork>{wired});
        // A removal takes effect by itself, without 保存, and must not close the dialog.
        QVERIFY(dialogOpen());
    }

    void malformedAddressIsRefused_data()
    {
        QTest::addColumn<QString>("field");
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("says"); // a pattern, besides 主机:端口
        // The example line: an address alone and with a port.
        const QString example = uR"(\n例如 (\S+) 或 \1:8080$)"_qs;
        // For the ports 70000 and 0, one on either side of the range.
        const QString portRange = u"端口应在 1 到 65535 之间"_qs;
        // The example pattern refers back to the address it has matched: the second one must be
        // the same with :8080 added, so two unrelated examples would not pass.
        QTest::newRow("gateway with a path") << u"gateway"_qs << u"127.0.0.55/login"_qs << example;
        // Without brackets this may be an address with a port or one longer address, so it is
        // refused with a hint of its own.
        QTest::newRow("gateway, unbracketed IPv6")
            << u"gateway"_qs << u"::1:8080"_qs << u"IPv6 地址应加方括号"_qs;
        QTest::newRow("gateway, not a host") << u"gateway"_qs << u"not a host"_qs << example;
        QTest::newRow("probe host port out of range")
            << u"probeHost"_qs << u"127.0.0.1:70000"_qs << portRange;
        QTest::newRow("probe host port zero") << u"probeHost"_qs << u"127.0.0.1:0"_qs << portRange;
        QTest::newRow("probe host with a scheme") << u"probeHost"_qs << u"http://example"_qs << example;
    }
    void malformedAddressIsRefused()
    {
        QFETCH(QString, field);
        QFETCH(QString, typed);
        QFETCH(QString, says);
        QVERIFY(storeAccount(u"student"_qs, canary));
        openScreen(10s);
        waitForLoad();
        openDialog();
        openNetworkSection();
        // Field and message names are made from the row's first column. The byte array is kept in
        // a variable because its constData() is used until the end of the test.
        const QByteArray edit = (field + u"Field"_qs).toLatin1();
        auto *message = find<QLabel>((field + u"Message"_qs).toLatin1().constData());
        auto *save = find<QPushButton>("saveButton");
        QVERIFY(!message->isVisible());
        // The message has room kept for it: nothing moves when it shows.
        QList<std::pair<QWidget *, QPoint>> places;
        // The positions are noted while no message shows and compared twice, after the message has
        // come and after it has gone.
        for (const char *name : {"gatewayField", "probeHostField", "interfaceField"}) {
            QWidget *widget = find<QWidget>(name);
            places.append({widget, widget->mapTo(m_screen.get(), QPoint(0, 0))});
        }
        retype(edit.constData(), typed);
        QVERIFY(message->isVisible());
        QVERIFY(message->text().contains(u"主机:端口"_qs));
        QVERIFY2(message->text().contains(QRegularExpression(says)), qPrintable(message->text()));
        QCOMPARE(accessibleName(message), message->text());
        // The field carries the message as its description, so it is read out where the user is
        // typing and not just where it stands on the screen.
        QCOMPARE(accessibleDescription(find<QLineEdit>(edit.constData())), message->text());
        QVERIFY(message->height() >= message->heightForWidth(message->width())); // none of it cut off
        for (const auto &[widget, at] : places)
            QCOMPARE(widget->mapTo(m_screen.get(), QPoint(0, 0)), at);
        QVERIFY(!save->isEnabled());
        // A disabled button ignores click(), and Return is then sent straight to the field. Both
        // ways of saving are tried, and the dialog has to stay open with nothing stored.
        save->click();
        QKeyEvent enter(QEvent::KeyPress, Qt::Key_Return, Qt::NoModifier);
        QApplication::sendEvent(find<QLineEdit>(edit.constData()), &enter);
        QVERIFY(dialogOpen());
        // Three unset values, as init() left them.
        QCOMPARE(m_screen->state().prefs()->readNetwork(), NetworkSettings{});

        retype(edit.constData(), u"127.0.0.1:8080"_qs);
        QVERIFY(!message->isVisible());
        QVERIFY(!accessibleDescription(find<QLineEdit>(edit.constData())).contains(u"主机:端口"_qs));
        for (const auto &[widget, at] : places)
            QCOMPARE(widget->mapTo(m_screen.get(), QPoint(0, 0)), at);
        QVERIFY(save->isEnabled());
        // An empty field is valid as well: it means that the built-in address is used.
        retype(edit.constData(), QString()); // empty: the built-in value
        QVERIFY(save->isEnabled());
    }

    // A stored address skipped as malformed goes once its field is emptied
    // and saved: the file no longer holds it, and the account stays.
    void emptiedFieldRemovesAMalformedStoredValue()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        {
            const Stores stores = defaultStores();
            stores.preferences->load();
            // Written straight into the file, past the dialog that would have refused port 0.
            stores.preferences->setValue(settingKey(Setting::Gateway), u"127.0.0.1:0"_qs);
            QVERIFY(await(stores.preferences->persist()).has_value());
        }
        openScreen(10s);
        waitForLoad();
        openDialog();
        openNetworkSection();
        // The malformed value is not shown: the field has the address that is really used, the
        // built-in one. Emptying it is still a change that removes the stored key.
        QCOMPARE(find<QLineEdit>("gatewayField")->text(), m_gateway->authority()); // the value in effect
        retype("gatewayField", QString());
        QTest::mouseClick(find<QPushButton>("saveButton"), Qt::LeftButton);
        QVERIFY(!dialogOpen());

        const Stores stores = defaultStores();
        stores.preferences->load();
        // nullopt means that the key is gone from the file; an empty value left behind would
        // compare as different.
        QCOMPARE(stores.preferences->value(settingKey(Setting::Gateway)), std::nullopt);
        QCOMPARE(stores.preferences->value(u"username"_qs), std::optional(u"student"_qs));
        QCOMPARE(m_screen->state().prefs()->readNetwork(), NetworkSettings{});
        QCOMPARE(m_screen->state().endpoints().gatewayHost, m_gateway->authority());
    }

    void commandLineValuesAreReadOnly()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        // Stored, command-line and later typed addresses differ only in the port, so 8081, 8082
        // and 8083 tell which source a value came from.
        QVERIFY(storeNetwork({u"127.0.0.1:8081"_qs, std::nullopt, u"qvk-stored"_qs}));
        NetworkSettings commandLine;
        commandLine.gateway = u"127.0.0.1:8082"_qs;
        openScreen(10s, commandLine);
        waitForLoad();
        // The command line wins over the stored gateway, while the interface, not given there,
        // comes from the file.
        QCOMPARE(m_screen->state().endpoints().gatewayHost, u"127.0.0.1:8082"_qs);
        QCOMPARE(m_screen->state().endpoints().interfaceName, u"qvk-stored"_qs);
        openDialog();
        openNetworkSection();
        auto *gateway = find<QLineEdit>("gatewayField");
        QCOMPARE(gateway->text(), u"127.0.0.1:8082"_qs);
        QVERIFY(gateway->isReadOnly());
        // Typed as a user would, to see that the read-only field really takes no input.
        QTest::keyClicks(gateway, u"9"_qs);
        QCOMPARE(gateway->text(), u"127.0.0.1:8082"_qs);
        QCOMPARE(find<QLabel>("gatewayNote")->text(), u"由命令行指定"_qs);
        QVERIFY(find<QLabel>("gatewayNote")->isVisible());
        QVERIFY(!find<QLineEdit>("probeHostField")->isReadOnly());
        QVERIFY(find<QComboBox>("interfaceField")->isEnabled());
        // The other two settings have no note and stay editable: one command-line value does not
        // lock the rest.
        QVERIFY(m_screen->findChild<QLabel *>(u"probeHostNote"_qs) == nullptr);
        QVERIFY(m_screen->findChild<QLabel *>(u"interfaceNote"_qs) == nullptr);

        // Saving leaves the stored gateway alone: the command line's is for this run.
        retype("probeHostField", u"127.0.0.1:8083"_qs);
        QTest::mouseClick(find<QPushButton>("saveButton"), Qt::LeftButton);
        QVERIFY(!dialogOpen());
        const NetworkSettings stored = m_screen->state().prefs()->readNetwork();
        // The file keeps 8081 for the gateway though 8082 was in the field, and takes 8083 for the
        // probe host. The endpoints in use, checked next, go on with 8082.
        QCOMPARE(stored, (NetworkSettings{u"127.0.0.1:8081"_qs, u"127.0.0.1:8083"_qs, u"qvk-stored"_qs}));
        QCOMPARE(m_screen->state().endpoints().gatewayHost, u"127.0.0.1:8082"_qs);
        QCOMPARE(m_screen->state().endpoints().probeHost, u"127.0.0.1:8083"_qs);
    }

    // The tick after the save logs in at the new gateway, and the next run
    // starts there too.
    void savedGatewayIsUsedByTheNextTick()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        ScriptedServer otherGateway(ScriptedServer::Mode::Http);
        QVERIFY(otherGateway.isListening());
        // With a portal page at each probe every check has to log in, so the requests at a gateway
        // show which one is in use.
        m_probe->setHandler([](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(200, "<html>portal</html>")};
        });
        for (ScriptedServer *gateway : {m_gateway, &otherGateway})
            gateway->setHandler([](const RecordedRequest &) {
                return Answer{ScriptedServer::httpReply(200, "bv1003({\"result\":1})")};
            });
        openScreen(150ms);
        QTRY_VERIFY(m_gateway->requests().size() >= 1);
        openDialog();
        openNetworkSection();
        retype("gatewayField", otherGateway.authority());
        QTest::mouseClick(find<QPushButton>("saveButton"), Qt::LeftButton);
        QVERIFY(!dialogOpen());
        // Counted right after the save, so that later growth belongs to a login already under way.
        const qsizetype before = m_gateway->requests().size();
        // Two requests show that the loop has stayed with the new gateway and did not just ask it
        // once.
        QTRY_VERIFY(otherGateway.requests().size() >= 2);
        // At most one login that had started before the save ends at the old one.
        QVERIFY(m_gateway->requests().size() <= before + 1);
        QVERIFY(otherGateway.requests().first().target.startsWith("/"));

        // The screen goes before the provider it refers to is replaced. The new pair then reads
        // the file as the next run would.
        m_screen.reset();
        m_accounts = std::make_unique<AccountSettingsProvider>(defaultStores);
        openScreen(10s);
        waitForLoad();
        QCOMPARE(m_screen->state().endpoints().gatewayHost, otherGateway.authority());
    }

    void buttonsFollowTheWindowWidth_data()
    {
        QTest::addColumn<int>("width");
        QTest::newRow("wide") << 800;
        QTest::newRow("narrow") << 300;
    }
    void buttonsFollowTheWindowWidth()
    {
        QFETCH(int, width);
        QVERIFY(storeAccount(QString(), QString()));
        openScreen();
        m_screen->resize(width, 600);
        QTRY_COMPARE(m_screen->width(), width);
        // Six tenths of the width: 480 at 800 and 180 at 300. Retried because the layout follows
        // the resize a little later.
        for (const char *name : {"configureButton", "startButton", "checkUpdateButton"})
            QTRY_COMPARE(find<QPushButton>(name)->width(), int(width * 0.6));
    }

    // Under the counters, the last failure's time and reason, until a good
    // check; the 日志 view and the diagnostics hold the same reasons. None of
    // them shows the gateway's words, which echo the password (HTML-escaped).
    void lastFailureShowsWhyUntilAGoodCheck()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        bool accept = false;
        m_probe->setHandler([](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(200, "<html>portal</html>")};
        });
        // The refusal repeats the password in its HTML-escaped form, so a filter that looks for
        // the plain form alone would let it through.
        const QByteArray echoed =
            "bv1003({\"result\":0,\"msg\":\"<b>" + canary.toHtmlEscaped().toUtf8() + "</b> 错误\"})";
        // The flag is captured by reference so that the test can turn refusals into accepted
        // logins, and the reply by value.
        m_gateway->setHandler([&accept, echoed](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(200, accept ? "bv1003({\"result\":1})" : echoed,
                                                    {{"Content-Type", "text/javascript; charset=utf-8"}})};
        });
        openScreen(150ms);
        // Every tick logs in, as if the gateway had not refused: this is about how a reason shows.
        m_screen->state().setBackOff(std::make_shared<portal::LoginBackOff>(portal::BackOffTimes{0ms, 0ms}));
        QLabel *lastFailure = find<QLabel>("lastFailure");
        QVERIFY(!lastFailure->isVisible());
        QTRY_VERIFY(lastFailure->isVisible());
        const QString reason = u"检测到认证页面; 网关拒绝登录 (回复中含有密码，已隐去)"_qs;
        // The time is matched by its shape, since its value is not known. The reason is escaped
        // because its parentheses would otherwise form a group.
        QVERIFY2(QRegularExpression(u"^上次失败 \\d\\d:\\d\\d:\\d\\d: "_qs
                                    + QRegularExpression::escape(reason) + u'$')
                     .match(lastFailure->text())
                     .hasMatch(),
                 qPrintable(lastFailure->text()));
        QCOMPARE(lastFailure->textFormat(), Qt::PlainText);
        QCOMPARE(accessibleName(lastFailure), lastFailure->text());
        QCOMPARE(text("statusLine"), u"运行状态: 重连失败"_qs); // as it was

        QVERIFY(find<QToolButton>("logButton")->isVisible());
        QTest::mouseClick(find<QToolButton>("logButton"), Qt::LeftButton);
        auto *log = find<QPlainTextEdit>("logText");
        QTRY_VERIFY(log->isVisible());
        // Compared by its end, as the line begins with the time and earlier checks stand above it.
        QVERIFY2(log->toPlainText().endsWith(u" 重连失败: "_qs + reason), qPrintable(log->toPlainText()));
        QGuiApplication::clipboard()->clear();
        QTest::mouseClick(find<QPushButton>("copyDiagnosticsButton"), Qt::LeftButton);
        const QString copied = QGuiApplication::clipboard()->text();
        for (const QString &line :
             {u"Quorvik PC "_qs + QString::fromLatin1(build::version),
              u"网关地址: "_qs + m_gateway->authority(), u"检测地址: "_qs + m_probe->authority(),
              u"网络接口: 自动"_qs, u"地址族: IPv4"_qs})
            QVERIFY2(copied.split(u'\n').contains(line), qPrintable(line + u"\n---\n"_qs + copied));
        // Checks go on while the test reads, so the number of failures is a pattern: one or more,
        // with both other counters still at 0.
        QVERIFY2(QRegularExpression(u"网络正常: 0 次, 重连成功: 0 次, 重连失败: [1-9]\\d* 次"_qs)
                     .match(copied)
                     .hasMatch(),
                 qPrintable(copied));
        QVERIFY2(copied.contains(u" 重连失败: "_qs + reason), qPrintable(copied));
        // Looked for in both forms, plain and escaped, in each of the three places where a reason
        // is shown.
        for (const QString &shown : {lastFailure->text(), log->toPlainText(), copied})
            QVERIFY2(!shown.contains(u"Pa55"_qs) && !shown.contains(u"Pa55"_qs.toHtmlEscaped()),
                     qPrintable(shown));

        // The probe still gives the portal page, so the good check that clears the line is an
        // accepted login and not a working network.
        accept = true;
        QTRY_VERIFY(!lastFailure->isVisible());
        QTRY_VERIFY(log->toPlainText().endsWith(u" 重连成功"_qs));
    }

    // A probe host that fails while every login succeeds: each check ends
    // 重连成功 after two logins, and the grey line says why, until the probe
    // host answers again. The failing probe gives its reason with its side.
    void unreachableProbeHostIsWarnedOf()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        bool probeAnswers = false;
        m_probe->setHandler([&probeAnswers](const RecordedRequest &) {
            // Drop ends the connection without a reply, which the probe reports as a response that
            // cannot be read.
            return probeAnswers ? Answer{ScriptedServer::httpReply(200, "Microsoft Connect Test")}
                                : Answer{{}, 0ms, Answer::Drop};
        });
        m_gateway->setHandler([](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(200, "bv1003({\"result\":1})")};
        });
        openScreen(150ms);
        QLabel *line = find<QLabel>("lastFailure");
        const QString warning = u"检测地址无法访问 (响应无法读取): 每次检查都会重新登录"_qs;
        QTRY_COMPARE(line->text(), warning);
        QVERIFY(line->isVisible());
        QCOMPARE(accessibleName(line), warning);
        // The warning does not change the status: the login did succeed, and the line beside it
        // says why it is repeated.
        QCOMPARE(text("statusLine"), u"运行状态: 重连成功"_qs);
        // Two logins a check: the probe's own and the check's.
        const qsizetype probes = m_probe->requests().size();
        QTRY_VERIFY(m_probe->requests().size() >= probes + 2);
        // The last probe's logins may still be under way, so one probe is taken off: after 4
        // probes at least 6 logins must have come.
        QVERIFY2(m_gateway->requests().size() >= 2 * (m_probe->requests().size() - 1),
                 qPrintable(QString::number(m_gateway->requests().size())));

        QTest::mouseClick(find<QToolButton>("logButton"), Qt::LeftButton);
        auto *log = find<QPlainTextEdit>("logText");
        QTRY_VERIFY(log->isVisible());
        QVERIFY2(log->toPlainText().endsWith(u" 重连成功; "_qs + warning), qPrintable(log->toPlainText()));

        // From the next probe on the host answers; the warning goes and the same loop reports a
        // working network.
        probeAnswers = true;
        QTRY_VERIFY(!line->isVisible());
        QTRY_VERIFY(log->toPlainText().endsWith(u" 网络正常"_qs));
        QCOMPARE(text("statusLine"), u"运行状态: 网络正常"_qs);
    }

    // After a refusal the logins wait: the reason line says how long, and
    // 立即检查 beside it, like a saved account, sends the next one at once.
    void checkNowEndsTheWait()
    {
        QVERIFY(storeAccount(u"student"_qs, canary));
        m_probe->setHandler([](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(200, "<html>portal</html>")};
        });
        m_gateway->setHandler([](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(200, "bv1003({\"result\":0,\"msg\":\"欠费\"})",
                                                    {{"Content-Type", "text/javascript; charset=utf-8"}})};
        });
        openScreen(100ms);
        // A wait of 60s is far longer than the test, so a login that comes early has been let
        // through by a user action. The random source always gives 0.0, which keeps the wait
        // predictable enough to be matched.
        m_screen->state().setBackOff(std::make_shared<portal::LoginBackOff>(
            portal::BackOffTimes{60s, 300s}, portal::SteadyClock(), [] { return 0.0; }));
        auto *checkNow = find<QToolButton>("checkNowButton");
        QCOMPARE(accessibleName(checkNow), u"立即检查"_qs);
        QTRY_VERIFY(checkNow->isEnabled()); // once the loop runs
        QTRY_COMPARE(m_gateway->requests().size(), 1);
        QLabel *lastFailure = find<QLabel>("lastFailure");
        QTRY_VERIFY2(lastFailure->text().contains(u"检测到认证页面; 网关拒绝登录: 欠费; "_qs),
                     qPrintable(lastFailure->text()));
        // 59 or 60, as a little time may pass between the refusal and the drawing of the line.
        QVERIFY2(QRegularExpression(u"; (59|60) 秒后重试$"_qs).match(lastFailure->text()).hasMatch(),
                 qPrintable(lastFailure->text()));
        QCOMPARE(text("statusLine"), u"运行状态: 重连失败"_qs);
        // Three periods of 100ms go by without another login, though the probes find the portal
        // page.
        QTest::qWait(300);
        QCOMPARE(m_gateway->requests().size(), 1);

        QTest::mouseClick(checkNow, Qt::LeftButton);
        QTRY_COMPARE(m_gateway->requests().size(), 2);
        // Waits until the second refusal has set a new wait. Otherwise the login after the save
        // could not be told from one that was allowed anyway.
        QTRY_VERIFY(m_screen->state().backOff().nextLogin().has_value());
        const qsizetype afterCheck = m_gateway->requests().size();
        // The same username and password as before: saving ends the wait even when nothing in the
        // account has changed.
        fillAndSave(u"student"_qs, canary);
        QTRY_VERIFY(!dialogOpen());
        QTRY_VERIFY(m_gateway->requests().size() > afterCheck);
        QVERIFY(!lastFailure->text().contains(u"Pa55"_qs));

        // Paused, no check can be asked for.
        m_screen->state().pause();
        QVERIFY(!checkNow->isEnabled());
    }

    // One line a tick, the newest 200 kept; the diagnostics take the last 50.
    void logKeepsItsNewestLines()
    {
        QVERIFY(storeAccount(QString(), QString()));
        openScreen(10s);
        // Sent as signals from the state, which is quicker than real checks and gives each line a
        // number of its own.
        for (int i = 0; i < 250; ++i)
            Q_EMIT m_screen->state().statusChanged(RunStatus{RunState::LoginFailed, u"r%1"_qs.arg(i)});
        // The 251st line. With 200 kept, the 51 oldest go, r0 to r50, and r51 is the first left.
        Q_EMIT m_screen->state().statusChanged(RunStatus::taskError(u"boom"_qs));
        m_screen->showLog();
        const QStringList lines = find<QPlainTextEdit>("logText")->toPlainText().split(u'\n');
        QCOMPARE(lines.size(), 200);
        QVERIFY2(lines.first().endsWith(u" 重连失败: r51"_qs), qPrintable(lines.first()));
        QVERIFY2(lines.last().endsWith(u" 任务错误: boom"_qs), qPrintable(lines.last()));
        // The time before the reason has colons without a space after them, so splitting at colon
        // and space takes off exactly the leading part.
        QCOMPARE(text("lastFailure").section(u": "_qs, 1, -1), u"任务错误: boom"_qs);
        const QStringList copied = m_screen->diagnostics().split(u'\n', Qt::SkipEmptyParts);
        // The last 50 of the 200 lines, from index 150 on, in the same order; the heading stands
        // directly above them.
        QCOMPARE(copied.mid(copied.size() - 50), lines.mid(150));
        QVERIFY(copied.at(copied.size() - 51).startsWith(u"最近 50 条日志"_qs));
    }

    // 检查更新 is pressed only where it can succeed: a build that kept the
    // placeholder for its update server shows it disabled, with the reason,
    // and a click asks nobody; with a server it asks and answers.
    void updateCheckNeedsAServer()
    {
        ScriptedServer updates(ScriptedServer::Mode::Https);
        QVERIFY(updates.isListening());
        updates.setHandler([](const RecordedRequest &) {
            return Answer{ScriptedServer::httpReply(200, QByteArray(build::version))};
        });
        QVERIFY(storeAccount(QString(), QString()));

        // Takes a working server's settings and replaces the address alone, so that the
        // placeholder is the one thing that can disable the button.
        Endpoints placeholder = updateEndpoints(updates);
        placeholder.updateBase = QUrl(QString::fromUtf8(build::updatePlaceholder));
        openScreen(200ms, {}, placeholder);
        auto *button = find<QPushButton>("checkUpdateButton");
        QVERIFY(!button->isEnabled());
        QCOMPARE(button->toolTip(), u"此版本未配置更新服务器"_qs);
        QTest::mouseClick(button, Qt::LeftButton);
        // Time for a request to be sent and answered, had the click had an effect.
        QTest::qWait(300);
        QCOMPARE(m_screen->messages().current(), QString());

        openScreen(200ms, {}, updateEndpoints(updates));
        // Looked up again because the first screen, and its button with it, was deleted by the
        // second openScreen.
        button = find<QPushButton>("checkUpdateButton");
        QVERIFY(button->isEnabled());
        QCOMPARE(button->toolTip(), QString());
        QTest::mouseClick(button, Qt::LeftButton);
        QTRY_COMPARE(m_screen->messages().current(), u"当前已是最新版本"_qs);
        // One request in total, counting both screens: the click on the disabled button sent none.
        QCOMPARE(updates.requests().size(), 1);
    }

    void bottomMessagesQueueAndStayTheirTime()
    {
        QVERIFY(storeAccount(QString(), QString()));
        openScreen();
        BottomMessages &messages = m_screen->messages();
        // The usual time is checked before it is cut to one second, which keeps the test short.
        QVERIFY(messages.displayTime() == 4s);
        messages.setDisplayTime(1s);
        QElapsedTimer clock;
        QList<std::pair<QString, qint64>> shown;
        // Connected before the first post, so the times of both messages are recorded at the
        // moment they appear.
        connect(&messages, &BottomMessages::shown, this, [&](const QString &message) {
            shown.append({message, clock.elapsed()});
        });
        clock.start();
        messages.post(u"first"_qs);
        messages.post(u"second"_qs);
        QCOMPARE(messages.current(), u"first"_qs);
        QCOMPARE(accessibleName(&messages), u"first"_qs);
        // The message on show does not count as waiting.
        QCOMPARE(messages.waiting(), 1);
        QTRY_COMPARE_WITH_TIMEOUT(messages.current(), u"second"_qs, 10000);
        QTRY_COMPARE_WITH_TIMEOUT(messages.current(), QString(), 10000);
        // Taken when the second message has gone, to measure how long it stood.
        const qint64 goneAt = clock.elapsed();
        QCOMPARE(shown.size(), 2);
        QCOMPARE(shown[0].first, u"first"_qs);
        QCOMPARE(shown[1].first, u"second"_qs);
        // Each stays its full time: the second waits for the first, then has its own.
        QVERIFY2(shown[1].second - shown[0].second >= 1000, qPrintable(QString::number(shown[1].second)));
        QVERIFY2(goneAt - shown[1].second >= 1000, qPrintable(QString::number(goneAt)));
    }
};

QTEST_MAIN(HomeScreenTest)
#include "tst_home_screen.moc"
