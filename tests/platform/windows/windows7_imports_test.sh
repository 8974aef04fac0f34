#!/usr/bin/env bash
# Every function that a shipped PE file imports (the executable,
# WebView2Loader.dll, the setup and its helper) must be one that Windows 7 SP1
# x64 has: LISTS/<dll>.txt holds, per system DLL, the reviewed functions of
# that DLL on Windows 7 SP1 x64 (one name a line, "#" comments). A new SDK or
# library that needs a later Windows fails here, by DLL and function; a
# function that is truly on Windows 7 SP1 is added to its list after review.
# Functions looked up at run time (GetProcAddress) are not imports and are
# not listed.
# usage: windows7_imports_test.sh LISTS PE_FILE...
set -euo pipefail
lists=$1
shift
objdump=x86_64-w64-mingw32-objdump
status=0
for pe in "$@"; do
  [ -f "$pe" ] || { echo "FAIL: no $pe"; exit 1; }
  # "DLL Name: KERNEL32.dll", then "\t<vma>\t<hint>  <name>" lines.
  imports=$("$objdump" -p "$pe" | awk '
    /^\tDLL Name: / { dll = tolower($3); next }
    /^$/ { dll = "" }
    dll != "" && /^\t[0-9a-f]+\t +[0-9a-f]+  / { print dll, ($3 == "<none>" ? "ordinal:" $2 : $3) }')
  [ -n "$imports" ] || { echo "FAIL: $(basename "$pe") lists no imports"; status=1; continue; }
  count=0
  while read -r dll name; do
    count=$((count + 1))
    list="$lists/${dll%.dll}.txt"
    if [ ! -f "$list" ]; then
      echo "FAIL: $(basename "$pe") imports from $dll, which has no reviewed list ($name)"
      status=1
    elif ! grep -qxF "$name" "$list"; then
      echo "FAIL: $(basename "$pe") imports $dll!$name, not in the Windows 7 SP1 list"
      status=1
    fi
  done <<<"$imports"
  echo "$(basename "$pe"): $count imports checked"
done
exit $status
