#!/usr/bin/env bash
# A private X display with several monitors, for the tests of windows on a
# second monitor: Xorg with the dummy video driver and one RandR output per
# monitor, side by side from the left, the first the primary one:
#
#   tools/xorg-dummy.sh [WIDTHxHEIGHT...]     (default: 1024x768 800x600)
#
# GDK and Wine see these as monitors (Xvfb's Xinerama screens they do not).
# Writes the display number on the first line of its standard output once
# the monitors are in place (use it as DISPLAY=":<number>"); a program that
# reads the layout when it starts (Wine's wineserver) must start after that.
# Runs until it gets TERM, then ends the server.
set -euo pipefail
monitors=("$@")
[ ${#monitors[@]} -gt 0 ] || monitors=(1024x768 800x600)
work=$(mktemp -d "${TMPDIR:-/tmp}/tevara-xorg-XXXXXX")
mkdir "$work/conf.d"
total=0
for m in "${monitors[@]}"; do total=$((total + ${m%x*})); done
cat >"$work/xorg.conf" <<CONF
Section "Device"
  Identifier "dummy"
  Driver "dummy"
  VideoRam 256000
EndSection
Section "Monitor"
  Identifier "monitor"
  HorizSync 5.0 - 1000.0
  VertRefresh 5.0 - 200.0
EndSection
Section "Screen"
  Identifier "screen"
  Device "dummy"
  Monitor "monitor"
  DefaultDepth 24
  SubSection "Display"
    Depth 24
    Virtual $((total + 256)) 1200
  EndSubSection
EndSection
CONF
server=
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap 'cleanup; exit 0' TERM INT
trap cleanup EXIT
exec 3>"$work/display"
Xorg -noreset -nolisten tcp -config "$work/xorg.conf" -configdir "$work/conf.d" \
  -logfile "$work/xorg.log" -displayfd 3 >/dev/null 2>&1 &
server=$!
for _ in $(seq 100); do
  [ -s "$work/display" ] && break
  kill -0 "$server" 2>/dev/null || { echo "Xorg ended; see its log" >&2; cat "$work/xorg.log" >&2; exit 1; }
  sleep 0.1
done
display=$(head -n1 "$work/display")
export DISPLAY=":$display"
# The first output keeps the mode the server chose; its size is set all the same.
previous=
index=0
for m in "${monitors[@]}"; do
  output="DUMMY$index"
  xrandr --addmode "$output" "$m" 2>/dev/null || true
  if [ -z "$previous" ]; then
    xrandr --output "$output" --mode "$m" --pos 0x0 --primary
  else
    xrandr --output "$output" --mode "$m" --right-of "$previous"
  fi
  previous=$output
  index=$((index + 1))
done
# A full query, which probes the outputs: until one has been made, programs
# that read the current layout without probing (GDK) see the first monitor only.
xrandr >/dev/null
echo "$display"
wait "$server"
