#pragma once

#include <QColor>
#include <QPalette>
#include <QString>

class QApplication;
class QLabel;
class QLineEdit;

namespace quorvik {

// The theme's blue swatch over the desktop's palette, and the buttons' style
// drawn from that palette's roles, so that a dark palette gets dark slabs.
// Drawn again whenever the application's palette changes.
void applyTheme(QApplication &application);
QString themeStyleSheet(const QPalette &palette);

// Whether text on this palette's window background needs light colours.
bool isDark(const QPalette &palette);
// Red that reads on the palette's window background.
QColor errorColor(const QPalette &palette);

// An error line in that red.
void markAsError(QLabel *label);
// A read-only field drawn on the window's background, not as a field to type into.
void showAsReadOnly(QLineEdit *edit);

} // namespace quorvik
