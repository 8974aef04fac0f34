#!/usr/bin/env bash
# The Windows spooler paths of the real shell under Wine: a private cupsd with
# a raw queue "Receipt" on the virtual receipt printer, then print_test.mjs.
#   print_test.sh VIRTUAL_PRINTER
set -euo pipefail
printer_program=$1
here=$(cd "$(dirname "$0")" && pwd)
if [ ! -x "$printer_program" ]; then
  echo "the virtual printer $printer_program is not built (build the linux preset first)"
  exit 1
fi
work=$(mktemp -d /tmp/tevara-shell-print-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
source "$here/../private_cups.sh"
start_virtual_printer "$printer_program" "$work/jobs" "$work/printer.out"
start_private_cups "$work" Receipt "socket://127.0.0.1:$printer_port"
export TEVARA_PRINT_JOBS="$work/jobs"
node --test --test-reporter=spec "$here/print_test.mjs"
