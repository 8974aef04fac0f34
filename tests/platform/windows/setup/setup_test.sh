#!/usr/bin/env bash
# The setup program under Wine, in a prefix of its own (build/windows/wine-setup,
# its home folder beside it, so that desktop shortcuts land there):
#   1. "/S" installs per user: files, Start-menu and desktop shortcuts with the
#      icon, the uninstall entry in HKCU; without a WebView2 runtime it says so
#      (exit status 3 and webview2-missing.txt).
#   2. The uninstaller removes files, shortcuts and entry; settings stay.
#   3. A program named as Microsoft's WebView2 bootstrapper beside the setup
#      (a stand-in here, the real one downloads) runs only when its
#      Authenticode signature verifies with Microsoft as the signer: planted
#      unsigned, or signed by another, it is not run (status 3 and the note);
#      signed as Microsoft (a throw-away chain whose root the prefix trusts, as
#      Windows trusts Microsoft's) it runs "/silent /install" and the runtime
#      is found. The check itself passes Microsoft's own signature (the
#      WebView2 SDK's loader) and fails it once a byte has changed.
#   4. "/P /UPDATE /R /ARGS ..." over the installed copy: same folder, shortcuts
#      kept as the user left them, the new shell started with the arguments
#      exactly as written.
#      The update is started by the updater's own install step
#      (tevara_run_installer.exe: ShellExecuteW with the parameters it builds).
#   5. A running shell is closed (WM_CLOSE to its window) before files are
#      replaced; a passive run without a WebView2 runtime asks nothing (status 3).
#   6. The same install step with a Windows Installer package (msiexec's command
#      line, msiexec found through SYSTEMROOT) and with a ZIP holding the setup.
#   7. The uninstaller run in place ("uninstall.exe /S _?=FOLDER", as
#      administrators script it) removes the files: its clean-up step does
#      not end the uninstaller itself.
# usage: setup_test.sh SETUP_0.3.3 STAND_IN_SETUP_0.4.0 BOOTSTRAPPER_STAND_IN
#                      RUN_INSTALLER SHELL_STAND_IN CHECK_SIGNATURE
#                      MICROSOFT_SIGNED_DLL TRUST_TOOL
set -euo pipefail
setup=$1 standin_setup=$2 bootstrapper=$3 run_installer=$4 shell_stand_in=$5
check_signature=$6 microsoft_signed=$7 trust_tool=$8
root=$(cd "$(dirname "$0")/../../../.." && pwd)
wine_run="$root/tools/windows-wine.sh"
export TEVARA_WINEPREFIX="$root/build/windows/wine-setup"
export HOME="$root/build/windows/wine-setup.home"
mkdir -p "$HOME/Desktop"
trap 'bash "$wine_run" --stop' EXIT
bash "$wine_run" --init

fail() { echo "FAIL: $*"; exit 1; }
winpath() { echo "Z:${1//\//\\}"; }
wrun() { bash "$wine_run" "$@"; }
drive="$TEVARA_WINEPREFIX/drive_c"
user_dir="$drive/users/$(id -un)"
program="$user_dir/AppData/Local/Programs/Tevara"
start_menu="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tevara.lnk"
desktop="$(readlink -f "$user_dir/Desktop")/Tevara.lnk"
settings="$user_dir/AppData/Roaming/app.tevara.desktop/config.json"
record="$drive/tevara-setup-test"
key='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\app.tevara.desktop'
runtime_key='HKCU\Software\Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}'
work=$(mktemp -d "$root/build/windows/setup-test.XXXXXX")
trap 'rm -rf "$work"; bash "$wine_run" --stop' EXIT

reg_value() {  # reg_value NAME: the value's data, empty when absent
  wrun reg query "$key" /v "$1" 2>/dev/null | tr -d '\r' |
    awk -v n="$1" '$1 == n { $1 = ""; $2 = ""; sub(/^  */, ""); print }'
}
run_setup() {  # run_setup EXE ARGS...: prints the exit status
  set +e
  timeout 120 bash "$wine_run" "$@" >/dev/null 2>&1
  echo $?
  set -e
}
wait_for() {  # wait_for TEST...: up to 30 s
  for _ in $(seq 1 300); do "$@" && return 0; sleep 0.1; done
  return 1
}

# A clean start: nothing of an earlier run.
rm -rf "$program" "$record" "$start_menu" "$desktop" "$(dirname "$settings")"
wrun reg delete "$key" /f >/dev/null 2>&1 || true
wrun reg delete "$runtime_key" /f >/dev/null 2>&1 || true

echo "1. quiet install without a WebView2 runtime"
status=$(run_setup "$setup" /S)
[ "$status" = 3 ] || fail "exit status $status, expected 3 (no runtime)"
for f in tevara-desktop.exe WebView2Loader.dll uninstall.exe webview2-missing.txt; do
  [ -f "$program/$f" ] || fail "missing $program/$f"
