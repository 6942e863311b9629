#pragma once

#include <functional>

namespace quorvik::os {

// Runs `body` on a detached thread of its own that takes no signal: signals
// stay with the threads that handle them.
void startSignalFreeThread(std::function<void()> body);

} // namespace quorvik::os
