#!/usr/bin/env bash
# The Windows cross build: the libraries (tools/windows-deps.sh), then the
# "windows" preset (build/windows/tevara-desktop.exe and the Windows tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/windows-deps.sh
cmake --preset windows >/dev/null
cmake --build --preset windows -j "$(nproc)"
