// Pictures of the window for the README, against the campus simulator on
// loopback: the home screen after a refused login, with the reason under
// the counters; the 日志 view after 复制诊断信息; the account dialog with an
// address it refuses and with 放弃更改?; the window paused, checking, and
// with a long username. Each in the desktop's light palette, or with
// --dark in a dark one; with --scaled only the window and the dialog, as a
// screen at twice the size shows them. Not a test: scripts/window-shots.sh
// runs it under Xvfb with a throwaway keyring.
#include "CampusSimProcess.h"
#include "ScriptedServer.h"
#include "StoredAccount.h"

#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "core/BrevaltAuthPCState.h"
#include "ui/BrevaltAuthPC.h"
#include "ui/LogView.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>

#include <cstdio>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

namespace {

int fail(const char *what)
{
    std::fprintf(stderr, "window-shots: %s\n", what);
    return 1;
}

bool save(QWidget *widget, const QString &path)
{
    QTest::qWait(300); // the last repaint
    return widget->grab().save(path, "PNG");
}

// A dark desktop palette, as a dark theme gives one.
QPalette darkPalette()
{
    QPalette palette;
    const QColor window(0x2B, 0x2B, 0x2B), base(0x1E, 0x1E, 0x1E), text(0xE6, 0xE6, 0xE6),
        disabled(0x80, 0x80, 0x80);
    for (QPalette::ColorGroup group : {QPalette::Active, QPalette::Inactive, QPalette::Disabled}) {
        const bool off = group == QPalette::Disabled;
        palette.setColor(group, QPalette::Window, window);
        palette.setColor(group, QPalette::Base, base);
        palette.setColor(group, QPalette::AlternateBase, window);
        palette.setColor(group, QPalette::Button, QColor(0x3A, 0x3A, 0x3A));
        palette.setColor(group, QPalette::Light, QColor(0x50, 0x50, 0x50));
        palette.setColor(group, QPalette::Midlight, QColor(0x45, 0x45, 0x45));
        palette.setColor(group, QPalette::Mid, QColor(0x55, 0x55, 0x55));
        palette.setColor(group, QPalette::Dark, QColor(0x1A, 0x1A, 0x1A));
        palette.setColor(group, QPalette::Shadow, Qt::black);
        palette.setColor(group, QPalette::WindowText, off ? disabled : text);
        palette.setColor(group, QPalette::Text, off ? disabled : text);
        palette.setColor(group, QPalette::ButtonText, off ? disabled : text);
        palette.setColor(group, QPalette::PlaceholderText, disabled);
        palette.setColor(group, QPalette::ToolTipBase, window);
        palette.setColor(group, QPalette::ToolTipText, text);
    }
    return palette;
}

template<typename T>
T *part(QWidget *window, const char *name)
{
    return window->findChild<T *>(QString::fromLatin1(name));
}

// The account dialog: an address it refuses, with the focus in that field;
// then a changed username and Escape, which asks 放弃更改?.
bool dialogShots(BrevaltAuthPC &window, const QString &out, const QString &suffix)
{
    window._showConfigDialog();
    auto *toggle = part<QToolButton>(&window, "networkToggle");
    if (!toggle)
        return false;
    toggle->click();
    auto *gateway = part<QLineEdit>(&window, "gatewayField");
    if (!gateway)
        return false;
    gateway->setFocus();
    gateway->selectAll();
    QTest::keyClicks(gateway, u"192.0.2.55:70000"_s);
    if (!save(&window, out + u"/dialog-address"_s + suffix + u".png"_s))
        return false;
    gateway->clear();
    toggle->click();
    auto *username = part<QLineEdit>(&window, "usernameField");
    username->setFocus();
    QTest::keyClicks(username, u"-new"_s);
    QTest::keyClick(username, Qt::Key_Escape);
    if (!save(&window, out + u"/dialog-discard"_s + suffix + u".png"_s))
        return false;
    auto *discard = part<QPushButton>(&window, "discardButton");
    if (!discard)
        return false;
    discard->click();
    return !window.isDialogOpen();
}

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    const QStringList arguments = app.arguments().mid(1);
    const bool dark = arguments.contains(u"--dark"_s);
    const bool scaled = arguments.contains(u"--scaled"_s);
    QStringList rest = arguments;
    rest.removeAll(u"--dark"_s);
    rest.removeAll(u"--scaled"_s);
    if (rest.size() != 1)
        return fail("usage: window-shots [--dark] [--scaled] OUTPUT-DIRECTORY");
    const QString out = rest.constFirst();
    const QString suffix = scaled ? u"-scaled"_s : dark ? u"-dark"_s : QString();
    if (dark)
        QApplication::setPalette(darkPalette());
    applyTheme(app);

