#!/usr/bin/env bash
# A RAW receipt job from a Windows program, through Wine's winspool and CUPS,
# to the virtual receipt printer: the printer receives exactly the bytes sent.
#   wine_print_test.sh PRINT_RAW_MAIN.exe VIRTUAL_PRINTER
# The private scheduler (own folders, a local socket) and the virtual printer
# (a free loopback port) are started here and ended on exit.
set -euo pipefail
exe=$1
printer_program=$2
root=$(cd "$(dirname "$0")/../../.." && pwd)
if [ ! -x "$printer_program" ]; then
  echo "the virtual printer $printer_program is not built (build the linux preset first)"
  exit 1
fi
work=$(mktemp -d /tmp/tevara-wine-print-XXXXXX)
chmod 755 "$work"
pids=()
cleanup() {
  for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done
  wait 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT

# The virtual printer on a free port.
mkdir -p "$work/jobs"
"$printer_program" --port 0 --out "$work/jobs" --jobs 1 > "$work/printer.out" 2>&1 &
pids+=($!)
port=
for _ in $(seq 1 100); do
  port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$work/printer.out")
  [ -n "$port" ] && break
  sleep 0.05
done
[ -n "$port" ] || { echo "the virtual printer did not start"; cat "$work/printer.out"; exit 1; }

# A private cupsd on a local socket.
for d in spool spool/tmp cache state log client home; do mkdir -p "$work/$d"; done
{
  echo "ServerRoot $work"; echo "RequestRoot $work/spool"; echo "TempDir $work/spool/tmp"
  echo "CacheDir $work/cache"; echo "StateDir $work/state"; echo "ErrorLog $work/log/error_log"
  echo "AccessLog $work/log/access_log"; echo "PageLog $work/log/page_log"
  echo "Printcap $work/printcap"; echo "FileDevice No"
  [ "$(id -u)" = 0 ] && printf 'User lp\nGroup lp\nSystemGroup root\n'
} > "$work/cups-files.conf"
cat > "$work/cupsd.conf" <<CONF
Listen $work/cupsd.sock
Browsing No
BrowseLocalProtocols none
WebInterface No
LogLevel info
DefaultAuthType None
<Location />
  Order allow,deny
  Allow all
</Location>
<Policy default>
  <Limit All>
    Order deny,allow
  </Limit>
</Policy>
CONF
/usr/sbin/cupsd -f -c "$work/cupsd.conf" -s "$work/cups-files.conf" > "$work/log/cupsd.out" 2>&1 &
pids+=($!)
export CUPS_SERVER="$work/cupsd.sock" CUPS_SERVERROOT="$work/client"
for _ in $(seq 1 200); do lpstat -r >/dev/null 2>&1 && break; sleep 0.05; done
lpstat -r >/dev/null 2>&1 || { echo "cupsd did not start"; cat "$work/log/error_log" 2>/dev/null; exit 1; }
lpadmin -p WineReceipt -E -v "socket://127.0.0.1:$port" -m raw 2>/dev/null ||
  lpadmin -p WineReceipt -E -v "socket://127.0.0.1:$port"
lpadmin -d WineReceipt

# The Windows program under Wine, which reads CUPS_SERVER like any CUPS client.
bytes_win="$work/sent.bin"
set +e
timeout 120 bash "$root/tools/windows-wine.sh" "$exe" WineReceipt "Z:${bytes_win//\//\\}" > "$work/wine.out" 2>&1
status=$?
set -e
cat "$work/wine.out"
[ "$status" = 0 ] || { echo "the Windows program failed ($status)"; tail -20 "$work/log/error_log" 2>/dev/null; exit 1; }
grep -q '^printer: WineReceipt' "$work/wine.out" || { echo "winspool does not list WineReceipt"; exit 1; }

# The job reaches the virtual printer with exactly the bytes sent.
for _ in $(seq 1 600); do [ -f "$work/jobs/job-0001.bin" ] && break; sleep 0.1; done
[ -f "$work/jobs/job-0001.bin" ] || { echo "no job reached the printer"; tail -20 "$work/log/error_log"; exit 1; }
for _ in $(seq 1 100); do grep -q 'job 1' "$work/printer.out" && break; sleep 0.1; done
cmp "$bytes_win" "$work/jobs/job-0001.bin"
echo "winspool job: $(stat -c %s "$bytes_win") bytes received unchanged"
grep 'job 1' "$work/printer.out" || true
