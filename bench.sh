#!/usr/bin/env bash
# Benchmarks: the program (headless mode and window) against the shell loop
# that users write instead and against its floors (plain libcurl; a Qt
# program with the headless mode's duties; a Qt Widgets window), all on
# loopback against quorvik-campus-sim; prints the table and writes it to
# bench/results.md. It prints how long the run took at its end; on the 8-core
# VM the default three rounds took about 14 minutes plus the build before the
# window floor joined them (a round is a fifth longer with it).
#   ./bench.sh                  the benchmarks
#   ./bench.sh --events         only the check after a wake or network-up
#                               signal (about 2 minutes with the build); its
#                               section of bench/results.md is replaced
#   ./bench.sh --fuzz MINUTES   instead, each fuzz target for MINUTES minutes
#   ./bench.sh --rounds N       the benchmarks with N rounds of the CPU cases
#                               instead of 3 (a round takes about 2.5 minutes)
#   ./bench.sh --shipped        only the contenders at the shipped periods
#                               (headless and floors every second, the window
#                               and its floor every 5 s), side by side, beside
#                               the same at 25 ms, and a quiet spell between
#                               checks, and the libcurl floor's check after a
#                               sleep against one right after it; their
#                               sections of bench/results.md are replaced
#                               (about 17 minutes); --shipped --cold only the
#                               last (about 2 minutes)
#   ./bench.sh --guard          instructions per check under callgrind,
#                               compared with those in bench/results.md: fails
#                               when the program's count has grown by more
#                               than 10 % (about a minute); --guard --record
#                               writes them there instead; with
#                               QUORVIK_GUARD_KEEP=DIR the dumps are kept
#                               there for callgrind_annotate
set -euo pipefail
cd "$(dirname "$0")"
rounds=()
if [ "${1:-}" = --rounds ]; then
  [[ "${2:-}" =~ ^[1-9][0-9]*$ ]] || { echo "usage: ./bench.sh --rounds N (a whole number from 1)" >&2; exit 2; }
  rounds=(--cpu-rounds "$2")
  shift 2
fi
case "${1:-}" in
  --fuzz)
    minutes=${2:?usage: ./bench.sh --fuzz MINUTES}
    [[ "$minutes" =~ ^[0-9]+$ ]] || { echo "MINUTES must be a whole number" >&2; exit 2; }
    scripts/install-deps.sh
    cmake --preset fuzz
    cmake --build --preset fuzz
    fuzz/run.sh $((minutes * 60))
    ;;
  ""|--events)
    only=()
    [ "${1:-}" = --events ] && only=(--only event-latency)
    scripts/install-deps.sh
    # GNU time measures the peak memory of the shell loop's curl runs.
    if ! command -v python3 >/dev/null || ! command -v curl >/dev/null || [ ! -x /usr/bin/time ]; then
      if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
      $sudo apt-get update -qq
      DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends python3 curl time
    fi
    # An optimised build of the shipped program and of quorvik-bench, the
    # same program with a 25 ms checking period in both modes (each with its
    # headless program), and of the two floors (plain libcurl; Qt with the
    # program's libcurl driver).
    build=build/bench
    cmake --preset ci -B "$build" -DQUORVIK_BENCH_PERIOD_MS=25 >/dev/null
    cmake --build "$build" --target quorvik quorvik-bench quorvik-bench-floor quorvik-bench-qt-floor \
      quorvik-bench-window-floor quorvik-campus-sim \
      quorvik-background-minute quorvik-window-minute quorvik-fake-system-services
    started=$SECONDS
    period=$(sed -n 's/^QUORVIK_BENCH_PERIOD_MS:STRING=//p' "$build/CMakeCache.txt")
    build_type=$(sed -n 's/^CMAKE_BUILD_TYPE:STRING=//p' "$build/CMakeCache.txt")
    # A private D-Bus session and keyring, and throwaway HOME and XDG folders.
    tests/support/with-keyring.sh python3 bench/bench.py \
      --bench-bin "$build/bench/quorvik-bench" --quorvik "$build/src/app/quorvik" \
      --sim "$build/tools/campus-sim/quorvik-campus-sim" --shell-loop bench/shell-loop.sh \
      --floor "$build/bench/floor/quorvik-bench-floor" --qt-floor "$build/bench/floor/quorvik-bench-qt-floor" \
      --window-floor "$build/bench/floor/quorvik-bench-window-floor" \
      --old-figures bench/results-qtnetwork.md \
      --fake-system-services "$build/tests/support/quorvik-fake-system-services" \
      --headless-minute "$build/tests/background/quorvik-background-minute" \
      --window-minute "$build/tests/e2e/quorvik-window-minute" \
      --period-ms "$period" --build-type "$build_type" --out bench/results.md "${only[@]}" "${rounds[@]}"
    echo "the benchmarks took $((SECONDS - started)) s after the build"
    ;;
  --shipped|--guard)
    mode=${1#--}
    record=()
    [ "${2:-}" = --record ] && record=(--record)
    [ "${2:-}" = --cold ] && record=(--only cold)
    if [ "$mode" = guard ]; then scripts/install-deps.sh all bench; else scripts/install-deps.sh; fi
    build=build/bench
    cmake --preset ci -B "$build" -DQUORVIK_BENCH_PERIOD_MS=25 >/dev/null
    cmake --build "$build" --target quorvik quorvik-bench quorvik-bench-floor quorvik-bench-qt-floor \
      quorvik-bench-window-floor quorvik-campus-sim quorvik-background-minute quorvik-window-minute \
      quorvik-fake-system-services quorvik-fake-tray-panel
    started=$SECONDS
    tests/support/with-keyring.sh python3 bench/periods.py "$mode" \
      --bench-bin "$build/bench/quorvik-bench" --quorvik "$build/src/app/quorvik" \
      --sim "$build/tools/campus-sim/quorvik-campus-sim" --shell-loop bench/shell-loop.sh \
      --floor "$build/bench/floor/quorvik-bench-floor" --qt-floor "$build/bench/floor/quorvik-bench-qt-floor" \
      --window-floor "$build/bench/floor/quorvik-bench-window-floor" \
      --fake-system-services "$build/tests/support/quorvik-fake-system-services" \
      --headless-minute "$build/tests/background/quorvik-background-minute" \
      --window-minute "$build/tests/e2e/quorvik-window-minute" \
      --tray-panel "$build/tests/support/quorvik-fake-tray-panel" \
      --out bench/results.md "${record[@]}"
    echo "the $mode run took $((SECONDS - started)) s after the build"
    ;;
  *)
    echo "usage: ./bench.sh [--rounds N] [--events] | --shipped [--cold] | --guard [--record] | --fuzz MINUTES" >&2
    exit 2
    ;;
esac
