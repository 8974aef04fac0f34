#!/usr/bin/env bash
# Runs a Windows program under Wine, non-interactively, in the project's own
# prefix (build/windows/wineprefix). The Windows build uses it as its
# CMAKE_CROSSCOMPILING_EMULATOR, so ctest runs the Windows tests through it.
#
#   tools/windows-wine.sh PROGRAM.exe ARGS...   run a program
#   tools/windows-wine.sh --init                only prepare the prefix
#   tools/windows-wine.sh --stop                end wineserver and our Xvfb
#
# First use creates the prefix (wineboot -i without the Mono and Gecko
# installers), makes it a Windows 7 SP1 machine (winecfg -v win7: the oldest
# system the shell supports, so that its Windows 7 paths run), substitutes the
# dialog fonts with DejaVu Sans (which has Arabic glyphs) and starts an Xvfb
# for the windows and dialogs unless DISPLAY is set.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export WINEPREFIX="${TEVARA_WINEPREFIX:-$root/build/windows/wineprefix}"
export WINEDEBUG="${WINEDEBUG:--all}"
export WINEDLLOVERRIDES="mscoree,mshtml="
export WINEARCH=win64
state="$WINEPREFIX.state"
mkdir -p "$state"

# Our own Xvfb, shared by every program run from this prefix.
start_xvfb() {
  if [ -f "$state/xvfb" ]; then
    read -r display pid < "$state/xvfb" || true
    if [ -n "${pid:-}" ] && kill -0 "$pid" 2>/dev/null; then
      export DISPLAY=":$display"
      return
    fi
  fi
  # The private display (tools/xvfb.sh) writes its number once it accepts
  # clients.
  local n fifo="$state/xvfb.fifo"
  rm -f "$fifo"
  mkfifo "$fifo"
  setsid bash "$root/tools/xvfb.sh" 1600x1000 -ac > "$fifo" 9>&- 2>/dev/null < /dev/null &
  local xpid=$!
  read -r -t 20 n < "$fifo" || { echo "windows-wine: Xvfb did not start" >&2; exit 1; }
  rm -f "$fifo"
  echo "$n $xpid" > "$state/xvfb"
  export DISPLAY=":$n"
}

stop_all() {
  wineserver -k 2>/dev/null || true
  if [ -f "$state/xvfb" ]; then
    read -r _ pid < "$state/xvfb" || true
    [ -n "${pid:-}" ] && kill "$pid" 2>/dev/null || true
    rm -f "$state/xvfb"
  fi
}

init_prefix() {
  [ -f "$state/ready" ] && return
  wineboot -i >/dev/null 2>&1 || true
  wineserver -w
  local key='HKLM\Software\Microsoft\Windows NT\CurrentVersion\FontSubstitutes'
  for font in "MS Shell Dlg" "MS Shell Dlg 2" "Tahoma"; do
    wine reg add "$key" /v "$font" /t REG_SZ /d "DejaVu Sans" /f >/dev/null 2>&1
  done
  wineserver -w
  touch "$state/ready"
}

# Windows 7 SP1 (6.1.7601), also for a prefix made before this step existed.
make_windows7() {
  [ -f "$state/win7" ] && return
  wine winecfg -v win7 >/dev/null 2>&1
  wineserver -w
  touch "$state/win7"
}

if [ "${1:-}" = "--stop" ]; then
  stop_all
  exit 0
fi

exec 9> "$state/lock"
flock 9
[ -n "${DISPLAY:-}" ] || start_xvfb
init_prefix
make_windows7
# One wineserver for the whole test run (ended by --stop), with Wine's own
# services started here, away from the caller's output pipes (ctest waits for
# every holder of a test's output to close it).
if wineserver -p >/dev/null 2>&1 </dev/null; then
  wine wineboot >/dev/null 2>&1 </dev/null || true
fi
flock -u 9
exec 9>&-

if [ "${1:-}" = "--init" ]; then exit 0; fi
exec wine "$@"
