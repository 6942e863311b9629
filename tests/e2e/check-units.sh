#!/usr/bin/env bash
# The two systemd units as shipped: each passes `systemd-analyze verify`, and
# `systemd-analyze security` rates it no worse than its bound (the user's
# unit as far as a user's service manager can harden it, the system's
# further). Also the settings that the headless program relies on.
#   check-units.sh <source dir> <work dir> <program>
set -euo pipefail
source_dir=$1
work=$2
program=$3
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
command -v systemd-analyze >/dev/null || { echo "SKIP: no systemd-analyze"; exit 77; }

rm -rf "$work"
mkdir -p "$work/runtime"
chmod 700 "$work/runtime"
# A user's service manager needs its runtime folder, also for an offline look.
export XDG_RUNTIME_DIR="$work/runtime"

# "→ Overall exposure level for NAME: 1.9 OK" → 1.9
exposure() { sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p' "$1"; }

check_unit() {
  local name=$1 mode=$2 bound=$3
  local unit="$source_dir/packaging/$name" copy="$work/$name" flag=()
  [ "$mode" = user ] && flag=(--user)
  # verify only tests the program for being executable: the built one stands in.
  sed "s#=/usr/bin/quorvik #=$program #" "$unit" >"$copy"
  grep -q "ExecStart=$program --background" "$copy" || fail "$name: no ExecStart of the headless mode"
  systemd-analyze verify "${flag[@]}" --man=no "$copy" >"$work/$name.verify" 2>&1 \
    || { cat "$work/$name.verify" >&2; fail "$name: systemd-analyze verify"; }
  systemd-analyze security "${flag[@]}" --offline=true "$copy" >"$work/$name.security" 2>&1 || true
  local score
  score=$(exposure "$work/$name.security")
  echo "$name: exposure $score (at most $bound)"
  if [ -z "$score" ]; then
    cat "$work/$name.security" >&2
    fail "$name: no exposure level"
  elif ! awk -v s="$score" -v b="$bound" 'BEGIN { exit !(s <= b) }'; then
    grep '✗' "$work/$name.security" >&2 || true
    fail "$name: exposure $score above $bound"
  fi
  for line in 'Type=notify' 'NotifyAccess=main' 'Restart=on-failure' 'NoNewPrivileges=yes' \
    'RestrictAddressFamilies=AF_UNIX AF_INET AF_INET6 AF_NETLINK'; do
    grep -qx "$line" "$unit" || fail "$name lacks $line"
  done
  grep -qE '^WatchdogSec=[1-9]' "$unit" || fail "$name has no watchdog"
}

check_unit quorvik-background.service user 6.0
check_unit quorvik-system.service system 2.5

user_unit="$source_dir/packaging/quorvik-background.service"
# The settings and the runtime folder stay writable under ProtectSystem=strict.
grep -qx 'ReadWritePaths=-%h/.config/Quorvik %t' "$user_unit" || fail "user unit: settings or runtime folder not writable"

system_unit="$source_dir/packaging/quorvik-system.service"
for line in 'DynamicUser=yes' 'StateDirectory=quorvik quorvik/Quorvik' 'ConfigurationDirectory=quorvik' \
  'Environment=XDG_CONFIG_HOME=%S/quorvik' 'LoadCredentialEncrypted=password:/etc/quorvik/password.cred' \
  'RuntimeDirectory=quorvik' 'RuntimeDirectoryMode=0755'; do
  grep -qx "$line" "$system_unit" || fail "system unit lacks $line"
done
# The settings file the program finds there: $XDG_CONFIG_HOME/Quorvik/Quorvik.ini.
grep -q '^ExecStartPre=-/bin/cp --no-clobber %E/quorvik/Quorvik.ini %S/quorvik/Quorvik/Quorvik.ini$' "$system_unit" \
  || fail "system unit does not seed the settings from /etc/quorvik"

[ $failures -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "unit checks passed"
