#!/usr/bin/env bash
# Installs what the build and the window need, builds the program and the
# simulator with the dev preset (not the tests: ./test.sh does those), starts
# a simulated campus on loopback and the program pointed at it. When the
# window closes, the simulator stops. Extra arguments go to the program.
set -euo pipefail
cd "$(dirname "$0")"
scripts/install-deps.sh build
cmake --preset dev
cmake --build --preset dev --target quorvik quorvik-campus-sim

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
It drops the session every ${QUORVIK_DROP_EVERY:-20} s. The program runs with a throwaway profile
(its own D-Bus session and keyring) that holds the campus account student / campus, so you can watch
it log in and reconnect after every drop. Simulator log: $scratch/sim-log
MSG
# The profile starts with a plain password entry, which the program moves into
# the keyring at start, as it does for settings left by older versions.
status=0
tests/support/with-keyring.sh bash -c '
  mkdir -p "$XDG_CONFIG_HOME/Quorvik"
  printf "[General]\nusername=student\npassword=campus\n" > "$XDG_CONFIG_HOME/Quorvik/Quorvik.ini"
  exec "$@"' quorvik build/dev/src/app/quorvik --gateway "$gateway" --probe-host "$probe" \
  --update-base "$update" --ca-file "$scratch/update.pem" "$@" || status=$?
exit $status
