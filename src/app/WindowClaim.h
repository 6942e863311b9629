#pragma once

#include <optional>

class QWidget;

namespace quorvik {

class SingleInstance;

// Makes this the user's one window, or hands over to the window that already
// runs, which comes to the front unless this copy was to start in the
// background. Gives the exit code when this copy should end, nothing when it
// runs.
std::optional<int> claimTheWindow(SingleInstance &instance, bool raiseTheOther = true);

// Brings window to the front when a later copy asks for it.
void raiseOnRequest(SingleInstance &instance, QWidget &window);

// Shows a hidden or minimized window and brings it to the front.
void bringToFront(QWidget &window);

} // namespace quorvik
