#!/usr/bin/env bash
# Each given Windows executable is statically linked: it imports only DLLs
# that every Windows 7 SP1 system has.
set -euo pipefail
allowed=' advapi32.dll bcrypt.dll comctl32.dll comdlg32.dll crypt32.dll gdi32.dll kernel32.dll
 msvcrt.dll ntdll.dll ole32.dll oleaut32.dll rpcrt4.dll secur32.dll shell32.dll
 shlwapi.dll user32.dll userenv.dll uxtheme.dll version.dll winhttp.dll winspool.drv ws2_32.dll
 dwmapi.dll imm32.dll iphlpapi.dll mswsock.dll wintrust.dll '
allowed=" $(echo $allowed) "
status=0
for exe in "$@"; do
  [ -f "$exe" ] || continue
  dlls=$(x86_64-w64-mingw32-objdump -p "$exe" | sed -n 's/^\s*DLL Name: //p' | tr 'A-Z' 'a-z')
  [ -n "$dlls" ] || { echo "$exe: no imports found"; status=1; continue; }
  for dll in $dlls; do
    case "$allowed" in
      *" $dll "*) ;;
      *) echo "$exe imports $dll, which is not a system DLL"; status=1 ;;
    esac
  done
  echo "$(basename "$exe"): $(echo $dlls)"
done
exit $status
