#!/usr/bin/env bash
# The Windows cross build: the libraries (tools/windows-deps.sh) and the
# WebView2 SDK (tools/fetch-webview2.sh), then the "windows" preset
# (build/windows/tevara-desktop.exe and the Windows tests).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
cd "$root"
bash tools/windows-deps.sh
sdk=$(bash tools/fetch-webview2.sh)
cmake --preset windows -D "TEVARA_WEBVIEW2_SDK=$sdk" >/dev/null
cmake --build --preset windows -j "$(nproc)"
