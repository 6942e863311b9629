#include "app/MyApp.h"

#include "ui/BrevaltAuthPC.h"

#include <QApplication>
#include <QPalette>

namespace quorvik {

MyApp::MyApp(NetworkSources network, AccountSettingsProvider &accounts, std::chrono::milliseconds period,
             QWidget *parent)
    : QMainWindow(parent)
    , m_home(new BrevaltAuthPC(std::move(network), accounts, period))
{
    setWindowTitle(QStringLiteral("Quorvik"));
    setCentralWidget(m_home);
    resize(480, 640);
}

void MyApp::applyTheme(QApplication &application)
{
    const QColor blue(0x21, 0x96, 0xF3);     // blue 500
    const QColor darkBlue(0x19, 0x76, 0xD2); // blue 700
    QPalette palette = application.palette();
    palette.setColor(QPalette::Highlight, blue);
    palette.setColor(QPalette::HighlightedText, Qt::white);
    palette.setColor(QPalette::Link, darkBlue);
    application.setPalette(palette);
    application.setStyleSheet(QStringLiteral(
        "QPushButton { background: #2196F3; color: white; border: none; border-radius: 4px;"
        "  padding: 8px 16px; border-bottom: 2px solid #1976D2; }"
        "QPushButton:hover { background: #42A5F5; }"
        "QPushButton:pressed { background: #1976D2; }"
        "QPushButton:disabled { background: #E0E0E0; color: #9E9E9E; border-bottom-color: #BDBDBD; }"
        "QPushButton[flat=\"true\"] { background: transparent; color: #1976D2; border: none; }"
        "QPushButton[flat=\"true\"]:hover { background: #E3F2FD; }"
        "QLineEdit:focus { border: 2px solid #2196F3; }"));
}

} // namespace quorvik
