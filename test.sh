#!/usr/bin/env bash
# Installs what is missing, checks the format of the code (clang-format 14,
# .clang-format), then runs every test in the ci build, again in the
# asan build (AddressSanitizer and UndefinedBehaviorSanitizer: any report
# fails the run; the package test, which builds and checks the release
# package, runs in the ci build only) and runs each fuzz target for a short time.
# Arguments go to both ctest runs (for example -R test_exchange); the test
# presets run several tests at once.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh all

scripts/check-format.sh

# Rebuilds of an unchanged file come from ccache where it is installed (the
# same files in another clone count as the same, so the build folder's path
# is left out of the cache key).
if command -v ccache >/dev/null && [ -z "${CMAKE_CXX_COMPILER_LAUNCHER:-}" ]; then
  export CMAKE_CXX_COMPILER_LAUNCHER=ccache CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=true
fi

cmake --preset ci
cmake --build --preset ci
ctest --preset ci "$@"

# AddressSanitizer and LeakSanitizer write their reports to files (the asan
# test preset's ASAN_OPTIONS), so that a report from a child process whose
# exit status a test does not look at still fails the run. GCC's
# UndefinedBehaviorSanitizer ignores log_path: its reports end the process
# and are looked for in the tests' whole output as well.
reports=build/asan/sanitizer-reports
cmake --preset asan
cmake --build --preset asan
rm -rf "$reports"
mkdir -p "$reports"
status=0
ctest --preset asan "$@" || status=$?
if grep -E -n 'runtime error:|ERROR: (Address|Leak)Sanitizer|SUMMARY: [A-Za-z]+Sanitizer' \
    build/asan/Testing/Temporary/LastTest.log; then
  echo "sanitizer reports in the test output: see build/asan/Testing/Temporary/LastTest.log" >&2
  exit 1
fi
if [ -n "$(ls -A "$reports")" ]; then
  for report in "$reports"/*; do
    echo "=== $report"
    cat "$report"
  done
  echo "sanitizer reports: see above" >&2
  exit 1
fi
[ "$status" -eq 0 ] || exit "$status"

cmake --preset fuzz
cmake --build --preset fuzz
fuzz/run.sh "${QUORVIK_FUZZ_SECONDS:-20}"
