/*
 * Builds the application's colours and style sheet from a palette. applyTheme() puts its own
 * accent roles into the application's palette, sets the sheet made from it and installs one
 * PaletteFollower, which makes the sheet again on later palette changes. The label and field
 * helpers change only the palette of the widget they are given.
 */
#include "ui/Theme.h"

#include <QApplication>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>

namespace quorvik {

namespace {

// Moves each channel from base towards over by share: 0 gives base, 1 gives over. A red channel of
// 33 mixed with white at 0.15 becomes 33 + 222 * 0.15, about 66. The result is opaque.
QColor mixed(const QColor &base, const QColor &over, qreal share)
{
    return QColor::fromRgbF(float(base.redF() + (over.redF() - base.redF()) * share),
                            float(base.greenF() + (over.greenF() - base.greenF()) * share),
                            float(base.blueF() + (over.blueF() - base.blueF()) * share));
}

QString css(const QColor &colour)
{
    return colour.name(QColor::HexRgb);
}

// Sets the style sheet again after each change of the application's palette.
class PaletteFollower : public QObject
{
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override
    {
        // A filter on the application object sees the events of other objects too, so the receiver
        // is checked as well as the type.
        if (watched == qApp && event->type() == QEvent::ApplicationPaletteChange)
            qApp->setStyleSheet(themeStyleSheet(QApplication::palette()));
        return QObject::eventFilter(watched, event);
    }
};

} // namespace

bool isDark(const QPalette &palette)
{
    // Lightness is the mean of the largest and smallest channel: a #303030 window gives about 0.19
    // and is dark, #EFEFEF gives about 0.94 and is light.
    return palette.color(QPalette::Window).lightnessF() < 0.5;
}

QColor errorColor(const QPalette &palette)
{
    return isDark(palette) ? QColor(0xFF, 0x8A, 0x80) : QColor(0xC6, 0x28, 0x28);
}

QString themeStyleSheet(const QPalette &palette)
{
    const QColor accent = palette.color(QPalette::Highlight);
    const QColor accentText = palette.color(QPalette::HighlightedText);
    const QColor window = palette.color(QPalette::Window);
    const QColor edge = palette.color(QPalette::Link);
    // A flat button's text and hover: the accent as it reads on this window.
    const QColor flatText = isDark(palette) ? mixed(accent, Qt::white, 0.4) : edge;
    const QColor flatHover = mixed(window, accent, 0.18);
    // The order of the rules matters: a pressed button is usually hovered too, and of two equally
    // specific rules the later one wins, so :pressed must follow :hover. The nine colours are
    // filled in by one arg() call, in the order of their place numbers.
    return QStringLiteral("QPushButton { background: %1; color: %2; border: none; border-radius: 4px;"
                          "  padding: 8px 16px; border-bottom: 2px solid %3; }"
                          "QPushButton:hover { background: %4; }"
                          "QPushButton:pressed { background: %3; }"
                          "QPushButton:disabled { background: %5; color: %6; border-bottom-color: %7; }"
                          "QPushButton[flat=\"true\"] { background: transparent; color: %8; border: none; }"
                          "QPushButton[flat=\"true\"]:hover { background: %9; }"
                          "QLineEdit:focus { border: 2px solid %1; }")
        .arg(css(accent), css(accentText), css(edge), css(mixed(accent, Qt::white, 0.15)),
             css(palette.color(QPalette::Button)),
             css(palette.color(QPalette::Disabled, QPalette::ButtonText)), css(palette.color(QPalette::Mid)),
             css(flatText), css(flatHover));
}

void applyTheme(QApplication &application)
{
    const QColor blue(0x21, 0x96, 0xF3);     // blue 500
    const QColor darkBlue(0x19, 0x76, 0xD2); // blue 700
    QPalette palette = application.palette();
    palette.setColor(QPalette::Highlight, blue);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, darkBlue);
    application.setPalette(palette);
    application.setStyleSheet(themeStyleSheet(palette));
    static PaletteFollower *follower = nullptr;
    // A second call sets the palette and the sheet again but adds no second filter. The
    // application owns the follower as its parent.
    if (!follower) {
        follower = new PaletteFollower(&application);
        application.installEventFilter(follower);
    }
}

void markAsError(QLabel *label)
{
    QPalette palette = label->palette();
    // The red is chosen from the label's own palette as it is at this call.
    palette.setColor(QPalette::WindowText, errorColor(palette));
    label->setPalette(palette);
}

void showAsReadOnly(QLineEdit *edit)
{
    // Only the colours change here; whether the field accepts typing is left as it was.
    QPalette palette = edit->palette();
    palette.setColor(QPalette::Base, palette.color(QPalette::Window));
    palette.setColor(QPalette::Text, palette.color(QPalette::Disabled, QPalette::Text));
    edit->setPalette(palette);
}

} // namespace quorvik
