#!/usr/bin/env bash
# A receipt printer without paper: a private CUPS scheduler
# (tools/private-cups.sh) with one raw queue, "Receipt" (its default), in
# front of tevara-virtual-printer, which writes every job it receives as
# job-NNNN.bin and job-NNNN.png in OUT.
#
#   tools/receipt-printer.sh VIRTUAL_PRINTER OUT [PRINTER_OPTION...]
#
# PRINTER_OPTION: options of the virtual printer (--hold, --close-at-once).
# First line on standard output: "cups-server SOCKET" (give it to programs
# as CUPS_SERVER); then the virtual printer's line for each job ("job N: ...").
# Runs until it is ended (TERM, INT, HUP), then stops both and removes the
# scheduler's folder.
set -euo pipefail
printer_program=$1
out=$2
shift 2
mkdir -p "$out"
args=()
for option in "$@"; do args+=(--printer-arg "$option"); done
exec bash "$(dirname "$0")/private-cups.sh" --queue Receipt --printer "$printer_program" \
  --out "$out" "${args[@]}"
