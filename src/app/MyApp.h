#pragma once

#include "account/NetworkSettings.h"

#include <QMainWindow>

#include <quorvik/BuildConstants.h>

#include <chrono>

namespace quorvik {

class AccountSettingsProvider;
class BrevaltAuthPC;

// The application root: the window titled "Quorvik" in the blue theme, whose
// only screen is the home screen.
class MyApp : public QMainWindow
{
    Q_OBJECT
public:
    MyApp(NetworkSources network, AccountSettingsProvider &accounts,
          std::chrono::milliseconds period = build::windowPeriod, QWidget *parent = nullptr);

    BrevaltAuthPC &home() { return *m_home; }

    // The theme, built from the standard blue primary swatch.
    static void applyTheme(QApplication &application);

private:
    BrevaltAuthPC *m_home;
};

} // namespace quorvik
