#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the shell and starts it.
# Without a display (no DISPLAY or WAYLAND_DISPLAY) the shell runs on a
# virtual X display (Xvfb); a screenshot of its window is written to
# build/linux/artifacts/run/window.png once the start page has settled.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target tevara-desktop
shell=build/linux/tevara-desktop

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  exec "$shell"
fi

shots=build/linux/artifacts/run
mkdir -p "$shots"
# Its own session: Ctrl+C ends the shell first, then the display.
exec 3< <(exec setsid Xvfb -displayfd 1 -screen 0 1600x1000x24 -nolisten tcp 2>/dev/null)
xvfb_pid=$!
read -r number <&3
export DISPLAY=":$number"
echo "run: no display here; the shell runs on the virtual display $DISPLAY"

"$shell" &
shell_pid=$!
stop() {
  kill "$shell_pid" 2>/dev/null && wait "$shell_pid" 2>/dev/null || true
  kill "$xvfb_pid" 2>/dev/null || true
}
trap stop EXIT
trap 'exit 130' INT TERM

# The window appears, then the start page probes the server (at most 8 s).
for _ in $(seq 1 300); do
  xdotool search --onlyvisible --name '^تيفارا$' >/dev/null 2>&1 && break
  kill -0 "$shell_pid" 2>/dev/null || { wait "$shell_pid"; exit $?; }
  sleep 0.1
done
sleep 10
import -window root "$shots/window.png"
echo "run: screenshot of the window: $(pwd)/$shots/window.png"
echo "run: the shell keeps running; press Ctrl+C to end it"
wait "$shell_pid"
