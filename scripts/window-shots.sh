#!/usr/bin/env bash
# Takes the README's pictures of the window (docs/window-*.png, dialog-*.png
# and log-view*.png) under Xvfb, against the campus simulator on loopback,
# with a throwaway profile and keyring: once in a light palette, once in a
# dark one, and once on a 1280×800 screen at twice the size. Uses the ci
# build tree.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build --preset ci --target window_shots quorvik-campus-sim
shots=build/ci/tests/ui/window_shots
run() {
  local screen=$1
  shift
  QT_QPA_PLATFORM=xcb xvfb-run -a -s "-screen 0 ${screen}x24 -nolisten tcp" \
    tests/support/with-keyring.sh "$shots" "$@"
}
run 1280x1024 "$PWD/docs"
run 1280x1024 --dark "$PWD/docs"
QT_SCALE_FACTOR=2 run 1280x800 --scaled "$PWD/docs"
