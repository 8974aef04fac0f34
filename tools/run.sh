#!/usr/bin/env bash
# Sets up a fresh Debian machine, builds the shell and starts the whole
# product as a shop would see it:
#   - the demo shop (demo/server.mjs) on the loopback interface;
#   - a receipt printer without paper: a private CUPS scheduler with the raw
#     queue "Receipt" in front of tevara-virtual-printer, which turns every
#     job into a PNG file (its path is printed here);
#   - a scale without a platter: tevara-virtual-scale on a pseudo-terminal,
#     a continuous scale that settles on 1.234 kg
#     (tools/virtual-scale/run.script), named "Scale" in the shop's devices
#     file;
#   - a pole display: tevara-virtual-pole on a pseudo-terminal, which draws
#     what it is sent in build/linux/artifacts/run/pole/screen.png, named
#     "Pole" in the shop's devices file;
#   - the shell, with settings, devices, web data and printers of its own in
#     a temporary folder, pointed at the demo shop.
# The user's own settings, web data and printers are never touched.
#
# Without a display (no DISPLAY or WAYLAND_DISPLAY) the shell runs on a
# virtual X display (two monitors where Xorg's dummy driver is installed,
# else Xvfb), weighs the apples and prints one receipt by itself (a click on
# the weigh button, then on the print button) and saves window.png,
# receipt.png, screen.png (the pole display) and screens.png (both monitors)
# in build/linux/artifacts/run.
#
# tools/run.sh --windows does the same with the Windows shell, installed by
# its Windows 7 release into a private Wine prefix (tools/run-windows.sh);
# window.png, receipt.png and screen.png are then saved in
# build/windows/artifacts/run.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
# --windows: the Windows shell under Wine instead (tools/run-windows.sh).
if [ "${1:-}" = --windows ]; then exec bash tools/run-windows.sh; fi
cmake --preset linux >/dev/null
cmake --build --preset linux -j "$(nproc)" --target tevara-desktop tevara-virtual-printer \
  tevara-virtual-scale tevara-virtual-pole
shell=build/linux/tevara-desktop
printer=build/linux/tools/virtual-printer/tevara-virtual-printer
scale=build/linux/tools/virtual-scale/tevara-virtual-scale
pole=build/linux/tools/virtual-pole/tevara-virtual-pole
artifacts=$(pwd)/build/linux/artifacts/run
receipts=$artifacts/receipts
mkdir -p "$receipts"
rm -f "$receipts"/job-* "$receipts"/jobs.log "$artifacts/screen.png"
rm -rf "$artifacts/pole"

