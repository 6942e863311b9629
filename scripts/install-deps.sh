#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, only those missing.
# clang-15 builds the libFuzzer targets (libclang-common-15-dev holds its
# sanitizer and libFuzzer runtimes; clang 14 lacks std::source_location).
set -euo pipefail
packages=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev qt6-base-dev-tools qt6-qpa-plugins libgl-dev
  qcoro-qt6-dev qtkeychain-qt6-dev qt6-svg-dev libcurl4-openssl-dev libssl-dev
  dbus dbus-daemon gnome-keyring
  openssl ca-certificates
  dpkg-dev file lintian desktop-file-utils appstream
  clang-15 libclang-common-15-dev
)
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
