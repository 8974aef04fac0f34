#!/usr/bin/env bash
# The Linux build's package: cpack makes tevara-desktop_<version>_amd64.deb with
# the shell in /usr/bin, its desktop entry and icons, and the file begins as the
# updater expects a Debian package to ("!<arch>\ndebian-binary ").
#   deb_package_test.sh BUILD_DIR VERSION
set -euo pipefail
build=$1 version=$2
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
cpack --config "$build/CPackConfig.cmake" -B "$out" >/dev/null
deb="$out/tevara-desktop_${version}_amd64.deb"
[ -f "$deb" ] || { echo "no package at $deb"; ls "$out"; exit 1; }
fail() { echo "FAIL: $*"; exit 1; }
[ "$(dpkg-deb -f "$deb" Package)" = tevara-desktop ] || fail "package name"
[ "$(dpkg-deb -f "$deb" Version)" = "$version" ] || fail "version"
[ "$(dpkg-deb -f "$deb" Architecture)" = amd64 ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in libwebkit2gtk-4.1 libcurl pkexec; do
  [[ $depends == *"$dep"* ]] || fail "Depends lacks $dep: $depends"
done
contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/tevara-desktop ./usr/share/applications/app.tevara.desktop.desktop \
  ./usr/lib/tevara-desktop/install-update \
  ./usr/share/polkit-1/actions/app.tevara.desktop.install-update.policy \
  ./usr/share/icons/hicolor/128x128/apps/app.tevara.desktop.png; do
  grep -qxF "$f" <<<"$contents" || fail "missing $f"
done
[ "$(head -c 22 "$deb")" = "$(printf '!<arch>\ndebian-binary ')" ] || fail "first bytes"
# Stripped: no debugging sections in the packaged shell.
dpkg-deb -x "$deb" "$out/root"
! readelf -S "$out/root/usr/bin/tevara-desktop" | grep -q '\.debug_info' || fail "not stripped"
# The polkit action names the helper the package installs, in English and Arabic.
policy="$out/root/usr/share/polkit-1/actions/app.tevara.desktop.install-update.policy"
grep -qF '<annotate key="org.freedesktop.policykit.exec.path">/usr/lib/tevara-desktop/install-update</annotate>' \
  "$policy" || fail "the polkit action does not name the helper"
grep -q '<message xml:lang="ar">' "$policy" || fail "no Arabic message"
[ -x "$out/root/usr/lib/tevara-desktop/install-update" ] || fail "the helper is not executable"
! command -v xmllint >/dev/null || xmllint --noout "$policy" || fail "the polkit action is not XML"
echo "ok: $(stat -c %s "$deb") bytes"
