/*
 * Keeps the program to one window per user and gives the application its icon and desktop file
 * name. claimTheWindow decides from the SingleInstance whether this copy runs on or ends; in the
 * copy that runs, raiseOnRequest answers the activation requests that the same object signals.
 */
#include "app/DesktopWindow.h"

#include "net/Console.h"
#include "platform/SingleInstance.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>
#include <QWidget>

namespace quorvik {

std::optional<int> claimTheWindow(SingleInstance &instance)
{
    switch (instance.claim()) {
    case SingleInstance::Claim::First:
        return std::nullopt;
    case SingleInstance::Claim::HandedOver:
        return 0;
    case SingleInstance::Claim::Unanswered:
        break;
    }
    console::writeLine(QStringLiteral("quorvik: another copy runs for this user but does not answer; "
                                      "not starting a second one (lock file %1)")
                           .arg(instance.lockFilePath()));
    // Non-zero, unlike the 0 of a hand-over, because no running copy answered.
    return 1;
}

void applyDesktopIdentity(QApplication &application)
{
    application.setDesktopFileName(QString::fromLatin1(applicationId));
    QSvgRenderer drawing(QStringLiteral(":/quorvik.svg"));
    if (!drawing.isValid())
        return;
    QIcon icon;
    for (const int size : {16, 24, 32, 48, 64, 128, 256}) {
        QPixmap pixmap(size, size);
        pixmap.fill(Qt::transparent);
        QPainter painter(&pixmap);
        drawing.render(&painter);
        painter.end();
        icon.addPixmap(pixmap);
    }
    application.setWindowIcon(icon);
}

void raiseOnRequest(SingleInstance &instance, QWidget &window)
{
    // window is the context object, so the connection ends with it and the captured reference is
    // not used afterwards.
    QObject::connect(&instance, &SingleInstance::activationRequested, &window, [&window] {
        // Clears only the minimized bit, so a maximized window comes back maximized.
        window.setWindowState((window.windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
        window.show();
        window.raise();
        window.activateWindow();
    });
}

} // namespace quorvik
