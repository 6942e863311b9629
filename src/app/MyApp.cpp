#include "app/MyApp.h"

#include "ui/BrevaltAuthPC.h"
#include "ui/Theme.h"

#include <QApplication>
#include <QScreen>

namespace quorvik {

MyApp::MyApp(NetworkSources network, AccountSettingsProvider &accounts, std::chrono::milliseconds period,
             QWidget *parent)
    : QMainWindow(parent)
    , m_home(new BrevaltAuthPC(std::move(network), accounts, period))
{
    setWindowTitle(QStringLiteral("Quorvik"));
    setCentralWidget(m_home);
    // Smaller on a screen that has less room (a scaled one: 1280×800 at
    // twice the size gives 640×400).
    QSize size(480, 640);
    if (const QScreen *screen = QGuiApplication::primaryScreen())
        size = size.boundedTo(screen->availableGeometry().size() * 0.9);
    resize(size);
}

void MyApp::applyTheme(QApplication &application)
{
    quorvik::applyTheme(application);
}

} // namespace quorvik
