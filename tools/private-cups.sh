#!/usr/bin/env bash
# A private CUPS scheduler for tests and tools: its own configuration, spool,
# cache and log folders in a temporary folder, listening only on a local
# socket there. The machine's own scheduler, printers and settings are never
# touched.
#
#   tools/private-cups.sh [--queue NAME] [--printer PROGRAM [--printer-arg ARG]...]
#                         [--device URI] [--out DIR]
#
#   --queue NAME     a raw queue NAME, the scheduler's default destination
#   --printer PROG   the queue's printer: PROG --port 0 --out DIR [ARG...]
#                    (tevara-virtual-printer or a program that prints the
#                    same first line, "listening on 127.0.0.1:PORT")
#   --device URI     the queue's device instead of a printer program
#                    (socket://127.0.0.1:PORT, ...)
#   --out DIR        the printer program's folder (default: the scheduler's)
#
# First line on standard output: "cups-server SOCKET" (give it to programs as
# CUPS_SERVER; the scheduler's folder, with its logs in log/, is the
# socket's folder); then every line of the printer program. Runs until it is
# ended (TERM, INT, HUP) or the printer program ends, then stops both and
# removes the scheduler's folder.
set -euo pipefail
queue= printer= device= out=
printer_args=()
while [ $# -gt 0 ]; do
  case $1 in
    --queue) queue=$2 ;;
    --printer) printer=$2 ;;
    --printer-arg) printer_args+=("$2") ;;
    --device) device=$2 ;;
    --out) out=$2 ;;
    *) echo "private-cups: unknown option $1" >&2; exit 2 ;;
  esac
  shift 2
done
if [ -n "$printer" ] && [ -n "$device" ]; then
  echo "private-cups: --printer or --device, not both" >&2; exit 2
fi
if { [ -n "$printer" ] || [ -n "$device" ]; } && [ -z "$queue" ]; then
  echo "private-cups: a printer needs --queue" >&2; exit 2
fi

folder=$(mktemp -d /tmp/tevara-cups-XXXXXX)
# cupsd started by root runs its backends as "lp", which must reach the folder.
chmod 755 "$folder"
mkdir -p "$folder"/{spool/tmp,cache,state,log,client,home}
socket=$folder/cupsd.sock
cupsd_pid=
printer_pid=
idle_pid=
cleanup() {
  set +e
  for pid in $idle_pid $printer_pid $cupsd_pid; do
    kill "$pid" 2>/dev/null && wait "$pid" 2>/dev/null
  done
  rm -rf "$folder"
}
trap cleanup EXIT
trap 'exit 0' TERM INT HUP

{
  echo "ServerRoot $folder"
  echo "RequestRoot $folder/spool"
  echo "TempDir $folder/spool/tmp"
  echo "CacheDir $folder/cache"
  echo "StateDir $folder/state"
  echo "ErrorLog $folder/log/error_log"
  echo "AccessLog $folder/log/access_log"
  echo "PageLog $folder/log/page_log"
  echo "Printcap $folder/printcap"
  echo "FileDevice No"
  if [ "$(id -u)" = 0 ]; then printf 'User lp\nGroup lp\nSystemGroup root\n'; fi
} >"$folder/cups-files.conf"
# No remote access, no sharing, no browsing, no authentication: only
# programs that are given the socket in this private folder reach it. The
# job history is kept, as a shop's scheduler keeps it.
cat >"$folder/cupsd.conf" <<CONF
Listen $socket
Browsing No
BrowseLocalProtocols none
WebInterface No
LogLevel info
AccessLogLevel all
MaxLogSize 0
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

/usr/sbin/cupsd -f -c "$folder/cupsd.conf" -s "$folder/cups-files.conf" \
  >"$folder/log/cupsd.out" 2>&1 &
cupsd_pid=$!
# The admin programs below talk only to this scheduler, and see no default
# destination from the environment or the user's option files.
export CUPS_SERVER=$socket CUPS_SERVERROOT=$folder/client HOME=$folder/home
unset LPDEST PRINTER
for _ in $(seq 1 300); do
  [ -S "$socket" ] && lpstat -r >/dev/null 2>&1 && break
  kill -0 "$cupsd_pid" 2>/dev/null || { cat "$folder"/log/* >&2; exit 1; }
  sleep 0.1
done
lpstat -r >/dev/null 2>&1 || { echo "private-cups: cupsd does not answer" >&2; cat "$folder"/log/* >&2; exit 1; }

if [ -n "$printer" ]; then
  # The printer's lines come through a pipe of our own, so that its first
  # line (the port) can be read before anything else is printed.
  exec 4< <(exec "$printer" --port 0 --out "${out:-$folder/jobs}" "${printer_args[@]}")
  printer_pid=$!
  read -r first <&4 || first=
  port=${first##*:}
  case $port in '' | *[!0-9]*) echo "private-cups: the printer said: $first" >&2; exit 1 ;; esac
  device=socket://127.0.0.1:$port
fi
if [ -n "$queue" ]; then
  lpadmin -p "$queue" -E -v "${device:-socket://127.0.0.1:9}" -m raw 2>/dev/null
  lpadmin -d "$queue"
fi

echo "cups-server $socket"
if [ -n "$printer" ]; then
  # The printer's lines, until it ends or this script is ended.
  cat <&4 &
  wait $!
else
  sleep infinity &
  idle_pid=$!
  wait $idle_pid
fi
