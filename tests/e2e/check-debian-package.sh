#!/usr/bin/env bash
# Builds the Debian package from the release preset in a tree of its own,
# unpacks it into a temporary root and checks what it holds. The release
# build carries the real endpoints: of it only --version and --help run in
# the open, and --background only in a network namespace of its own with
# loopback endpoints. check-minimal-root.sh installs the package built here
# into a minimal Debian root and runs it there.
set -euo pipefail
source_dir=$1
work=$2
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }

# The build tree is kept between runs; what comes out of it is not.
rm -rf "$work/root" "$work"/build/quorvik_*.deb
mkdir -p "$work"
cd "$source_dir"
cmake --preset release -B "$work/build" -DCMAKE_BUILD_TYPE=Release >"$work/configure.log" 2>&1 \
  || { cat "$work/configure.log" >&2; exit 1; }
cmake --build "$work/build" -j2 >"$work/build.log" 2>&1 || { tail -50 "$work/build.log" >&2; exit 1; }
(cd "$work/build" && cpack -G DEB >"$work/cpack.log" 2>&1) || { cat "$work/cpack.log" >&2; exit 1; }

debs=("$work"/build/quorvik_*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "expected one quorvik_*.deb, found: ${debs[*]}" >&2; exit 1; }
deb=${debs[0]}
echo "package: $(basename "$deb")"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = quorvik ] || fail "Package is '$(field Package)'"
[ "$(field Version)" = "$(sed -n 's/^project(Quorvik VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)" ] \
  || fail "Version is '$(field Version)'"
depends=$(field Depends)
echo "Depends: $depends"
# An entry of a comma-separated relation field, as written or with a version.
has_relation() {
  local entry
  while read -r entry; do
    [[ $entry == "$2" || $entry == "$2 ("* ]] && return 0
  done < <(tr ',' '\n' <<<"$1")
  return 1
}
for lib in libc6 libstdc++6 libqt6core6 libqt6widgets6 libqt6network6 libqt6svg6 libqt6keychain1 libcurl4 qt6-qpa-plugins libsystemd0; do
  [[ $depends == *"$lib"* ]] || fail "Depends lacks $lib"
done
# QtKeychain opens libsecret at run time, and the window's texts need a CJK
# font: an install without recommended packages has both.
has_relation "$depends" libsecret-1-0 || fail "Depends lacks libsecret-1-0"
has_relation "$depends" "fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei" || fail "Depends lacks a CJK font"

recommends=$(field Recommends)
echo "Recommends: $recommends"
[ "$recommends" = "gnome-keyring | kwalletmanager | keepassxc" ] || fail "Recommends is not one Secret Service"

root="$work/root"
dpkg-deb -x "$deb" "$root"
dpkg-deb -c "$deb" >"$work/contents.txt"
expected=(
  usr/bin/quorvik
  usr/libexec/quorvik/quorvik-background
  usr/share/applications/org.quorvik.Quorvik.desktop
  usr/share/icons/hicolor/scalable/apps/org.quorvik.Quorvik.svg
  usr/share/icons/hicolor/scalable/status/org.quorvik.Quorvik-ok.svg
  usr/share/icons/hicolor/scalable/status/org.quorvik.Quorvik-failing.svg
  usr/share/icons/hicolor/scalable/status/org.quorvik.Quorvik-unconfigured.svg
  usr/share/icons/hicolor/scalable/status/org.quorvik.Quorvik-idle.svg
  usr/share/metainfo/org.quorvik.Quorvik.metainfo.xml
  usr/lib/systemd/user/quorvik-background.service
  usr/lib/systemd/system/quorvik-system.service
  usr/share/man/man1/quorvik.1.gz
  usr/share/man/zh_CN/man1/quorvik.1.gz
  usr/share/doc/quorvik/copyright
  usr/share/doc/quorvik/changelog.gz
)
for path in "${expected[@]}"; do
  [ -f "$root/$path" ] || fail "missing /$path"
