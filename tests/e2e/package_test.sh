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
# The README's steps for IT: a build of the shell alone (what tools/run.sh
# builds), `cpack` in the build folder, then apt-get install ./<the .deb>.
rm -rf "$build/package"
rm -f "$build/libexec/install-update"
cmake --build "$build" --target tevara-desktop >/dev/null
(cd "$build" && cpack >/dev/null)
deb=package/tevara-desktop_${version}_amd64.deb
[ -f "$build/$deb" ] || { echo "FAIL: cpack made no $deb: $(ls "$build/package")" >&2; exit 1; }
cleanup() { apt-get remove -y tevara-desktop >/dev/null 2>&1 || true; }
trap cleanup EXIT
(cd "$build" && DEBIAN_FRONTEND=noninteractive apt-get install -y "./$deb" >/dev/null)
[ -x /usr/lib/tevara-desktop/install-update ] ||
  { echo "FAIL: the package has no /usr/lib/tevara-desktop/install-update" >&2; exit 1; }
guard=$(dpkg -L tevara-desktop | grep '/web-extensions/.*\.so$' || true)
[[ $guard == /usr/lib/tevara-desktop/web-extensions/* ]] ||
  { echo "FAIL: the package has no navigation guard under /usr/lib: $(dpkg -L tevara-desktop)" >&2; exit 1; }
[ ! -e /usr/bin/web-extensions ] || { echo "FAIL: web-extensions beside /usr/bin" >&2; exit 1; }
TEVARA_BINARY=/usr/bin/tevara-desktop TEVARA_XCLOSE=$xclose TEVARA_ARTIFACTS=$artifacts TEVARA_VERSION=$version \
  node --test --test-name-pattern='the hosted page and its limits' "$here/e2e.test.js"
# Remove, as the README says: nothing of the package stays, and there are no
# configuration files of its own left for a purge.
DEBIAN_FRONTEND=noninteractive apt-get remove -y tevara-desktop >/dev/null
[ ! -e /usr/bin/tevara-desktop ] || { echo "FAIL: /usr/bin/tevara-desktop after apt-get remove" >&2; exit 1; }
[ ! -e /usr/lib/tevara-desktop ] || { echo "FAIL: /usr/lib/tevara-desktop after apt-get remove" >&2; exit 1; }
status=$(dpkg-query -W -f='${Status}' tevara-desktop 2>/dev/null || true)
case $status in
  "" | *not-installed) ;;
  *) echo "FAIL: tevara-desktop after apt-get remove: $status" >&2; exit 1 ;;
esac
