#!/usr/bin/env bash
# The Linux start-up dialog under a private Xvfb: a window captioned "تيفارا"
# appears, a screenshot is kept in build/linux*/screenshots, Return answers it.
#   gtk_dialog_test.sh SHOW_DIALOG_MAIN SCREENSHOT_DIR
set -euo pipefail
program=$1
shots=$2
mkdir -p "$shots"
# The private display (tools/xvfb.sh): its number is its first line.
exec 3< <(exec bash "$(dirname "$0")/../../../tools/xvfb.sh" 1024x700)
xvfb=$!
trap 'kill $xvfb 2>/dev/null || true' EXIT
read -r -t 20 n <&3 || { echo "Xvfb did not start"; exit 1; }
export DISPLAY=":$n"
export NO_AT_BRIDGE=1 GDK_BACKEND=x11
# GTK keeps its global allocations to the end of the process: no leak report
# for this program under the sanitizer build.
export ASAN_OPTIONS="${ASAN_OPTIONS:+$ASAN_OPTIONS:}detect_leaks=0"

for which in clock question; do
  out=$(mktemp)
  "$program" "$which" > "$out" 2> "$out.err" &
  pid=$!
  win=
  # Up to 30 s: a sanitizer build on a busy machine is slow to show it.
  for _ in $(seq 1 600); do
    win=$(xdotool search --name 'تيفارا' 2>/dev/null | head -n1 || true)
    [ -n "$win" ] && break
    sleep 0.05
  done
  if [ -z "$win" ]; then
    kill $pid 2>/dev/null && echo "$which: no dialog appeared" ||
      echo "$which: ended without a dialog: $(cat "$out" "$out.err")"
    exit 1
  fi
  sleep 0.3
  import -display "$DISPLAY" -window root "$shots/gtk-$which-dialog.png"
  xdotool windowfocus --sync "$win" key Return 2>/dev/null || xdotool key Return
  for _ in $(seq 1 100); do kill -0 $pid 2>/dev/null || break; sleep 0.05; done
  if kill -0 $pid 2>/dev/null; then kill $pid; echo "$which: the dialog did not close"; exit 1; fi
  status=0
  wait $pid || status=$?
  answer=$(cat "$out")
  if [ "$status" != 0 ]; then cat "$out.err"; echo "$which: exit status $status"; exit 1; fi
  rm -f "$out" "$out.err"
  case "$which" in
    clock) [ "$answer" = "answer 1" ] || { echo "clock: $answer, expected answer 1"; exit 1; } ;;
    # Return presses the default button of a question: GTK makes none, so the
    # focused first button answers (Yes in RTL order is on the right).
    question) [ "$answer" = "answer 6" ] || [ "$answer" = "answer 7" ] ||
                { echo "question: $answer"; exit 1; } ;;
  esac
  echo "$which: $answer"
done
