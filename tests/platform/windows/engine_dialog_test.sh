#!/usr/bin/env bash
# A copy of the checks' entry point beside an empty "webview2-fixed" folder:
# the engine dialog appears (and only it), a screenshot of it is kept in
# build/windows/screenshots, Return closes it and the process exits with 0.
# Without the folder the checks show nothing and the start goes on (status 3).
set -euo pipefail
exe=$1
root=$(cd "$(dirname "$0")/../../.." && pwd)
wine_run="$root/tools/windows-wine.sh"
out="$root/build/windows/screenshots"
work=$(mktemp -d "$root/build/windows/engine-dialog.XXXXXX")
trap 'rm -rf "$work"' EXIT
mkdir -p "$out" "$work/app"
cp "$exe" "$work/app/tevara-checks.exe"

# The display Wine uses: DISPLAY when set, else the wrapper's own Xvfb.
bash "$wine_run" --init
if [ -z "${DISPLAY:-}" ]; then
  display=$(cut -d' ' -f1 "$root/build/windows/wineprefix.state/xvfb")
  export DISPLAY=":$display"
fi

# 1. No fixed runtime folder: no dialog, the start goes on.
set +e
timeout 60 bash "$wine_run" "$work/app/tevara-checks.exe"
status=$?
set -e
[ "$status" = 3 ] || { echo "without the folder: exit status $status, expected 3"; exit 1; }

# 2. An empty fixed runtime folder: the engine dialog, then status 0.
mkdir "$work/app/webview2-fixed"
bash "$wine_run" "$work/app/tevara-checks.exe" &
pid=$!
win=
for _ in $(seq 1 300); do
  win=$(xdotool search --name 'تيفارا' 2>/dev/null | head -n1 || true)
  [ -n "$win" ] && break
  sleep 0.1
done
[ -n "$win" ] || { kill $pid 2>/dev/null; echo "no dialog appeared"; exit 1; }
sleep 0.5
import -display "$DISPLAY" -window root "$out/engine-dialog.png"
count=$(xdotool search --name 'تيفارا' 2>/dev/null | wc -l)
xdotool windowactivate --sync "$win" key Return 2>/dev/null || xdotool key Return
set +e
for _ in $(seq 1 200); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
if kill -0 $pid 2>/dev/null; then
  import -display "$DISPLAY" -window root "$out/engine-dialog-after.png"
  kill $pid
  echo "the process did not end after the dialog (another dialog?)"
  exit 1
fi
wait $pid
status=$?
set -e
[ "$status" = 0 ] || { echo "after the engine dialog: exit status $status, expected 0"; exit 1; }
echo "engine dialog shown ($count window(s) named تيفارا), exit status 0"
