#pragma once

class QWidget;

namespace quorvik {

// Benchmark build only: once the window has been painted for the first time,
// writes "bench: first paint at <ns>" to the console, the time read from the
// monotonic clock that the benchmark also reads when it starts the process.
void reportFirstPaint(QWidget &window);

} // namespace quorvik
