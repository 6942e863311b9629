#pragma once

#include <optional>

class QApplication;
class QWidget;

namespace quorvik {

class SingleInstance;

// The application id: the desktop entry's and the metainfo's name.
inline constexpr char applicationId[] = "org.quorvik.Quorvik";

// Makes this the user's one window, or hands over to the window that already
// runs. Gives the exit code when this copy should end, nothing when it runs.
std::optional<int> claimTheWindow(SingleInstance &instance);

// The icon and the desktop entry that the desktop shows for the window.
void applyDesktopIdentity(QApplication &application);

// Brings window to the front when a later copy asks for it.
void raiseOnRequest(SingleInstance &instance, QWidget &window);

} // namespace quorvik
