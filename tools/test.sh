#!/usr/bin/env bash
# Sets up a fresh Debian machine and runs every test: the native build, the
# sanitizer build, a short run of every fuzz target and the Windows build
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
jobs=$(nproc)
started=$SECONDS
stage() { echo "== $1 (at $((SECONDS - started)) s)"; }

# The five builds share most of their sources (and the release tool's builds
# inside the Windows tests share them again): a compiler cache saves the
# repeats. Paths are taken relative to the checkout.
if command -v ccache >/dev/null; then
  export CMAKE_C_COMPILER_LAUNCHER=ccache CMAKE_CXX_COMPILER_LAUNCHER=ccache
  export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
fi

# The Windows libraries build from source with mostly single-threaded
# configure scripts: they run beside the Linux stages.
mkdir -p build
bash tools/windows-deps.sh >build/windows-deps.log 2>&1 &
deps=$!

for preset in linux linux-asan; do
  stage "$preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  ctest --preset "$preset" -j "$jobs" --timeout 600
done

# A maker's plain Release build (no preset, so no warnings as errors: GCC 12
# at -O3 reports false -Wrestrict and -Warray-bounds in the standard library).
stage release
cmake -B build/release -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build/release --target tevara-desktop -j "$jobs"

stage "fuzz (bounded; bash tools/fuzz.sh SECONDS for longer runs)"
bash tools/fuzz.sh

stage windows
wait "$deps" || { cat build/windows-deps.log; echo "windows-deps failed" >&2; exit 1; }
bash tools/windows-build.sh
ctest --preset windows --timeout 600
