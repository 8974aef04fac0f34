#!/usr/bin/env bash
# A receipt printer without paper: a private CUPS scheduler with one raw
# queue, "Receipt" (its default), in front of tevara-virtual-printer, which
# writes every job it receives as job-NNNN.bin and job-NNNN.png in OUT.
#
#   tools/receipt-printer.sh VIRTUAL_PRINTER OUT
#
# First line on standard output: "cups-server SOCKET" (give it to programs
# as CUPS_SERVER); then the virtual printer's line for each job ("job N: ...").
# Runs until it is ended (TERM, INT, HUP), then stops both and removes the
# scheduler's folder. The machine's own scheduler,
# printers and settings are never touched: the scheduler has its own folders
# and listens only on a socket in its own folder.
set -euo pipefail
printer_program=$1
out=$2
mkdir -p "$out"

folder=$(mktemp -d /tmp/tevara-cups-XXXXXX)
# cupsd started by root runs its backends as "lp", which must reach the folder.
chmod 755 "$folder"
mkdir -p "$folder"/{spool/tmp,cache,state,log,client,home}
socket=$folder/cupsd.sock
cupsd_pid=
printer_pid=
cleanup() {
  set +e
  for pid in $printer_pid $cupsd_pid; do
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
cat >"$folder/cupsd.conf" <<EOF
Listen $socket
Browsing No
BrowseLocalProtocols none
WebInterface No
LogLevel info
MaxLogSize 0
PreserveJobHistory No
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
EOF

/usr/sbin/cupsd -f -c "$folder/cupsd.conf" -s "$folder/cups-files.conf" \
  >"$folder/log/cupsd.out" 2>&1 &
cupsd_pid=$!
for _ in $(seq 1 300); do
  [ -S "$socket" ] && lpstat -h "$socket" -r >/dev/null 2>&1 && break
  kill -0 "$cupsd_pid" 2>/dev/null || { cat "$folder"/log/* >&2; exit 1; }
  sleep 0.1
done

# The printer's lines come through a pipe of our own, so that its first line
# (the port) can be read before anything else is printed.
exec 4< <(exec "$printer_program" --port 0 --out "$out")
printer_pid=$!
read -r first <&4
port=${first##*:}
case $port in '' | *[!0-9]*) echo "receipt-printer: the virtual printer said: $first" >&2; exit 1 ;; esac

export CUPS_SERVERROOT=$folder/client HOME=$folder/home
unset LPDEST PRINTER
lpadmin -h "$socket" -p Receipt -E -v "socket://127.0.0.1:$port" -m raw 2>/dev/null
lpadmin -h "$socket" -d Receipt

echo "cups-server $socket"
# The job lines, until the printer ends or this script is ended.
cat <&4 &
wait $!
