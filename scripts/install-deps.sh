#!/usr/bin/env bash
# Installs the Debian packages of the groups named, only those missing:
#   build  building the program and the campus simulator and running the
#          window against it (./run.sh)
#   all    build, and what the test suite, the sanitizer and fuzz runs, the
#          package checks and the format check need (./test.sh), and ccache,
#          which ./test.sh uses where it is installed
#   bench  what ./bench.sh --guard needs besides: valgrind
# Without a group: all.
# clang-15 builds the libFuzzer targets (libclang-common-15-dev holds its
# sanitizer and libFuzzer runtimes; clang 14 lacks std::source_location).
# mmdebstrap bootstraps the minimal Debian root that a package test installs
# the package into, from the Debian mirror apt uses here.
set -euo pipefail
build=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  qcoro-qt6-dev qtkeychain-qt6-dev qt6-svg-dev libcurl4-openssl-dev libssl-dev libsystemd-dev
  dbus dbus-daemon gnome-keyring
  openssl ca-certificates
)
all=(
  "${build[@]}"
  dpkg-dev file lintian desktop-file-utils appstream mmdebstrap
  clang-15 libclang-common-15-dev
  iproute2 xvfb xauth fonts-wqy-microhei
  clang-format ccache
)
bench=(valgrind)
[ $# -gt 0 ] || set -- all
packages=()
for group in "$@"; do
  case $group in
    build) packages+=("${build[@]}") ;;
    all) packages+=("${all[@]}") ;;
    bench) packages+=("${bench[@]}") ;;
    *) echo "unknown group '$group' (build, all, bench)" >&2; exit 2 ;;
  esac
done
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  if [ "$(id -u)" -ne 0 ]; then sudo=sudo; else sudo=; fi
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
