# A private cupsd on a local socket, for tests that print through Wine's
# winspool (sourced):
#   start_private_cups WORK    starts it in WORK (own folders) and exports
#                              CUPS_SERVER and CUPS_SERVERROOT; its pid is
#                              appended to the caller's array "pids".
start_private_cups() {
  local work=$1 d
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
PreserveJobHistory Yes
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
  local _
  for _ in $(seq 1 200); do lpstat -r >/dev/null 2>&1 && break; sleep 0.05; done
  lpstat -r >/dev/null 2>&1 || { echo "cupsd did not start"; cat "$work/log/error_log" 2>/dev/null; return 1; }
}

# The virtual receipt printer on a free port, writing its jobs to OUT:
#   start_virtual_printer PROGRAM OUT LOG   sets printer_port
start_virtual_printer() {
  local program=$1 out=$2 log=$3 port= _
  mkdir -p "$out"
  "$program" --port 0 --out "$out" > "$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "the virtual printer did not start" >&2; cat "$log" >&2; return 1; }
  printer_port=$port
}
