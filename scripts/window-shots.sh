#!/usr/bin/env bash
# Takes the README's pictures of the window (docs/window-failure.png and
# docs/log-view.png) under Xvfb, against the campus simulator on loopback,
# with a throwaway profile and keyring. Uses the ci build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build --preset ci --target window_shots quorvik-campus-sim
QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 1280x1024x24" \
  tests/support/with-keyring.sh build/ci/tests/ui/window_shots "$PWD/docs"
