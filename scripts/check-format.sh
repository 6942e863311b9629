#!/usr/bin/env bash
# Fails, naming the files, when clang-format would change a C++ file of the
# tree (the ones git tracks, and new ones it does not ignore). The tree is
# formatted with clang-format 14 (.clang-format); other versions place some
# constructs differently, so that version is asked for. To format a file:
# clang-format-14 -i FILE.
set -euo pipefail
cd "$(dirname "$0")/.."
formatter=$(command -v clang-format-14 || command -v clang-format || true)
version=$([ -n "$formatter" ] && "$formatter" --version || true)
if [[ $version != *"version 14."* ]]; then
  echo "format check: clang-format 14 is needed (Debian package clang-format-14); found: ${version:-none}" >&2
  exit 1
fi
if git rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  mapfile -t listed < <(git ls-files --cached --others --exclude-standard -- '*.cpp' '*.h')
else
  mapfile -t listed < <(find . -path ./build -prune -o \( -name '*.cpp' -o -name '*.h' \) -print)
fi
sources=()
for file in "${listed[@]}"; do
  [ -f "$file" ] && sources+=("$file") # not a file deleted but not yet committed
done
if ! "$formatter" --dry-run --Werror "${sources[@]}"; then
  echo "format check: clang-format would change the files named above; format them with $formatter -i FILE..." >&2
  exit 1
fi
echo "format check: ${#sources[@]} files as clang-format 14 leaves them"