done
# Only what is listed above, the folders that hold it, nothing of the simulator.
while read -r path; do
  path=${path#./}
  [ -z "$path" ] && continue
  [ -d "$root/$path" ] && continue
  printf '%s\n' "${expected[@]}" | grep -qx "$path" || fail "unexpected file /$path"
done < <(cd "$root" && find . -mindepth 1)
grep -q campus-sim "$work/contents.txt" && fail "the simulator is in the package"

for program in usr/bin/quorvik usr/libexec/quorvik/quorvik-background; do
  file "$root/$program" | grep -q 'ELF 64-bit.*executable.*stripped' || fail "$program: $(file -b "$root/$program")"
  file "$root/$program" | grep -q 'not stripped' && fail "$program is not stripped"
done
# The release build carries the protections of every build, fortified too.
"$source_dir/tests/hardening/check-hardening.sh" --fortify "$root/usr/bin/quorvik" \
  "$root/usr/libexec/quorvik/quorvik-background" || fail "the packaged programs lack a protection (above)"
# The headless program maps no GUI library and no QtNetwork, but libcurl.
headless_libs=$(ldd "$root/usr/libexec/quorvik/quorvik-background") || fail "ldd quorvik-background"
for lib in libQt6Widgets libQt6Gui libQt6Network; do
  [[ $headless_libs == *"$lib.so"* ]] && fail "quorvik-background links $lib"
done
[[ $headless_libs == *libcurl.so* ]] || fail "quorvik-background does not link libcurl"
# What dpkg-shlibdeps makes of the headless program alone: libcurl4, no GUI.
mkdir -p "$work/shlibdeps/debian" && : >"$work/shlibdeps/debian/control"
headless_depends=$(cd "$work/shlibdeps" && dpkg-shlibdeps -O -e "$root/usr/libexec/quorvik/quorvik-background" 2>/dev/null) \
  || fail "dpkg-shlibdeps quorvik-background"
echo "quorvik-background: $headless_depends"
[[ $headless_depends == *"libcurl4 (>= "* ]] || fail "dpkg-shlibdeps finds no libcurl4 for quorvik-background"
for lib in libqt6widgets6 libqt6gui6 libqt6network6; do
  [[ $headless_depends == *"$lib"* ]] && fail "quorvik-background depends on $lib"
done
version=$("$root/usr/bin/quorvik" --version) || fail "--version exited with $?"
[ "$version" = "$(field Version)" ] || fail "--version printed '$version'"
"$root/usr/bin/quorvik" --help | grep -q -- '--background' || fail "--help does not name --background"
"$root/usr/bin/quorvik" --help | head -n 1 | grep -qx '用法: quorvik \[选项\]' || fail "--help is not in Chinese"
# The manual in both languages, each rendered without a warning (such as a
# Chinese line that cannot be broken).
zcat "$root/usr/share/man/man1/quorvik.1.gz" | grep -qx '\.SH NAME' || fail "man1/quorvik.1 is not the English page"
zcat "$root/usr/share/man/zh_CN/man1/quorvik.1.gz" | grep -qx '\.SH 名称' || fail "zh_CN/man1/quorvik.1 is not the Chinese page"
if command -v man >/dev/null; then
  for page in man1 zh_CN/man1; do
    MANWIDTH=80 man --warnings -l "$root/usr/share/man/$page/quorvik.1.gz" >/dev/null 2>"$work/man.log" \
      || fail "man $page/quorvik.1 failed: $(cat "$work/man.log")"
    [ -s "$work/man.log" ] && fail "man $page/quorvik.1 warns: $(cat "$work/man.log")"
  done
fi
"$root/usr/libexec/quorvik/quorvik-background" --version | grep -qx "$(field Version)" \
  || fail "quorvik-background --version"
# --background finds the headless program where the package puts it. The run
# has no network at all (a namespace of its own), loopback endpoints and no
# session bus, so it ends at start with the headless program's one JSON line.
if unshare --net true 2>/dev/null || unshare --user --map-root-user --net true 2>/dev/null; then
  isolate=(unshare --net)
  unshare --net true 2>/dev/null || isolate=(unshare --user --map-root-user --net)
  mkdir -p "$work/config/Quorvik"
  printf '[General]\nusername=student\n' >"$work/config/Quorvik/Quorvik.ini"
  status=0
  handover=$(timeout 60 env -u DISPLAY -u WAYLAND_DISPLAY DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent/quorvik-package-bus \
    XDG_CONFIG_HOME="$work/config" "${isolate[@]}" "$root/usr/bin/quorvik" --background \
    --gateway 127.0.0.1:9 --probe-host 127.0.0.1:9 2>"$work/handover.log" </dev/null) || status=$?
  [ "$status" -eq 1 ] && [[ $handover == '{"method":"updateCounters","args":{"status":"服务崩溃"'* ]] \
    || fail "quorvik --background did not run the installed headless program (exit $status): $handover $(cat "$work/handover.log")"
else
  echo "SKIP: no network namespace here; quorvik --background of the package not run"
fi

desktop="$root/usr/share/applications/org.quorvik.Quorvik.desktop"
desktop-file-validate "$desktop" || fail "desktop-file-validate"
for key in 'Name\[zh_CN\]=' 'Comment\[zh_CN\]=' 'Exec=quorvik$' 'Icon=org.quorvik.Quorvik$'; do
  grep -q "^$key" "$desktop" || fail "desktop entry lacks $key"
done
appstreamcli validate --no-net "$root/usr/share/metainfo/org.quorvik.Quorvik.metainfo.xml" \
  || fail "appstreamcli validate"
for icon in apps/org.quorvik.Quorvik status/org.quorvik.Quorvik-{ok,failing,unconfigured,idle}; do
  grep -q '<svg' "$root/usr/share/icons/hicolor/scalable/$icon.svg" || fail "$icon is no SVG"
done

unit="$root/usr/lib/systemd/user/quorvik-background.service"
grep -qx 'ExecStart=/usr/bin/quorvik --background' "$unit" || fail "unit does not run the headless mode"
grep -qx 'Restart=on-failure' "$unit" || fail "unit does not restart on failure"
if command -v systemd-analyze >/dev/null; then
  # The copy points at the unpacked program, which verify only tests for being executable.
  sed "s#=/usr/bin/quorvik#=$root/usr/bin/quorvik#" "$unit" >"$work/quorvik-background.service"
  systemd-analyze verify --man=no "$work/quorvik-background.service" >/dev/null 2>"$work/analyze.log" \
    || { cat "$work/analyze.log" >&2; fail "systemd-analyze verify"; }
fi

lintian --tag-display-limit 0 "$deb" >"$work/lintian.txt" 2>&1 || true
cat "$work/lintian.txt"
grep -q '^E: ' "$work/lintian.txt" && fail "lintian reports errors"

[ $failures -eq 0 ] || { echo "$failures check(s) failed" >&2; exit 1; }
echo "package checks passed"
