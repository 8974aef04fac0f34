#!/usr/bin/env bash
# A RAW receipt job from a Windows program, through Wine's winspool and CUPS,
# to the virtual receipt printer: the printer receives exactly the bytes sent.
#   wine_print_test.sh PRINT_RAW_MAIN.exe VIRTUAL_PRINTER
# The private scheduler (own folders, a local socket) and the virtual printer
# (a free loopback port) are started here and ended on exit.
set -euo pipefail
exe=$1
root=$(cd "$(dirname "$0")/../../.." && pwd)
source "$(dirname "$0")/private_cups.sh"
# The virtual printer on a free port, and the private scheduler.
start_wine_printing print "$2"

# The Windows program under Wine, which reads CUPS_SERVER like any CUPS client.
bytes_win="$work/sent.bin"
set +e
timeout 120 bash "$root/tools/windows-wine.sh" "$exe" WineReceipt "Z:${bytes_win//\//\\}" > "$work/wine.out" 2>&1
status=$?
set -e
cat "$work/wine.out"
[ "$status" = 0 ] || { echo "the Windows program failed ($status)"; tail -20 "$cups_log/error_log" 2>/dev/null; exit 1; }
grep -q '^printer: WineReceipt' "$work/wine.out" || { echo "winspool does not list WineReceipt"; exit 1; }

# The job reaches the virtual printer with exactly the bytes sent.
for _ in $(seq 1 600); do [ -f "$work/jobs/job-0001.bin" ] && break; sleep 0.1; done
[ -f "$work/jobs/job-0001.bin" ] || { echo "no job reached the printer"; tail -20 "$cups_log/error_log"; exit 1; }
for _ in $(seq 1 100); do grep -q 'job 1' "$work/printer.out" && break; sleep 0.1; done
cmp "$bytes_win" "$work/jobs/job-0001.bin"
echo "winspool job: $(stat -c %s "$bytes_win") bytes received unchanged"
grep 'job 1' "$work/printer.out" || true
grep '^job: \|^found: \|^notifications: \|^outcome: \|^state: ' "$work/wine.out" || true
# winspool removes a RAW job once it has printed, as it removes one a person
# deleted: only its printer's change notifications tell the two apart. A
# spooler that gives none (Wine's: FindFirstPrinterChangeNotification is a
# stub there, and its jobs leave the queue as EndDocPrinter hands them to
# CUPS) can never have the job read as printed: it is a job the spooler no
# longer knows.
if grep -q '^notifications: yes' "$work/wine.out"; then
  grep -q '^outcome: completed printed' "$work/wine.out" || { echo "the job's outcome is not 'printed'"; exit 1; }
else
  grep -q '^outcome: - job_unknown' "$work/wine.out" || { echo "a job gone without notifications did not read as job_unknown"; exit 1; }
fi

# What Wine's winspool passes on of the scheduler's states: a paused queue
# (cupsdisable). Recorded, and checked where Wine passes it on.
cupsdisable WineReceipt
set +e
timeout 120 bash "$root/tools/windows-wine.sh" "$exe" WineReceipt "Z:${bytes_win//\//\\}" 3 > "$work/wine-paused.out" 2>&1
set -e
echo "-- a paused queue through winspool:"
grep '^job: \|^found: \|^notifications: \|^outcome: \|^state: ' "$work/wine-paused.out" || cat "$work/wine-paused.out"
