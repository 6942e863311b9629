#!/usr/bin/env bash
# Runs a command inside a private D-Bus session with a throwaway, unlocked
# gnome-keyring, so that credential-store tests use the real Secret Service
# without touching the user's own keyring.
set -euo pipefail
if [ -z "${QUORVIK_IN_KEYRING_SESSION:-}" ]; then
  export QUORVIK_IN_KEYRING_SESSION=1
  exec dbus-run-session -- "$0" "$@"
fi
scratch=$(mktemp -d)
trap 'kill "${GNOME_KEYRING_PID:-}" 2>/dev/null || true; rm -rf "$scratch"' EXIT
export HOME="$scratch/home" XDG_DATA_HOME="$scratch/data" XDG_CONFIG_HOME="$scratch/config" XDG_RUNTIME_DIR="$scratch/run"
mkdir -p "$HOME" "$XDG_DATA_HOME" "$XDG_CONFIG_HOME" "$XDG_RUNTIME_DIR"
chmod 700 "$XDG_RUNTIME_DIR"
eval "$(printf 'throwaway-test-password' | gnome-keyring-daemon --unlock --components=secrets)"
export GNOME_KEYRING_CONTROL GNOME_KEYRING_PID 2>/dev/null || true
# The daemon returns before it always owns its bus name: a first call that
# comes sooner (seen on a loaded machine) has the bus start a second daemon,
# which finds no unlocked login keyring and asks a prompter that cannot run
# here. Wait (at most 10 s) until the name has an owner, without starting
# anything, and its default collection is unlocked.
bus_call() {
  dbus-send --session --print-reply --reply-timeout=1000 "$@" 2>/dev/null
}
for _ in $(seq 100); do
  if bus_call --dest=org.freedesktop.DBus /org/freedesktop/DBus org.freedesktop.DBus.NameHasOwner \
      string:org.freedesktop.secrets | grep -q 'boolean true' &&
    bus_call --dest=org.freedesktop.secrets /org/freedesktop/secrets/aliases/default \
      org.freedesktop.DBus.Properties.Get string:org.freedesktop.Secret.Collection string:Locked |
    grep -q 'boolean false'; then
    break
  fi
  sleep 0.1
done
"$@"
