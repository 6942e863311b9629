#!/usr/bin/env bash
# Installs what is missing, builds with the dev preset and starts the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev
exec build/dev/src/app/quorvik "$@"
