// The window and the account dialog on a small screen at twice the size
// (1280×800 at QT_SCALE_FACTOR=2): an X display of that size, inside a
// keyring session.
#include "ScriptedServer.h"
#include "StoredAccount.h"

#include "account/AccountSettingsProvider.h"
#include "account/DefaultStores.h"
#include "app/MyApp.h"
#include "core/BrevaltAuthPCState.h"
#include "ui/BrevaltAuthPC.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QToolButton>

using namespace quorvik;
using namespace quorvik::test;
using namespace std::chrono_literals;

// Shows the program's window against two local scripted servers and judges geometry alone: first
// the whole window against the free screen area and its own minimum size, then the account
// dialog's fields and buttons against the home screen. The single test runs once per data row,
// with the network settings closed or open. An account is stored before the window is built, and
// the dialog is opened after the stores have been read, so the fields are laid out with real
// contents.
class ScaledScreenTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void fitsTheScreen_data()
    {
        QTest::addColumn<bool>("networkOpen");
        QTest::newRow("account") << false;
        QTest::newRow("network settings") << true;
    }
    void fitsTheScreen()
    {
        QFETCH(bool, networkOpen);
        QScreen *screen = QGuiApplication::primaryScreen();
        QVERIFY(screen);
        // Both checks hold the environment to its terms before a layout is judged. Geometry is in
        // device-independent pixels, so the 1280×800 display reads as 640×400 here and is doubled
        // back.
        QCOMPARE(screen->devicePixelRatio(), 2.0);
        QCOMPARE(screen->geometry().size() * 2, QSize(1280, 800));

        QVERIFY(storeAccount(u"student"_qs, canary));
        ScriptedServer gateway(ScriptedServer::Mode::Http);
        ScriptedServer probe(ScriptedServer::Mode::Http);
        AccountSettingsProvider accounts(defaultStores);
        MyApp window(NetworkSources(Endpoints{gateway.authority(), probe.authority(), QUrl(), {}, {}}, {}),
                     accounts, 10s);
        MyApp::applyTheme(*qApp);
        window.show();
        QVERIFY(QTest::qWaitForWindowExposed(&window));
        QTRY_VERIFY(window.home().state().prefs() != nullptr);

        const QRect available = screen->availableGeometry();
        // The frame geometry counts the window manager's title bar and borders too, so a window
        // whose contents fit but whose frame sticks out fails.
        QVERIFY2(
            available.contains(window.frameGeometry()),
            qPrintable(u"%1x%2"_qs.arg(window.frameGeometry().width()).arg(window.frameGeometry().height())));
        // Nothing squeezed: the window is at least as large as its contents need.
        const QSize needed = window.minimumSizeHint();
        QVERIFY2(needed.width() <= window.width() && needed.height() <= window.height(),
                 qPrintable(u"%1x%2 in %3x%4"_qs.arg(needed.width())
                                .arg(needed.height())
                                .arg(window.width())
                                .arg(window.height())));

        window.home()._showConfigDialog();
        auto *toggle = window.findChild<QToolButton *>(u"networkToggle"_qs);
        QVERIFY(toggle);
        if (networkOpen) {
            QTest::mouseClick(toggle, Qt::LeftButton);
            QTRY_VERIFY(window.findChild<QLineEdit *>(u"gatewayField"_qs)->isVisible());
        }
        QTest::qWait(200); // the layout settles
        QList<QWidget *> parts;
        for (const char *name : {"usernameField", "passwordField", "cancelButton", "saveButton"})
            parts << window.findChild<QWidget *>(QString::fromLatin1(name));
        if (networkOpen) {
            for (const char *name : {"gatewayField", "probeHostField", "interfaceField"})
                parts << window.findChild<QWidget *>(QString::fromLatin1(name));
        }
        BrevaltAuthPC &home = window.home();
        // A name that findChild did not find is in the list as null; it fails here, before it is
        // dereferenced.
        for (QWidget *part : parts) {
            QVERIFY(part);
            // Fields may scroll into view; the buttons are in view as they are.
            QWidget *area = part->parentWidget();
            // Climbs to the nearest enclosing scroll area and ends at null for a part outside one,
            // such as a button in a fixed row.
            while (area && !qobject_cast<QScrollArea *>(area))
                area = area->parentWidget();
            auto *scroll = static_cast<QScrollArea *>(area);
            const bool scrolls = scroll && scroll->objectName() == u"accountDialogScroll"_qs;
            if (scrolls) {
                const QPoint centre = part->mapTo(scroll->widget(), part->rect().center());
                // The margins make the whole part visible, not just its centre: for a width of 101
                // the centre is at 50 and the margin 51, which covers both edges despite the
                // integer halving.
                scroll->ensureVisible(centre.x(), centre.y(), part->width() / 2 + 1, part->height() / 2 + 1);
                QCoreApplication::processEvents();
            }
            // Mapped after the scrolling, since a position taken earlier would be the one before
            // the field moved.
            const QRect onScreen(part->mapTo(&home, QPoint(0, 0)), part->size());
            if (scrolls) {
                const QRect view(scroll->viewport()->mapTo(&home, QPoint(0, 0)), scroll->viewport()->size());
                // A field clipped by the viewport could still lie inside the home screen, so it
                // has to pass this check and the one below.
                QVERIFY2(view.contains(onScreen),
                         qPrintable(part->objectName()
                                    + u" %1,%2 %3x%4 in %5,%6 %7x%8"_qs.arg(onScreen.x())
                                          .arg(onScreen.y())
                                          .arg(onScreen.width())
                                          .arg(onScreen.height())
                                          .arg(view.x())
                                          .arg(view.y())
                                          .arg(view.width())
                                          .arg(view.height())));
            }
            QVERIFY2(home.rect().contains(onScreen),
                     qPrintable(part->objectName() + u' ' + QString::number(onScreen.top()) + u' '
                                + QString::number(onScreen.bottom()) + u" of "_qs
                                + QString::number(home.height())));
        }
    }
};

QTEST_MAIN(ScaledScreenTest)
#include "tst_ScaledScreen.moc"
