#!/usr/bin/env bash
# Sets up a fresh Debian machine and runs every test: the native build, the
# sanitizer build and the Windows build under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)

for preset in linux linux-asan; do
  echo "== $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --timeout 600
done

# A maker's plain Release build (no preset), with warnings as errors here only
# to catch what the optimiser warns about.
echo "== release"
cmake -B build/release -DCMAKE_BUILD_TYPE=Release -DCMAKE_COMPILE_WARNING_AS_ERROR=ON >/dev/null
cmake --build build/release --target tevara-desktop -j "$jobs"

echo "== windows"
bash tools/windows-build.sh
ctest --preset windows --timeout 600
