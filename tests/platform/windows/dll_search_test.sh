#!/usr/bin/env bash
# System DLLs come from the system folder only: a shcore.dll planted beside a
# program that uses the shell's dynamic_symbol is not the one whose function
# it gets, while a load by bare name from the same folder does get the planted
# one (the attack works in this prefix, so the check can fail). Wine, unlike
# Windows, prefers its built-in DLLs; an AppDefaults override for the probe
# makes it take a native DLL found by the search order first, as Windows does.
# usage: dll_search_test.sh PROBE_EXE PLANTED_DLL
set -euo pipefail
probe=$1 planted=$2
root=$(cd "$(dirname "$0")/../../.." && pwd)
wine_run="$root/tools/windows-wine.sh"
work=$(mktemp -d "$root/build/windows/dll-search.XXXXXX")
key='HKCU\Software\Wine\AppDefaults\dll_search_probe.exe\DllOverrides'
cleanup() {
  bash "$wine_run" reg delete 'HKCU\Software\Wine\AppDefaults\dll_search_probe.exe' /f >/dev/null 2>&1 || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

cp "$probe" "$work/dll_search_probe.exe"
cp "$planted" "$work/shcore.dll"
bash "$wine_run" --init
bash "$wine_run" reg add "$key" /v shcore /t REG_SZ /d native,builtin /f >/dev/null 2>&1
run() { (cd "$work" && bash "$wine_run" "$work/dll_search_probe.exe" "$1" 2>/dev/null | tr -d '\r'); }

bare=$(run bare)
echo "$bare"
lower=${bare,,}
[[ $lower == bare*\\shcore.dll && $lower != *system32* ]] ||
  fail "the planted DLL is not found by a bare name here, so this test proves nothing: $bare"
ours=$(run ours)
echo "$ours"
grep -qi '^ours c:\\windows\\system32\\shcore.dll$' <<<"$ours" || fail "dynamic_symbol took: $ours"
echo ok