done
for lnk in "$start_menu" "$desktop"; do
  [ -f "$lnk" ] || fail "no shortcut $lnk"
  strings -el "$lnk" | grep -q 'Programs\\Tevara\\tevara-desktop.exe' ||
    fail "$lnk does not name the shell as its icon"
done
[ "$(reg_value DisplayName)" = Tevara ] || fail "DisplayName"
[ "$(reg_value DisplayVersion)" = 0.3.3 ] || fail "DisplayVersion: $(reg_value DisplayVersion)"
[ "$(reg_value Publisher)" = tevara ] || fail "Publisher"
[[ "$(reg_value DisplayIcon)" == *'\Programs\Tevara\tevara-desktop.exe,0' ]] || fail "DisplayIcon"
[[ "$(reg_value UninstallString)" == *'\Programs\Tevara\uninstall.exe"' ]] || fail "UninstallString"
size=$(reg_value EstimatedSize)
kib=$(( $(du -sk "$program" | cut -f1) ))
(( size > kib / 2 && size < kib * 2 )) || fail "EstimatedSize $size for $kib KiB"

echo "2. uninstall keeps the settings"
mkdir -p "$(dirname "$settings")"
echo '{"server_url":"https://shop.example"}' >"$settings"
status=$(run_setup "$program/uninstall.exe" /S)
[ "$status" = 0 ] || fail "uninstall exit status $status"
# The uninstaller runs from a copy of itself and finishes on its own.
wait_for test ! -e "$program" || fail "program folder left: $(ls "$program")"
[ ! -e "$start_menu" ] && [ ! -e "$desktop" ] || fail "shortcuts left"
[ -z "$(reg_value DisplayName)" ] || fail "uninstall entry left"
[ -f "$settings" ] || fail "settings removed"

echo "3. a bootstrapper beside the setup runs only when Microsoft signed it"
mkdir -p "$work/media" "$work/pki"
cp "$setup" "$work/media/setup.exe"
# A throw-away root that the prefix trusts, and two code-signing certificates
# it issued: one to "Microsoft Corporation", one to another name.
pki="$work/pki"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$pki/root.key" -out "$pki/root.pem" -days 2 \
  -subj "/CN=Tevara Test Root" -addext basicConstraints=critical,CA:TRUE \
  -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
sign_as() {  # sign_as NAME OUT: the bootstrapper stand-in signed by a certificate issued to NAME
  openssl req -newkey rsa:2048 -nodes -keyout "$pki/leaf.key" -out "$pki/leaf.csr" \
    -subj "/CN=$1/O=$1" 2>/dev/null
  printf 'basicConstraints=CA:FALSE\nkeyUsage=critical,digitalSignature\nextendedKeyUsage=codeSigning\n' \
    >"$pki/leaf.ext"
  openssl x509 -req -in "$pki/leaf.csr" -CA "$pki/root.pem" -CAkey "$pki/root.key" \
    -CAcreateserial -days 2 -extfile "$pki/leaf.ext" -out "$pki/leaf.pem" 2>/dev/null
  cat "$pki/leaf.pem" "$pki/root.pem" >"$pki/chain.pem"
  rm -f "$2"
  osslsigncode sign -certs "$pki/chain.pem" -key "$pki/leaf.key" -h sha256 \
    -in "$bootstrapper" -out "$2" >/dev/null
}
sign_as "Microsoft Corporation" "$work/signed-as-microsoft.exe"
sign_as "Tevara Test" "$work/signed-by-another.exe"
[ "$(wrun "$trust_tool" --trust "$(winpath "$pki/root.pem")" | tr -d '\r')" = trusted ] ||
  fail "the test root was not added to the prefix"
check() {  # check FILE: check-signature's exit status for FILE as Microsoft's
  set +e
  wrun "$check_signature" "$(winpath "$1")" "Microsoft Corporation" >/dev/null 2>&1
  echo $?
  set -e
}
cp "$microsoft_signed" "$work/altered.dll"
printf 'X' | dd of="$work/altered.dll" bs=1 seek=5000 conv=notrunc 2>/dev/null
[ "$(check "$microsoft_signed")" = 0 ] || fail "Microsoft's own signature is not taken"
[ "$(check "$work/altered.dll")" = 1 ] || fail "a changed Microsoft file is taken"
[ "$(check "$work/signed-as-microsoft.exe")" = 0 ] || fail "the trusted chain is not taken"
[ "$(check "$work/signed-by-another.exe")" = 2 ] || fail "another signer is taken"
[ "$(check "$bootstrapper")" = 1 ] || fail "an unsigned file is taken"
for planted in "$bootstrapper" "$work/signed-by-another.exe"; do
  rm -f "$record/bootstrapper.txt"
  cp "$planted" "$work/media/MicrosoftEdgeWebview2Setup.exe"
  status=$(run_setup "$work/media/setup.exe" /S)
  [ "$status" = 3 ] || fail "exit status $status with $(basename "$planted") beside the setup"
  [ ! -e "$record/bootstrapper.txt" ] || fail "$(basename "$planted") was run"
  [ -f "$program/webview2-missing.txt" ] || fail "no note with $(basename "$planted")"
