#!/usr/bin/env bash
# The window's load-time benchmark, run on demand (not in CI): the shell
# against a bare WebKitGTK window (bare-window.c, built here) loading the same
# page from a loopback server, PAIRS alternating pairs in one run, with the
# ratios of the medians (window-bench.mjs).
# Usage: bash tools/bench/window-bench.sh [PAIRS, default 10] [shell executable, default the linux preset's]
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
pairs=${1:-10}
shell_bin=${2:-}
if [ -z "$shell_bin" ]; then
  cmake --preset linux >/dev/null
  cmake --build --preset linux --target tevara-desktop -j2 >/dev/null
  shell_bin="$root/build/linux/tevara-desktop"
fi
work=$(mktemp -d /tmp/tevara-window-bench-XXXXXX)
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
cc -O2 -o "$work/bare-window" "$root/tools/bench/bare-window.c" $(pkg-config --cflags --libs webkit2gtk-4.1)
node "$root/tools/bench/window-bench.mjs" "$shell_bin" "$work/bare-window" "$pairs"
