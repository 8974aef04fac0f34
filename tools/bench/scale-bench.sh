#!/usr/bin/env bash
# From a stable weight at the scale to the answer of a page's wait, against
# a program that reads the scale's port directly, in the same run, for each
# protocol on the virtual scale (tests/bench/scale_latency.cpp).
#
#   bash tools/bench/scale-bench.sh [SAMPLES]   # samples per round, 3 rounds; 10
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
cmake --preset linux >/dev/null
cmake --build --preset linux --target tevara_scale_latency tevara-virtual-scale >/dev/null
ports=$(mktemp -d)
trap 'rm -rf "$ports"' EXIT
for protocol in toledo continuous mt-sics; do
  TEVARA_SERIAL_PORT="$ports/$protocol" TEVARA_SCALE_PROTOCOL=$protocol \
    TEVARA_BENCH_SAMPLES="${1:-10}" \
    bash tests/platform/links/run_with_peer.sh \
      build/linux/tools/virtual-scale/tevara-virtual-scale --protocol "$protocol" --control \
      --link "$ports/$protocol" -- build/linux/tests/bench/tevara_scale_latency
done