    CampusSimProcess campus;
    if (!campus.start({u"--user"_s, u"student"_s, u"--password"_s, u"campus"_s, u"--drop-every"_s, u"4"_s}))
        return fail("the campus simulator did not start");
    if (!storeAccount(u"student"_s, u"campus"_s))
        return fail("cannot store the account");

    AccountSettingsProvider accounts(defaultStores);
    BrevaltAuthPC window(campus.endpoints(), accounts, 1s);
    window.setWindowTitle(u"Quorvik"_s);
    if (scaled) {
        // The window as it opens on a 1280×800 screen at twice the size.
        window.resize(QSize(480, 640).boundedTo(window.screen()->availableGeometry().size() * 0.9));
    } else {
        window.resize(420, 640);
    }
    window.show();
    window.activateWindow();
    if (!QTest::qWaitForWindowActive(&window))
        return fail("the window did not become active");
    if (!QTest::qWaitFor([&] { return window.state().prefs() != nullptr; }, 10000))
        return fail("the account settings did not open");

    if (scaled) {
        QTest::qWait(3000);
        if (!save(&window, out + u"/window"_s + suffix + u".png"_s))
            return fail("cannot write the window's picture");
        return dialogShots(window, out, suffix) ? 0 : fail("cannot take the dialog's pictures");
    }

    // A few checks and reconnections, then the password changes under it.
    QTest::qWait(11000);
    window.state().prefs()->writeAccount(u"student"_s, u"an-old-password"_s);
    auto *lastFailure = part<QLabel>(&window, "lastFailure");
    if (!lastFailure || !QTest::qWaitFor([&] { return lastFailure->isVisible(); }, 15000))
        return fail("no failure came");
    QTest::qWait(2500);
    if (!save(&window, out + u"/window-failure"_s + suffix + u".png"_s))
        return fail("cannot write the window's picture");

    window.state().prefs()->writeAccount(u"student"_s, u"campus"_s);
    window.state().setAccountFields(u"student"_s, u"campus"_s);
    if (!QTest::qWaitFor([&] { return window.state().statusText() == u"网络正常"_s; }, 15000))
        return fail("the password put back did not log in");
    if (!dialogShots(window, out, suffix))
        return fail("cannot take the dialog's pictures");

    // Paused: the status keeps its text, 已暂停 and 继续检查 beside it.
    window.state().pause();
    if (!save(&window, out + u"/window-paused"_s + suffix + u".png"_s))
        return fail("cannot write the paused window's picture");
    window.state().resume();

    // A username of 200 characters, cut short in the account line.
    window.state().setAccountFields(QString(200, u'x') + u"@campus"_s, u"campus"_s);
    if (!save(&window, out + u"/window-long-name"_s + suffix + u".png"_s))
        return fail("cannot write the long name's picture");
    window.state().setAccountFields(u"student"_s, u"campus"_s);

    // A check that waits on the network: a probe host that answers late.
    {
        ScriptedServer slowProbe(ScriptedServer::Mode::Http);
        slowProbe.setHandler([](const RecordedRequest &) {
            Answer answer{ScriptedServer::httpReply(200, "Microsoft Connect Test")};
            answer.delay = 900ms;
            return answer;
        });
        Endpoints endpoints = campus.endpoints();
        endpoints.probeHost = slowProbe.authority();
        BrevaltAuthPC checking(endpoints, accounts, 2s);
        checking.setWindowTitle(u"Quorvik"_s);
        checking.resize(420, 640);
        checking.show();
        checking.state().startAsked();
        auto *mark = part<QWidget>(&checking, "checkingMark");
        if (!mark || !QTest::qWaitFor([&] { return mark->isVisible(); }, 10000))
            return fail("no check waited on the network");
        QTest::qWait(150);
        if (!checking.grab().save(out + u"/window-checking"_s + suffix + u".png"_s, "PNG"))
            return fail("cannot write the checking window's picture");
    }

    window.showLog();
    auto *log = window.findChild<LogView *>(u"logView"_s);
    if (!log || !QTest::qWaitForWindowExposed(log))
        return fail("the log view did not open");
    if (auto *copy = part<QPushButton>(log, "copyDiagnosticsButton"))
        copy->click();
    if (!save(log, out + u"/log-view"_s + suffix + u".png"_s))
        return fail("cannot write the log view's picture");
    return 0;
}
