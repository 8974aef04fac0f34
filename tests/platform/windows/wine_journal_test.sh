#!/usr/bin/env bash
# The print keys' journal of the Windows build under Wine, over Wine's
# winspool, a private CUPS scheduler and the virtual receipt printer:
#   wine_journal_test.sh JOURNAL_TEST.exe VIRTUAL_PRINTER
# Also makes, on the Unix side, a FIFO and a link to /dev/zero where a
# journal would be (Wine shows both as files).
set -euo pipefail
exe=$1
root=$(cd "$(dirname "$0")/../../.." && pwd)
source "$(dirname "$0")/private_cups.sh"
start_wine_printing journal "$2"

mkdir -p "$work/fifo" "$work/zero"
mkfifo "$work/fifo/print-keys.json"
ln -s /dev/zero "$work/zero/print-keys.json"
windows() { local p=$1; echo "Z:${p//\//\\}"; }
timeout 240 bash "$root/tools/windows-wine.sh" "$exe" WineReceipt "$(windows "$work/jobs")" \
  "$(windows "$work/fifo")" "$(windows "$work/zero")"
# Neither was written over.
[ -p "$work/fifo/print-keys.json" ] || { echo "the FIFO was replaced"; exit 1; }
[ "$(readlink "$work/zero/print-keys.json")" = /dev/zero ] || { echo "the link was replaced"; exit 1; }
