#!/usr/bin/env bash
# Installs the package that check-debian-package.sh built, without recommended
# packages, into a fresh minimal Debian root and shows there what a student on
# such an install gets: the package brought libsecret and a CJK font, the font
# is the one fontconfig picks for Chinese, and the headless mode, started as
# `quorvik --background`, reads the password from a gnome-keyring started in
# that root and logs in with it.
#
# The root is bootstrapped (mmdebstrap, minbase) from the Debian mirror that
# this machine's apt uses, and only from it. The bootstrapped root is kept in
# the cache folder, keyed by the mirror list, the suite and the bootstrap's
# package set, and every run installs onto a fresh overlay of it; the packages
# apt downloads are kept there as well, so a warm run downloads nothing. A
# mirror that cannot be reached fails the test.
#
# The release build carries the real endpoints, so nothing of the package runs
# outside namespaces of its own: a network namespace with loopback only, where
# quorvik-campus-sim of the test build stands in for the campus, and a PID
# namespace that ends every process of the run with it.
#
#   check-minimal-root.sh SOURCE_DIR PACKAGE_WORK CAMPUS_SIM CACHE_DIR
# PACKAGE_WORK is check-debian-package.sh's work folder; QUORVIK_ROOT_CACHE,
# when set, is the cache folder instead (one that outlives the build tree).
set -euo pipefail
source_dir=$1
package_work=$2
campus_sim=$3
cache=${QUORVIK_ROOT_CACHE:-$4}
run="$package_work/minimal-root"
root="$run/root"
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
# The packages the test puts into the root after the package, to look at it
# (dbus-x11: a session bus for gnome-keyring without systemd).
tools=(dbus-x11 gnome-keyring libsecret-tools fontconfig)
password='Canary &+% 密码'

in_root() { chroot "$root" env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"; }
apt_in_root() {
  in_root DEBIAN_FRONTEND=noninteractive apt-get -q -y -o Acquire::Retries=2 \
    -o Dpkg::Options::=--force-unsafe-io --no-install-recommends "$@"
}

case ${QUORVIK_MINIMAL_ROOT_PHASE:-} in
'')
  if [ "$(id -u)" -ne 0 ]; then
    echo "SKIP: bootstrapping and entering a Debian root needs root" >&2
    exit 77
  fi
  if ! unshare --mount --net --pid --fork true 2>/dev/null; then
    echo "SKIP: mount, network and PID namespaces cannot be made here" >&2
    exit 77
  fi
  command -v mmdebstrap >/dev/null || { echo "mmdebstrap is missing (scripts/install-deps.sh all)" >&2; exit 1; }
  debs=("$package_work"/build/quorvik_*.deb)
  [ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "no package from check-debian-package.sh in $package_work/build" >&2; exit 1; }
  [ -x "$campus_sim" ] || { echo "no campus simulator at $campus_sim" >&2; exit 1; }

  # The Debian archives apt takes this machine's packages from, no other source.
  mirrors=$(apt-cache policy | awk '
    /^ *[0-9]+ [a-z]+:\/\/[^ ]+ [^ ]+ [^ ]+ Packages$/ { uri = $2; split($3, part, "/"); pending = 1; next }
    pending && /^ *release / { if ($0 ~ /[ ,]o=Debian(,|$)/) print "deb " uri " " part[1] " " part[2]; pending = 0 }' |
    sort -u)
  suite=$(. /etc/os-release && echo "$VERSION_CODENAME")
  [ -n "$mirrors" ] && [ -n "$suite" ] || { echo "FAIL: apt here has no Debian archive to bootstrap from" >&2; exit 1; }
  # The host's own leniency about dates goes along (a mirror may be a snapshot).
  aptopts=()
  for option in Acquire::Check-Valid-Until Acquire::Check-Date; do
    value=$(apt-config dump "$option" | sed -n "s/^$option \"\(.*\)\";$/\1/p")
    [ -n "$value" ] && aptopts+=("--aptopt=$option \"$value\"")
  done
  bootstrap=(--mode=root --variant=minbase --format=directory --skip=cleanup/apt/lists "${aptopts[@]}")
  key=$(printf '%s\n' "$suite" "$mirrors" "${bootstrap[@]}" "$(mmdebstrap --version)" | sha256sum | cut -c1-16)
  base="$cache/base-$key"
  mkdir -p "$cache/archives/partial"
  exec 9>"$cache/lock"
  flock 9
  if [ ! -e "$base/complete" ]; then
    rm -rf "$cache"/base-*
    mkdir -p "$base"
    echo "bootstrapping $suite (minbase) from:"
    echo "$mirrors"
    started=$SECONDS
    mapfile -t sources <<<"$mirrors"
    if ! mmdebstrap "${bootstrap[@]}" "$suite" "$base/root" "${sources[@]}" >"$cache/bootstrap.log" 2>&1; then
      cat "$cache/bootstrap.log" >&2
      echo "FAIL: cannot bootstrap a Debian root from the mirror above (log above)" >&2
      exit 1
    fi
    touch "$base/complete"
    echo "bootstrapped in $((SECONDS - started)) s"
  else
    echo "bootstrapped root: $base (cached)"
  fi
  export QUORVIK_MINIMAL_ROOT_BASE=$base QUORVIK_MINIMAL_ROOT_DEB=${debs[0]}
  rm -rf "$run"
  mkdir -p "$run/upper" "$run/work" "$root"
  # Every mount of the run is made in this namespace and goes with it.
  status=0
  QUORVIK_MINIMAL_ROOT_PHASE=install unshare --mount --propagation private "$0" "$@" || status=$?
  # Lists that needed a refresh make the next run bootstrap afresh.
  [ -e "$run/lists-refreshed" ] && rm -f "$base/complete"
  # What the run wrote is kept for a look after a failure.
  [ $status -eq 0 ] && rm -rf "$run/upper" "$run/work" "$root"
  exit $status
  ;;

