#!/usr/bin/env bash
# Runs every libFuzzer target of build/fuzz for SECONDS each, starting from
# its seed corpus in fuzz/corpus/<target>/. New inputs go to
# build/fuzz/corpus/<target>/ (the seeds stay as they are), findings to
# build/fuzz/findings/. Fails on the first crash, hang, leak, sanitizer report
# or broken property.
#   fuzz/run.sh SECONDS [TARGET...]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:?usage: fuzz/run.sh SECONDS [TARGET...]}
shift
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(media_type body_decoding version_number login_target message_line)
fi
build=build/fuzz
mkdir -p "$build/findings"
export ASAN_OPTIONS="halt_on_error=1:detect_leaks=1:${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="halt_on_error=1:print_stacktrace=1:${UBSAN_OPTIONS:-}"
export LSAN_OPTIONS="suppressions=$PWD/tests/sanitizers/lsan.supp:print_suppressions=0:${LSAN_OPTIONS:-}"
printf '%-16s %12s %10s %8s\n' target executions per-second corpus
for target in "${targets[@]}"; do
  binary=$build/fuzz/fuzz_$target
  work=$build/corpus/$target
  mkdir -p "$work"
  log=$build/findings/$target.log
  if ! "$binary" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 \
      -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
      "$work" "fuzz/corpus/$target" >"$log" 2>&1; then
    tail -n 60 "$log"
    echo "fuzz_$target failed: the input is in $build/findings/, the log in $log" >&2
    exit 1
  fi
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log")
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log")
  printf '%-16s %12s %10s %8s\n' "$target" "$runs" "$rate" "$(ls "$work" | wc -l)"
done
