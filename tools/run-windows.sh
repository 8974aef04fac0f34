#!/usr/bin/env bash
# `tools/run.sh --windows`: builds the Windows shell (tools/windows-build.sh),
# the virtual receipt printer, the virtual scale and the virtual pole display,
# then tools/run-windows.mjs installs the Windows 7 release into a private
# Windows 7 prefix and runs it under Wine on the demo shop, with the WebView2
# runtime double in front of a headless Chromium, printing to the virtual
# printer, weighing on the virtual scale on the prefix's COM3 and showing the
# sale's total on the virtual pole display on its COM5.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
bash tools/windows-build.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target tevara-virtual-printer tevara-virtual-scale tevara-virtual-pole
sdk=$(bash tools/fetch-webview2.sh)
export TEVARA_WINEPREFIX="$root/build/windows/wine-run"
export HOME="$root/build/windows/wine-run.home"
setups=(build/windows/tests/platform/windows/tevara-desktop-*-fixed-setup.exe)
export TEVARA_FIXED_SETUP="$root/${setups[-1]}"
export TEVARA_SHELL_EXE="$root/build/windows/tests/platform/windows/tevara-desktop-fixed.exe"
export TEVARA_LOADER_DLL="$sdk/x64/WebView2Loader.dll"
export TEVARA_ENGINE_DOUBLE="$root/build/windows/engine-double/webview2-fixed"
export TEVARA_WINE_RUN="$root/tools/windows-wine.sh"
export TEVARA_VIRTUAL_PRINTER="$root/build/linux/tools/virtual-printer/tevara-virtual-printer"
export TEVARA_VIRTUAL_SCALE="$root/build/linux/tools/virtual-scale/tevara-virtual-scale"
export TEVARA_VIRTUAL_POLE="$root/build/linux/tools/virtual-pole/tevara-virtual-pole"
export TEVARA_SCREENSHOTS="$root/build/windows/artifacts/run"
exec node tools/run-windows.mjs
