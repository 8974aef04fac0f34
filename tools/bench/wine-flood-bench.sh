#!/usr/bin/env bash
# The Windows bridge under floods, under Wine, on demand (not in CI): the
# flood test (tests/bridge/flood_test.js, every flood case) against the
# Windows test server and, in the same run, against two plain Winsock
# servers that answer the same requests with nothing of the bridge around
# them (tools/bench/winsock-baseline.c, built here with mingw-w64): one
# thread of IOCP with 16 AcceptEx waiting, as the bridge's event loop, and
# one of WSAPoll. Each line gives the page's median and slowest answer,
# timed from its connect; the baselines are how fast Wine's own socket layer
# takes the same flood.
# Usage: bash tools/bench/wine-flood-bench.sh [page requests per case, default 20]
#          [another Windows tevara_bridge_test_server.exe, measured in the same run]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
requests=${1:-20}
other=${2:-}
server="$root/build/windows/tests/bridge/tevara_bridge_test_server.exe"
[ -f "$server" ] || { echo "wine-flood-bench: run bash tools/windows-build.sh first" >&2; exit 1; }
mkdir -p "$root/build/windows/bench"
baseline="$root/build/windows/bench/winsock-baseline.exe"
x86_64-w64-mingw32-gcc -O2 -Wall -Werror -o "$baseline" "$root/tools/bench/winsock-baseline.c" \
  -lws2_32 -lmswsock
# The page's requests wait at most 10 s each; no bound is held here.
run() {
  echo "== $*"
  node "$root/tests/bridge/flood_test.js" --requests "$requests" --bound-ms 1000000 \
    bash "$root/tools/windows-wine.sh" "$@" | grep -v '^FAIL' || true
}
run "$server"
[ -z "$other" ] || run "$other"
run "$baseline" --iocp
run "$baseline" --poll
