#!/usr/bin/env bash
# The Linux start-up dialog under a private Xvfb: a window captioned "تيفارا"
# appears, a screenshot is kept in build/linux*/screenshots, Return answers it.
#   gtk_dialog_test.sh SHOW_DIALOG_MAIN SCREENSHOT_DIR
set -euo pipefail
program=$1
shots=$2
mkdir -p "$shots"
for n in $(seq 120 160); do
  [ -e "/tmp/.X$n-lock" ] || [ -e "/tmp/.X11-unix/X$n" ] || break
done
Xvfb ":$n" -screen 0 1024x700x24 -nolisten tcp >/dev/null 2>&1 &
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
for _ in $(seq 1 100); do [ -e "/tmp/.X11-unix/X$n" ] && break; sleep 0.05; done
export DISPLAY=":$n"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11

for which in clock question; do
  out=$(mktemp)
  "$program" "$which" > "$out" 2>/dev/null &
  pid=$!
  win=
  for _ in $(seq 1 200); do
    win=$(xdotool search --name 'تيفارا' 2>/dev/null | head -n1 || true)
    [ -n "$win" ] && break
    sleep 0.05
  done
  [ -n "$win" ] || { kill $pid; echo "$which: no dialog appeared"; exit 1; }
  sleep 0.3
  import -display "$DISPLAY" -window root "$shots/gtk-$which-dialog.png"
  xdotool windowfocus --sync "$win" key Return 2>/dev/null || xdotool key Return
  for _ in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  if kill -0 $pid 2>/dev/null; then kill $pid; echo "$which: the dialog did not close"; exit 1; fi
  wait $pid
  answer=$(cat "$out")
  rm -f "$out"
  case "$which" in
    clock) [ "$answer" = "answer 1" ] || { echo "clock: $answer, expected answer 1"; exit 1; } ;;
    # Return presses the default button of a question: GTK makes none, so the
    # focused first button answers (Yes in RTL order is on the right).
    question) [ "$answer" = "answer 6" ] || [ "$answer" = "answer 7" ] ||
                { echo "question: $answer"; exit 1; } ;;
  esac
  echo "$which: $answer"
done