install)
  base=$QUORVIK_MINIMAL_ROOT_BASE
  deb=$QUORVIK_MINIMAL_ROOT_DEB
  mount -t overlay overlay -o "lowerdir=$base/root,upperdir=$run/upper,workdir=$run/work" "$root"
  mount -t proc proc "$root/proc"
  mount --rbind /dev "$root/dev"
  mount --bind "$cache/archives" "$root/var/cache/apt/archives"
  # No service of a package starts in the root.
  printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
  chmod 755 "$root/usr/sbin/policy-rc.d"
  cp "$deb" "$root/tmp/"
  installed_deb="/tmp/$(basename "$deb")"

  started=$SECONDS
  # A cached root's package lists may name versions the mirror has replaced.
  if ! apt_in_root install "$installed_deb" >"$run/install.log" 2>&1; then
    touch "$run/lists-refreshed"
    apt_in_root update >>"$run/install.log" 2>&1 && apt_in_root install "$installed_deb" >>"$run/install.log" 2>&1 ||
      { cat "$run/install.log" >&2; echo "FAIL: apt cannot install the package into the root (log above)" >&2; exit 1; }
  fi
  echo "installed $(basename "$deb") without recommended packages in $((SECONDS - started)) s"
  is_installed() { in_root dpkg-query -W -f='${db:Status-Status}' "$1" 2>/dev/null | grep -qx installed; }
  is_installed quorvik || fail "quorvik is not installed"
  is_installed libsecret-1-0 || fail "libsecret-1-0 came not with the package"
  font_package=
  for candidate in fonts-noto-cjk fonts-wqy-microhei fonts-wqy-zenhei; do
    is_installed "$candidate" && font_package=$candidate && break
  done
  [ -n "$font_package" ] || fail "no CJK font came with the package"
  # So the keyring below is the test's own, not one the package brought.
  for recommended in gnome-keyring kwalletmanager keepassxc; do
    is_installed "$recommended" && fail "$recommended was installed: recommended packages were not left out"
  done

  apt_in_root install "${tools[@]}" >>"$run/install.log" 2>&1 ||
    { cat "$run/install.log" >&2; echo "FAIL: apt cannot install ${tools[*]} into the root" >&2; exit 1; }
  echo "installed the test's ${tools[*]} (all in $((SECONDS - started)) s)"
  # Downloads the lists no longer name leave the cache.
  apt_in_root autoclean >>"$run/install.log" 2>&1 || true
  # The font fontconfig takes for Chinese text covers it and came with the package.
  IFS=$'\t' read -r family font_file languages < <(in_root fc-match -f '%{family[0]}\t%{file}\t%{lang}\n' ':lang=zh-cn') ||
    fail "fc-match found no font"
  font_owner=$(in_root dpkg-query -S "$font_file" 2>/dev/null | cut -d: -f1) || true
  echo "fc-match :lang=zh-cn: $family, $font_file ($font_owner)"
  tr '|' '\n' <<<"$languages" | grep -qx zh-cn || fail "the font taken for Chinese, $family, covers no Chinese"
  if [ -n "$font_package" ] && [ "$font_owner" != "$font_package" ]; then
    fail "the font taken for Chinese is not $font_package's"
  fi

  in_root useradd --create-home --uid 1000 --user-group student
  cp "$source_dir/tests/support/with-keyring.sh" "$root/tmp/with-keyring.sh"
  cat >"$root/tmp/headless-run.sh" <<'EOF'
