// Pictures of the window for the README, against the campus simulator on
// loopback: the home screen after a refused login, with the reason under
// the counters, and the 日志 view. Not a test: scripts/window-shots.sh runs
// it under Xvfb with a throwaway keyring.
#include "CampusSimProcess.h"
#include "StoredAccount.h"

#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "core/BrevaltAuthPCState.h"
#include "ui/BrevaltAuthPC.h"

#include <QApplication>
#include <QDialog>
#include <QLabel>
#include <QTest>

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

} // namespace

int main(int argc, char **argv)
{
    QApplication app(argc, argv);
    if (argc != 2)
        return fail("usage: window-shots OUTPUT-DIRECTORY");
    const QString out = QString::fromLocal8Bit(argv[1]);

    CampusSimProcess campus;
    if (!campus.start({u"--user"_s, u"student"_s, u"--password"_s, u"campus"_s, u"--drop-every"_s, u"4"_s}))
        return fail("the campus simulator did not start");
    if (!storeAccount(u"student"_s, u"campus"_s))
        return fail("cannot store the account");

    AccountSettingsProvider accounts(defaultStores);
    BrevaltAuthPC window(campus.endpoints(), accounts, 1s);
    window.setWindowTitle(u"Quorvik"_s);
    window.resize(420, 640);
    window.show();

    // A few checks and reconnections, then the password changes under it.
    QTest::qWait(11000);
    if (!window.state().prefs())
        return fail("the account settings did not open");
    window.state().prefs()->writeAccount(u"student"_s, u"an-old-password"_s);
    auto *lastFailure = window.findChild<QLabel *>(u"lastFailure"_s);
    if (!lastFailure || !QTest::qWaitFor([&] { return lastFailure->isVisible(); }, 15000))
        return fail("no failure came");
    QTest::qWait(2500);
    if (!save(&window, out + u"/window-failure.png"_s))
        return fail("cannot write the window's picture");

    window.showLog();
    auto *log = window.findChild<QDialog *>(u"logView"_s);
    if (!log || !QTest::qWaitForWindowExposed(log))
        return fail("the log view did not open");
    if (!save(log, out + u"/log-view.png"_s))
        return fail("cannot write the log view's picture");
    return 0;
}
