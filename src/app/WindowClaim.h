#pragma once

#include <optional>

class QWidget;

namespace quorvik {

class SingleInstance;

// Makes this the user's one window, or hands over to the window that already
// runs. Gives the exit code when this copy should end, nothing when it runs.
std::optional<int> claimTheWindow(SingleInstance &instance);

// Brings window to the front when a later copy asks for it.
void raiseOnRequest(SingleInstance &instance, QWidget &window);

} // namespace quorvik
