#!/usr/bin/env bash
# The shell's start with a large print keys' journal, before and after, in
# the same run: the bridge test server with the shell's own services
# (--system-spooler, its journal in a data folder of its own) built from BASE
# and from this tree, timed from its start until it listens (its first line),
# each start bounded by LIMIT seconds. Journals: N entries as the shell writes
# them (a key, a fingerprint, a printer, a job), and as many of the shortest
# entries as fit the bytes 4,096 keys can take; none, for the start itself.
#
#   bash tools/bench/journal-bench.sh [BASE [LIMIT]]   # BASE: main; LIMIT: 60
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
cd "$root"
base=${1:-main}
limit=${2:-60}
work=$root/build/journal-bench
mkdir -p "$work"

# This tree, and BASE in a worktree of its own under build/.
cmake --preset linux >/dev/null
cmake --build --preset linux -j6 --target tevara_bridge_test_server >/dev/null
after=$root/build/linux/tests/bridge/tevara_bridge_test_server
commit=$(git rev-parse "$base")
if [ ! -d "$work/base" ]; then git worktree add --detach "$work/base" "$commit" >/dev/null; fi
git -C "$work/base" checkout -q --detach "$commit"
(cd "$work/base" && cmake --preset linux >/dev/null &&
  cmake --build --preset linux -j6 --target tevara_bridge_test_server >/dev/null)
before=$work/base/build/linux/tests/bridge/tevara_bridge_test_server

data=$(mktemp -d /tmp/tevara-journal-bench-XXXXXX)
trap 'rm -rf "$data"' EXIT
folder=$data/app.tevara.desktop
mkdir -p "$folder"

# journal KIND COUNT: writes the journal (none for COUNT 0).
journal() {
  rm -f "$folder"/print-keys.json*
  [ "$2" -gt 0 ] || return 0
  python3 - "$folder/print-keys.json" "$1" "$2" <<'EOF'
import sys
path, kind, count = sys.argv[1], sys.argv[2], int(sys.argv[3])
with open(path, "w") as out:
    out.write('{"keys":[')
    for i in range(count):
        if i: out.write(",")
        if kind == "written":
            out.write('{"key":"receipt-%07d","request":"%064x","since":%d,"printer":"Receipt",'
                      '"job":%d,"queue":"Receipt"}' % (i, i, 1700000000000 + i, i + 1))
        else:
            out.write('{"key":"%s","request":"","since":%d,"printer":null}' % (format(i, "x"), i))
    out.write("]}")
EOF
}

# start SERVER: seconds from its start until its first line, or ">LIMIT".
start() {
  local t0 t1 line pid status=0
  coproc SERVER {
    XDG_CONFIG_HOME=$data exec "$1" https://bench.example 29591 29690 --system-spooler 2>/dev/null
  }
  pid=$SERVER_PID
  t0=$(date +%s%N)
  read -r -t "$limit" line <&"${SERVER[0]}" || status=$?
  t1=$(date +%s%N)
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  if [ "$status" != 0 ]; then echo ">$limit"; return; fi
  awk -v ns=$((t1 - t0)) 'BEGIN { printf "%.3f", ns / 1e9 }'
}

printf '%-34s %10s %10s %10s %s\n' journal "before s" "after s" ratio "journal bytes"
for row in "none 0" "written 4096" "written 10000" "written 40000" "written 1000000" "shortest 850000"; do
  set -- $row
  journal "$1" "$2"
  bytes=$(stat -c %s "$folder/print-keys.json" 2>/dev/null || echo 0)
  b=$(start "$before")
  journal "$1" "$2"
  a=$(start "$after")
  ratio=$(awk -v b="$b" -v a="$a" 'BEGIN {
    over = substr(b, 1, 1) == ">"; if (over) b = substr(b, 2);
    printf "%s%.1fx", over ? ">" : "", b / a }')
  printf '%-34s %10s %10s %10s %s\n' "$1 entries: $2" "$b" "$a" "$ratio" "$bytes"
done
