#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the shell and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)"
exec build/linux/tevara-desktop
