#!/usr/bin/env bash
# The navigation policy's end-to-end test against the installed package: the
# build's .deb (cpack) installed with apt-get, the shell started as
# /usr/bin/tevara-desktop, then the package removed again. It installs on this
# machine (CI runs as root on a machine of its own).
# usage: package_test.sh BUILD_DIR XCLOSE ARTIFACTS VERSION
set -euo pipefail
build=$1 xclose=$2 artifacts=$3 version=$4
here=$(cd "$(dirname "$0")" && pwd)
if dpkg-query -W -f='${Status}' tevara-desktop 2>/dev/null | grep -q 'install ok installed'; then
  echo "FAIL: tevara-desktop is installed already; this test installs and removes its own" >&2
  exit 1
fi
rm -rf "$build/package"
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/package/tevara-desktop_*.deb)
cleanup() { apt-get remove -y tevara-desktop >/dev/null 2>&1 || true; }
trap cleanup EXIT
DEBIAN_FRONTEND=noninteractive apt-get install -y "$deb" >/dev/null
guard=$(dpkg -L tevara-desktop | grep '/web-extensions/.*\.so$' || true)
[[ $guard == /usr/lib/tevara-desktop/web-extensions/* ]] ||
  { echo "FAIL: the package has no navigation guard under /usr/lib: $(dpkg -L tevara-desktop)" >&2; exit 1; }
[ ! -e /usr/bin/web-extensions ] || { echo "FAIL: web-extensions beside /usr/bin" >&2; exit 1; }
TEVARA_BINARY=/usr/bin/tevara-desktop TEVARA_XCLOSE=$xclose TEVARA_ARTIFACTS=$artifacts TEVARA_VERSION=$version \
  node --test --test-name-pattern='the hosted page and its limits' "$here/e2e.test.js"
