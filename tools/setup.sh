#!/usr/bin/env bash
# Installs every Debian and npm package that building, running and testing
# Tevara Desktop needs. Safe to run again: it only adds what is missing.
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)

apt_packages=(
  # toolchain
  build-essential cmake ninja-build pkg-config git ca-certificates openssl ccache
  # libraries of the native build
  nlohmann-json3-dev libidn2-dev libgtest-dev libgmock-dev libbenchmark-dev
  libboost-dev libcpp-httplib-dev libssl-dev libsodium-dev libzip-dev libcurl4-openssl-dev
  libcups2-dev libpng-dev libgtk-3-dev libwebkit2gtk-4.1-dev
  # pole displays: bidi and Arabic joining; the simulated display's glyphs
  libfribidi-dev libfreetype-dev
  # run-time and test services
  cups cups-client cups-bsd minisign xvfb xauth x11-utils xdotool imagemagick socat
  xserver-xorg-core xserver-xorg-video-dummy x11-xserver-utils
  dbus-x11 fonts-dejavu-core fonts-noto-core chromium
  # the fuzz targets (tools/fuzz.sh)
  clang-14 libclang-rt-14-dev libfuzzer-14-dev
  # Windows cross build and its tests
  g++-mingw-w64-x86-64-posix mingw-w64-tools libz-mingw-w64-dev
  wine64 wine dpkg-dev autoconf automake libtool
  # the bridge benchmark (tools/bench/bridge-bench.sh, run on demand)
  wrk nginx-light
  # the setup program, the release tool and their tests
  nsis osslsigncode jq python3
  # the update tests through a shop's proxy
  tinyproxy
)

if [ "$(id -u)" = 0 ]; then sudo=; else sudo=sudo; fi
missing=()
for p in "${apt_packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "setup: installing ${missing[*]}"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# Node.js runs the start page's tests and the test tooling; Debian's when the
# machine has none of its own.
if ! command -v node >/dev/null || ! command -v npm >/dev/null; then
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends nodejs npm
fi

# Test tooling from npm (the semver oracle, the browser driver).
if [ -f "$here/tests/js/package.json" ]; then
  (cd "$here/tests/js" && { [ -d node_modules ] && [ node_modules -nt package-lock.json ] || npm ci --no-audit --no-fund --loglevel=error; })
fi