home=$(mktemp -d /tmp/tevara-run-XXXXXX)
pids=()
stop() {
  set +e
  local i
  for ((i = ${#pids[@]} - 1; i >= 0; i--)); do
    kill "${pids[i]}" 2>/dev/null && wait "${pids[i]}" 2>/dev/null
  done
  rm -rf "$home"
}
trap stop EXIT
trap 'exit 130' INT TERM

# The demo shop; its first line is its address.
exec 5< <(exec node demo/server.mjs --port 0)
pids+=($!)
read -r line <&5 || { echo "run: the demo shop did not start" >&2; exit 1; }
shop=${line#demo shop: }
echo "run: the demo shop: $shop"

# The receipt printer; its first line is its scheduler's socket, then one
# line per job.
exec 6< <(exec bash tools/receipt-printer.sh "$printer" "$receipts")
pids+=($!)
read -r line <&6 || { echo "run: the receipt printer did not start" >&2; exit 1; }
cups=${line#cups-server }
echo "run: receipts are written to $receipts"
while read -r job <&6; do
  number=${job%%:*}
  number=${number#job }
  png=$(printf '%s/job-%04d.png' "$receipts" "$number")
  if [ -f "$png" ]; then echo "run: receipt printed: $png"; fi
  echo "run:   $job"
done &
pids+=($!)

# The scale; its first line names its port.
exec 7< <(exec "$scale" --link "$home/scale" --protocol continuous \
  --script tools/virtual-scale/run.script)
pids+=($!)
read -r line <&7 || { echo "run: the scale did not start" >&2; exit 1; }
echo "run: the scale: ${line#scale on } (continuous, settles on 1.234 kg)"

# The pole display; its first line is the terminal it reads, then one line
# per screen.
exec 8< <(exec "$pole" --out "$artifacts/pole")
pids+=($!)
read -r line <&8 || { echo "run: the pole display did not start" >&2; exit 1; }
pole_port=${line#listening on }
echo "run: the pole display on $pole_port shows its screen in $artifacts/pole/screen.png"
while read -r screen <&8; do echo "run: pole display: $screen"; done &
pids+=($!)

# The shell in a home of its own (tools/private-home.sh), with the demo shop
# as the chosen server, and the till's devices file beside its settings, as
# the shop's IT writes it: the scale and the pole display on their serial
# ports.
mkdir -p "$home/config/app.tevara.desktop"
printf '{\n  "server_url": "%s",\n  "opened_once": false\n}\n' "$shop" \
  >"$home/config/app.tevara.desktop/config.json"
printf '{"devices": [\n  {"name": "Scale", "kind": "scale", "link": "serial:%s", "protocol": "continuous"},\n  {"name": "Pole", "kind": "display", "link": "serial:%s"}\n]}\n' \
  "$home/scale" "$pole_port" >"$home/config/app.tevara.desktop/devices.json"
# The shell's runtime folder is its own too (a Tevara already running for
# this user would otherwise take over); a Wayland display named relative to
# the user's runtime folder is passed on by its full path.
if [ -n "${WAYLAND_DISPLAY:-}" ] && [ "${WAYLAND_DISPLAY#/}" = "$WAYLAND_DISPLAY" ] &&
  [ -n "${XDG_RUNTIME_DIR:-}" ]; then
  export WAYLAND_DISPLAY="$XDG_RUNTIME_DIR/$WAYLAND_DISPLAY"
fi
start_shell() {
  CUPS_SERVER="$cups" bash tools/private-home.sh "$home" "$shell" &
  shell_pid=$!
  pids+=("$shell_pid")
}

if [ -n "${DISPLAY:-}" ] || [ -n "${WAYLAND_DISPLAY:-}" ]; then
  start_shell
  echo "run: the shell shows the demo shop; close its window or press Ctrl+C to end"
  wait "$shell_pid" || true
  exit 0
fi

# Its own session: Ctrl+C ends the shell first, then the display.
# Two monitors where this machine has Xorg's dummy driver (tools/setup.sh
# installs it): the demo shop puts its customer's screen on the second.
# The shop's buttons are looked for on the first monitor only: the
# customer's screen on the second shows the accent too.
if command -v Xorg >/dev/null && command -v xrandr >/dev/null; then
  exec 3< <(exec setsid bash tools/xorg-dummy.sh 1280x800 1024x768)
  first_monitor=(-crop 1280x800+0+0 +repage)
else
  exec 3< <(exec setsid bash tools/xvfb.sh)
  first_monitor=()
fi
pids=("$!" "${pids[@]}")
read -r number <&3
export DISPLAY=":$number"
echo "run: no display here; the shell runs on the virtual display $DISPLAY"
start_shell

# The shop's buttons are the only areas of the first monitor filled with
# their colours: the print button with the accent colour, the apples' weigh
# button with the scale's. The mouse stays out of the way of hover colours.
xdotool mousemove 0 0
shot=$artifacts/window.png
# find_button COLOUR: the middle of that button, in $button.
find_button() {
  button=
  for _ in $(seq 1 600); do
    kill -0 "$shell_pid" 2>/dev/null || { wait "$shell_pid"; exit $?; }
    if import -window root "$shot" 2>/dev/null; then
      box=$(convert "$shot" "${first_monitor[@]}" -alpha off -fuzz 3% -fill black +opaque "$1" \
        -fill white -opaque "$1" -format '%@ %[fx:int(mean*w*h+0.5)]' info: 2>/dev/null || true)
      if [[ $box =~ ^([0-9]+)x([0-9]+)\+([0-9]+)\+([0-9]+)\ ([0-9]+)$ ]] && ((BASH_REMATCH[2] >= 30)) &&
        ((BASH_REMATCH[5] * 10 >= BASH_REMATCH[1] * BASH_REMATCH[2] * 6)); then
        button="$((BASH_REMATCH[3] + BASH_REMATCH[1] / 2)) $((BASH_REMATCH[4] + BASH_REMATCH[2] / 2))"
        return
      fi
    fi
    sleep 0.2
  done
  echo "run: the demo shop did not appear; see $shot" >&2
  exit 1
}
find_button '#7f40fe'
sleep 1
# The apples on the scale: weighed once it has settled (its weighed line
# moves the print button down).
sleep 2
find_button '#0e6f8a'
# shellcheck disable=SC2086
xdotool mousemove $button click 1 mousemove 0 0
sleep 1
find_button '#7f40fe'
# shellcheck disable=SC2086
xdotool mousemove $button click 1 mousemove 0 0
for _ in $(seq 1 300); do
  [ -f "$receipts/job-0001.png" ] && break
  sleep 0.2
done
sleep 1
window=$(xdotool search --onlyvisible --name '^تيفارا$' | head -n 1)
import -window "${window:-root}" "$shot"
echo "run: screenshot of the window: $shot"
if [ "$(xdotool search --onlyvisible --name '^تيفارا$' | wc -l)" -gt 1 ]; then
  import -window root "$artifacts/screens.png"
  echo "run: both monitors, the customer's screen on the right: $artifacts/screens.png"
fi
if [ -f "$receipts/job-0001.png" ]; then
  cp "$receipts/job-0001.png" "$artifacts/receipt.png"
  echo "run: the receipt as printed: $artifacts/receipt.png"
else
  echo "run: no receipt arrived at the printer" >&2
fi
if [ -f "$artifacts/pole/screen.png" ]; then
  cp "$artifacts/pole/screen.png" "$artifacts/screen.png"
  echo "run: the pole display with the sale's total: $artifacts/screen.png"
else
  echo "run: nothing reached the pole display" >&2
fi
echo "run: the shell keeps running; press Ctrl+C to end it"
wait "$shell_pid" || true
