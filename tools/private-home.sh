#!/usr/bin/env bash
# A program in a home of its own, the one "shell in a private home" fixture
# of the tests and of tools/run.sh:
#
#   tools/private-home.sh [--record-opener] FOLDER PROGRAM [ARGUMENT...]
#
# FOLDER gets what a desktop session gives a program: home/, config/ (the
# shell's settings in config/app.tevara.desktop), data/ and cache/ (its web
# engine's), state/ (its log in state/app.tevara.desktop), a private runtime
# folder run/ (so that no Tevara of the user
# takes the start over) and bin/, first on PATH. With --record-opener,
# bin/xdg-open writes each address it is given as one line of
# FOLDER/opened.txt instead of opening it. The user's own settings, web data,
# runtime folder and default printer (LPDEST, PRINTER) are left out. PROGRAM
# replaces the script (same process id), with the rest of the environment as
# given.
set -euo pipefail
record_opener=false
if [ "${1:-}" = --record-opener ]; then
  record_opener=true
  shift
fi
[ $# -ge 2 ] || { echo "usage: private-home.sh [--record-opener] FOLDER PROGRAM [ARGUMENT...]" >&2; exit 2; }
folder=$(cd "$1" && pwd)
shift
mkdir -p "$folder"/{home,config,data,cache,run,bin}
chmod 700 "$folder/run"
if $record_opener; then
  printf '#!/bin/sh\nprintf '"'"'%%s\\n'"'"' "$1" >> '"'"'%s'"'"'\n' "$folder/opened.txt" >"$folder/bin/xdg-open"
  chmod 755 "$folder/bin/xdg-open"
fi
export HOME="$folder/home" XDG_CONFIG_HOME="$folder/config" XDG_DATA_HOME="$folder/data" \
  XDG_CACHE_HOME="$folder/cache" XDG_STATE_HOME="$folder/state" XDG_RUNTIME_DIR="$folder/run" PATH="$folder/bin:$PATH" \
  NO_AT_BRIDGE=1 LANG=C.UTF-8
unset LPDEST PRINTER
exec "$@"
