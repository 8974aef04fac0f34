# The private cupsd of tools/private-cups.sh for tests that print through
# Wine's winspool (sourced):
#   start_wine_printing NAME VIRTUAL_PRINTER
#       a work folder of its own ($work, removed on exit, with the programs
#       started here), the virtual printer writing its jobs to $work/jobs
#       (its lines in $work/printer.out) and the scheduler with the raw queue
#       WineReceipt in front of it
#   start_private_cups WORK QUEUE DEVICE
#       starts the scheduler with the raw queue QUEUE (its default) on DEVICE
#       and exports CUPS_SERVER and CUPS_SERVERROOT; its pid is appended to
#       the caller's array "pids".
start_private_cups() {
  local work=$1 queue=$2 device=$3 line fd
  local fixture
  fixture="$(cd "$(dirname "${BASH_SOURCE[0]}")/../../.." && pwd)/tools/private-cups.sh"
  exec {fd}< <(exec bash "$fixture" --queue "$queue" --device "$device")
  pids+=($!)
  read -r line <&"$fd" || line=
  case $line in
    "cups-server "*) ;;
    *) echo "cupsd did not start: $line"; return 1 ;;
  esac
  export CUPS_SERVER="${line#cups-server }"
  export CUPS_SERVERROOT="$(dirname "$CUPS_SERVER")/client"
  unset LPDEST PRINTER
  cups_log="$(dirname "$CUPS_SERVER")/log"
}

start_wine_printing() {
  local name=$1 printer_program=$2
  if [ ! -x "$printer_program" ]; then
    echo "the virtual printer $printer_program is not built (build the linux preset first)"
    exit 1
  fi
  work=$(mktemp -d "/tmp/tevara-wine-$name-XXXXXX")
  chmod 755 "$work"
  pids=()
  trap 'for p in "${pids[@]}"; do kill "$p" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$work"' EXIT
  start_virtual_printer "$printer_program" "$work/jobs" "$work/printer.out"
  start_private_cups "$work" WineReceipt "socket://127.0.0.1:$printer_port"
}

# The virtual receipt printer on a free port, writing its jobs to OUT:
#   start_virtual_printer PROGRAM OUT LOG [OPTION...]   sets printer_port
start_virtual_printer() {
  local program=$1 out=$2 log=$3 port= _
  shift 3
  mkdir -p "$out"
  : > "$log"
  "$program" --port 0 --out "$out" "$@" >> "$log" 2>&1 &
  pids+=($!)
  for _ in $(seq 1 100); do
    port=$(sed -n 's/^listening on 127\.0\.0\.1:\([0-9]*\).*/\1/p' "$log")
    [ -n "$port" ] && break
    sleep 0.05
  done
  [ -n "$port" ] || { echo "the virtual printer did not start" >&2; cat "$log" >&2; return 1; }
  printer_port=$port
}
