/*
 * Sets the application's desktop file name and, when the embedded SVG loads, a window icon drawn
 * from it at seven sizes.
 */
#include "app/DesktopIdentity.h"

#include <QApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSvgRenderer>

namespace quorvik {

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
        // The painter has to let go of the pixmap before addPixmap takes it.
        painter.end();
        icon.addPixmap(pixmap);
    }
    application.setWindowIcon(icon);
}

} // namespace quorvik
