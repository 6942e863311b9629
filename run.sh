#!/usr/bin/env bash
# Installs what is missing, builds with the dev preset, starts a simulated
# campus on loopback and the program pointed at it. When the window closes,
# the simulator stops. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh
cmake --preset dev
cmake --build --preset dev

scratch=$(mktemp -d)
sim_pid=
cleanup() {
  [ -n "$sim_pid" ] && kill "$sim_pid" 2>/dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT

mkfifo "$scratch/sim-in"
build/dev/tools/campus-sim/quorvik-campus-sim --user student --password campus \
  --drop-every "${QUORVIK_DROP_EVERY:-20}" --latest-version 1.9.0 --cert-out "$scratch/update.pem" \
  <"$scratch/sim-in" >"$scratch/sim-out" 2>"$scratch/sim-log" &
sim_pid=$!
exec 3>"$scratch/sim-in" # keeps the simulator's input open until we leave

for _ in $(seq 100); do grep -q '^ready$' "$scratch/sim-out" 2>/dev/null && break; sleep 0.1; done
grep -q '^ready$' "$scratch/sim-out" || { echo "the campus simulator did not start:" >&2; cat "$scratch/sim-log" >&2; exit 1; }
gateway=$(sed -n 's/^gateway //p' "$scratch/sim-out")
probe=$(sed -n 's/^probe //p' "$scratch/sim-out")
update=$(sed -n 's/^update //p' "$scratch/sim-out")

cat <<MSG
A simulated campus runs on loopback: gateway $gateway, connectivity test $probe, updates $update.
It drops the session every ${QUORVIK_DROP_EVERY:-20} s. Press "配置" and enter the account student / campus,
then watch the window log in and reconnect after every drop. Simulator log: $scratch/sim-log
MSG
status=0
build/dev/src/app/quorvik --gateway "$gateway" --probe-host "$probe" --update-base "$update" \
  --ca-file "$scratch/update.pem" "$@" || status=$?
exit $status
