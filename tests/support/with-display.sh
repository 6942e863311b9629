#!/usr/bin/env bash
# Runs a command with an X display of its own (Xvfb), for windows that need a
# real platform: the offscreen one has no tray.
set -euo pipefail
exec xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" "$@"