#!/bin/bash
# In the root, as the student, inside a D-Bus session with an unlocked
# keyring: stores the password as the program keeps it, and starts the
# headless mode through `quorvik --background` until it has logged in.
set -euo pipefail
gateway=$1 probe=$2 out=$3
printf '%s' "$QUORVIK_TEST_PASSWORD" |
  secret-tool store --label=Quorvik user Quorvik/password server Quorvik type plaintext
unset QUORVIK_TEST_PASSWORD
mkdir -p "$XDG_CONFIG_HOME/Quorvik"
printf '[General]\nusername=student\n' >"$XDG_CONFIG_HOME/Quorvik/Quorvik.ini"
quorvik --version >"$out/version"
quorvik --background --gateway "$gateway" --probe-host "$probe" >"$out/headless.out" 2>"$out/headless.err" </dev/null &
headless=$!
for _ in $(seq 300); do
  grep -q '"status":"网络正常"' "$out/headless.out" && break
  kill -0 "$headless" 2>/dev/null || break
  sleep 0.1
done
kill -TERM "$headless" 2>/dev/null || true
status=0
wait "$headless" || status=$?
echo "$status" >"$out/headless.status"
cp "$XDG_CONFIG_HOME/Quorvik/Quorvik.ini" "$out/Quorvik.ini"
EOF
  chmod 755 "$root/tmp/with-keyring.sh" "$root/tmp/headless-run.sh"
  mkdir -p "$root/tmp/out"
  chown 1000:1000 "$root/tmp/out"

  QUORVIK_MINIMAL_ROOT_PHASE=run unshare --net --pid --fork --kill-child "$0" "$@" || fail "the run in the root failed"
  out="$root/tmp/out"
  version=$(cat "$out/version" 2>/dev/null) || true
  [ "$version" = "$(dpkg-deb -f "$deb" Version)" ] || fail "quorvik --version in the root printed '$version'"
  echo "headless mode:"
  cat "$out/headless.out" 2>/dev/null || true
  grep -q '"status":"重连成功"' "$out/headless.out" 2>/dev/null || fail "the headless mode did not log in"
  grep -q '"status":"网络正常"' "$out/headless.out" 2>/dev/null || fail "the headless mode never found the network online"
  [ "$(cat "$out/headless.status" 2>/dev/null)" = 0 ] || fail "the headless mode ended with '$(cat "$out/headless.status" 2>/dev/null)'"
  echo "campus: $(cat "$run/sim-state" 2>/dev/null)"
  logins=$(python3 -c 'import json, sys; s = json.load(sys.stdin); print(s["loginsOk"], s["loginsFailed"])' \
    <"$run/sim-state" 2>/dev/null) || true
  [ "$logins" = "1 0" ] || fail "the campus did not count one login with the stored password and no refusal"
  grep -q -F "$password" "$out/headless.out" "$out/headless.err" "$out/Quorvik.ini" &&
    fail "the password is in the output or the INI"
  if [ $failures -ne 0 ]; then
    echo "--- headless mode's standard error" >&2
    cat "$out/headless.err" >&2 || true
    echo "--- campus simulator" >&2
    cat "$run/sim.err" >&2 || true
    echo "$failures check(s) failed" >&2
    exit 1
  fi
  echo "minimal root checks passed"
  ;;

run)
  # The first process of a PID namespace of its own with loopback only.
  mount -t proc proc "$root/proc"
  ip link set lo up
  exec 3< <(exec "$campus_sim" --user student --password "$password" 2>"$run/sim.err")
  gateway='' probe=''
  while read -r -t 20 line <&3; do
    case $line in
    "gateway "*) gateway=${line#gateway } ;;
    "probe "*) probe=${line#probe } ;;
    ready) break ;;
    esac
  done
  [ -n "$gateway" ] && [ -n "$probe" ] || { cat "$run/sim.err" >&2; echo "the campus simulator did not start" >&2; exit 1; }
  status=0
  timeout 120 chroot --userspec=1000:1000 "$root" env -i PATH=/usr/bin:/bin LANG=C.UTF-8 \
    QUORVIK_TEST_PASSWORD="$password" /tmp/with-keyring.sh /tmp/headless-run.sh "$gateway" "$probe" /tmp/out \
    >"$run/keyring.log" 2>&1 || status=$?
  [ $status -eq 0 ] || { cat "$run/keyring.log" >&2; echo "the run as the student ended with $status" >&2; }
  exec 4<>"/dev/tcp/${gateway%:*}/${gateway##*:}"
  printf 'GET /control/state HTTP/1.0\r\nHost: %s\r\n\r\n' "$gateway" >&4
  sed -n '/^{/p' <&4 >"$run/sim-state"
  exit $status
  ;;
esac