done
cp "$work/signed-as-microsoft.exe" "$work/media/MicrosoftEdgeWebview2Setup.exe"
status=$(run_setup "$work/media/setup.exe" /S)
[ "$status" = 0 ] || fail "exit status $status with the bootstrapper"
[ "$(tr -d '\r' <"$record/bootstrapper.txt")" = "/silent /install" ] || fail "bootstrapper arguments"
[ ! -e "$program/webview2-missing.txt" ] || fail "runtime reported missing"

echo "4. /P /UPDATE /R /ARGS over the installed copy"
rm -f "$desktop"  # the user removed this one; an update does not bring it back
# The updating shell's own arguments, as its process got them.
status=$(run_setup "$run_installer" "$standin_setup" --flag "two words" 'q"uote' "")
[ "$status" = 0 ] || fail "the install step ended with status $status"
wait_for test -s "$record/started.txt" || fail "the shell was not started again"
expected=$(printf '%s\n' 'line=--flag "two words" "q\"uote" ""' 'arg=--flag' 'arg=two words' \
  'arg=q"uote' 'arg=')
[ "$(cat "$record/started.txt")" = "$expected" ] ||
  fail "started with: $(cat "$record/started.txt")"
[ "$(reg_value DisplayVersion)" = 0.4.0 ] || fail "DisplayVersion after the update"
[ -f "$start_menu" ] && [ ! -e "$desktop" ] || fail "shortcuts changed by the update"
[ "$(ls "$user_dir/AppData/Local/Programs")" = Tevara ] || fail "another folder was used"

echo "5. a running shell is closed first"
rm -f "$record/started.txt"
wrun "$program/tevara-desktop.exe" --hold >/dev/null 2>&1 &
held=$!
wait_for grep -q holding "$record/started.txt" 2>/dev/null || fail "the shell did not start"
# Without a registered runtime: a passive run asks nothing and says it by status 3.
wrun reg delete "$runtime_key" /f >/dev/null 2>&1
status=$(run_setup "$standin_setup" /P /UPDATE)
[ "$status" = 3 ] || fail "update over a running shell: exit status $status"
grep -q closed "$record/started.txt" || fail "the running shell was not closed"
wait "$held" || true

echo "6. a Windows Installer package and a ZIP"
mkdir -p "$drive/fake-root/System32"
cp "$shell_stand_in" "$drive/fake-root/System32/msiexec.exe"
printf '\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1 package' >"$work/package.msi"
rm -f "$record/started.txt"
status=$(run_setup "$run_installer" --systemroot 'C:\fake-root' "$work/package.msi" --x "a b")
[ "$status" = 0 ] || fail "msi: status $status"
wait_for test -s "$record/started.txt" || fail "msiexec was not started"
line=$(head -n1 "$record/started.txt")
[[ $line =~ ^line=/i\ \"C:\\users\\[^\"]+\\Temp\\tevara-update-[0-9a-f]{8}\\tevara-setup\.msi\"\ /passive\ /promptrestart\ AUTOLAUNCHAPP=True\ LAUNCHAPPARGS=\"--x\ \"\"a\ b\"\"\"$ ]] ||
  fail "msiexec started with: $line"
python3 - "$work/bundle.zip" "$shell_stand_in" <<'PY'
import sys, zipfile
with zipfile.ZipFile(sys.argv[1], "w") as z:
    z.writestr("readme.txt", "MZ not this one")
    z.write(sys.argv[2], "bin/Setup.exe")
PY
rm -f "$record/started.txt"
status=$(run_setup "$run_installer" "$work/bundle.zip" --x)
[ "$status" = 0 ] || fail "zip: status $status"
wait_for test -s "$record/started.txt" || fail "the setup in the ZIP was not started"
[ "$(head -n1 "$record/started.txt")" = "line=/P /UPDATE /R /ARGS --x" ] ||
  fail "the setup in the ZIP started with: $(head -n1 "$record/started.txt")"
echo "7. the uninstaller run in place"
status=$(run_setup "$program/uninstall.exe" /S "_?=C:\\users\\$(id -un)\\AppData\\Local\\Programs\\Tevara")
[ "$status" = 0 ] || fail "uninstall in place: exit status $status"
for f in tevara-desktop.exe WebView2Loader.dll; do
  [ ! -e "$program/$f" ] || fail "uninstall in place left $f"
done
[ -z "$(reg_value DisplayName)" ] || fail "uninstall entry left"
echo "ok"
