#!/usr/bin/env bash
# Builds the libFuzzer targets (preset linux-fuzz) and runs each one, bounded.
#
#   bash tools/fuzz.sh                 # every target, a few seconds each (CI)
#   bash tools/fuzz.sh 600             # every target for 600 s each
#   bash tools/fuzz.sh 600 fuzz_url    # only the named targets
#
# Each run starts from the target's seed corpus in the repository and keeps
# what it learns in build/linux-fuzz/corpus/<target>. Memory is limited far
# below libFuzzer's default, so a size read from an input that decides an
# allocation is a finding. A finding stops the script with the crashing input
# in build/linux-fuzz/findings/<target>/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-6}
shift || true
only=("$@")

cmake --preset linux-fuzz >/dev/null
cmake --build --preset linux-fuzz -j "$(nproc)" --target tevara_fuzzers

build=build/linux-fuzz
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1:allocator_may_return_null=0}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}
status=0
summary=()
while IFS=$'\t' read -r name exe corpus dict; do
  [ -n "$name" ] || continue
  if [ ${#only[@]} -gt 0 ] && [[ ! " ${only[*]} " == *" $name "* ]]; then continue; fi
  work="$build/corpus/$name"
  findings="$build/findings/$name"
  mkdir -p "$work" "$findings"
  args=(-max_total_time="$seconds" -malloc_limit_mb=64 -rss_limit_mb=512 -max_len=8192
        -timeout=10 -print_final_stats=1 -artifact_prefix="$findings/")
  [ -n "$dict" ] && args+=(-dict="$dict")
  log="$build/findings/$name.log"
  echo "== $name (${seconds}s)"
  if "$exe" "${args[@]}" "$work" "$corpus" >"$log" 2>&1; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
    summary+=("$name: ${runs:-?} executions, no finding")
  else
    status=1
    summary+=("$name: FINDING, see $log and $findings/")
    tail -40 "$log"
  fi
done <"$build/fuzzers.txt"

printf '%s\n' "${summary[@]}"
exit $status
