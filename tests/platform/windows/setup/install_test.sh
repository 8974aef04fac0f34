#!/usr/bin/env bash
# The Windows 7 release as a shop installs and runs it, under Wine, in a clean
# Windows 7 SP1 prefix of its own (build/windows/wine-install), with nothing
# set up that a shop would not have (no WEBVIEW2_* variable anywhere):
#   1. the fixed-runtime setup, "/S": the program, WebView2Loader.dll and
#      webview2-fixed (the runtime double) in %LOCALAPPDATA%\Programs\Tevara;
#   2. first start as the Start-menu shortcut says (its target, arguments and
#      folder): the engine's loader finds the runtime in webview2-fixed beside
#      the program, the window shows the start page (screenshot);
#   3. closing the window: the shell ends only after the engine's browser
#      process has ended, through ICoreWebView2Environment5's
#      BrowserProcessExited where the runtime offers it and through the
#      process itself where it does not;
#   4. an update ("/P /UPDATE") over a running shell whose engine process never
#      ends and holds a file of webview2-fixed: nothing of the program folder
#      runs afterwards, the files are replaced, the setup succeeds.
# The double's own variables (TEVARA_ENGINE_SCRIPT, TEVARA_ENGINE_LOG) script
# and record the stand-in runtime; the shell reads none.
# usage: install_test.sh FIXED_SETUP END_PROCESSES
set -euo pipefail
setup=$1 end_processes=$2
root=$(cd "$(dirname "$0")/../../../.." && pwd)
wine_run="$root/tools/windows-wine.sh"
export TEVARA_WINEPREFIX="$root/build/windows/wine-install"
export HOME="$root/build/windows/wine-install.home"
screens="$root/build/windows/screenshots"
for name in $(env | sed -n 's/^\(WEBVIEW2_[A-Z_]*\)=.*/\1/p'); do unset "$name"; done
fail() { echo "FAIL: $*"; [ -f "${log:-}" ] && sed 's/^/  engine: /' "$log" | tail -n 40; exit 1; }
wrun() { bash "$wine_run" "$@"; }
winpath() { echo "Z:${1//\//\\}"; }
wait_for() { for _ in $(seq 1 "$1"); do "${@:2}" && return 0; sleep 0.2; done; return 1; }

# A clean prefix: nothing of an earlier run.
bash "$wine_run" --stop
rm -rf "$TEVARA_WINEPREFIX" "$TEVARA_WINEPREFIX.state" "$HOME"
mkdir -p "$HOME/Desktop" "$screens"
work=$(mktemp -d "$root/build/windows/install-test.XXXXXX")
trap 'bash "$wine_run" --stop; rm -rf "$work"' EXIT
bash "$wine_run" --init

reg_value() {  # reg_value KEY NAME
  wrun reg query "$1" /v "$2" 2>/dev/null | tr -d '\r' |
    awk -v n="$2" '$1 == n { $1 = ""; $2 = ""; sub(/^  */, ""); print }'
}
nt='HKLM\Software\Microsoft\Windows NT\CurrentVersion'
[ "$(reg_value "$nt" CurrentVersion)" = 6.1 ] && [ "$(reg_value "$nt" CurrentBuildNumber)" = 7601 ] &&
  [ "$(reg_value "$nt" CSDVersion)" = "Service Pack 1" ] ||
  fail "the prefix is not Windows 7 SP1: $(reg_value "$nt" CurrentVersion) $(reg_value "$nt" CSDVersion)"

echo "1. the fixed-runtime setup installs"
drive="$TEVARA_WINEPREFIX/drive_c"
user_dir="$drive/users/$(id -un)"
program="$user_dir/AppData/Local/Programs/Tevara"
start_menu="$user_dir/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Tevara.lnk"
set +e
timeout 180 bash "$wine_run" "$setup" /S >/dev/null 2>&1
status=$?
set -e
[ "$status" = 0 ] || fail "setup /S ended with $status"
for f in tevara-desktop.exe WebView2Loader.dll webview2-fixed/msedgewebview2.exe \
  webview2-fixed/EBWebView/x64/EmbeddedBrowserWebView.dll; do
  [ -f "$program/$f" ] || fail "missing $program/$f"
done
[ ! -e "$program/webview2-missing.txt" ] || fail "the setup looked for an installed runtime"
[ -f "$start_menu" ] || fail "no Start-menu shortcut"

# The shortcut's target, arguments and working folder (MS-SHLLINK).
read_link() {
  python3 - "$1" <<'PY'
import struct, sys
data = open(sys.argv[1], "rb").read()
flags = struct.unpack_from("<I", data, 0x14)[0]
at = 0x4C
if flags & 0x1:  # HasLinkTargetIDList
    at += 2 + struct.unpack_from("<H", data, at)[0]
target = ""
if flags & 0x2:  # HasLinkInfo
    size, header = struct.unpack_from("<II", data, at)
    info_flags = struct.unpack_from("<I", data, at + 8)[0]
    if info_flags & 0x1:
        if header >= 0x24:
            off = struct.unpack_from("<I", data, at + 0x1C)[0]
            end = data.index(b"\0\0", at + off)
            end += (end - (at + off)) % 2
            target = data[at + off:end].decode("utf-16-le")
        else:
            off = struct.unpack_from("<I", data, at + 0x10)[0]
            target = data[at + off:data.index(b"\0", at + off)].decode("mbcs" if False else "latin-1")
    at += size
strings = {}
for bit, name in ((0x4, "name"), (0x8, "relative"), (0x10, "folder"), (0x20, "arguments"), (0x40, "icon")):
    if flags & bit:
        n = struct.unpack_from("<H", data, at)[0]
        width = 2 if flags & 0x80 else 1
        raw = data[at + 2:at + 2 + n * width]
        strings[name] = raw.decode("utf-16-le" if width == 2 else "latin-1")
        at += 2 + n * width
print(target)
print(strings.get("arguments", ""))
print(strings.get("folder", ""))
PY
}
mapfile -t link < <(read_link "$start_menu")
target=${link[0]} arguments=${link[1]} folder=${link[2]}
[[ $target == *'\Programs\Tevara\tevara-desktop.exe' ]] || fail "the shortcut starts '$target'"
echo "   shortcut: '$target' arguments '$arguments' in '$folder'"

log="$work/engine.jsonl"
script="$work/script.jsonl"
export TEVARA_ENGINE_SCRIPT TEVARA_ENGINE_LOG
TEVARA_ENGINE_SCRIPT=$(winpath "$script")
TEVARA_ENGINE_LOG=$(winpath "$log")
start_from_shortcut() {  # the user's start: sets shell_pid
  : >"$log"
  # shellcheck disable=SC2086
  bash "$wine_run" start /wait /d "${folder:-C:\\}" "$target" $arguments >"$work/shell.out" 2>&1 &
  shell_pid=$!
}
has() { grep -q "$1" "$log" 2>/dev/null; }

echo "2. first start from the shortcut, and 3. an exit that waits for the engine"
for exited_event in true false; do
  cat >"$script" <<JSON
{"browser_process":"ends","exited_event":$exited_event}
{"mark":"loaded"}
{"describe":"main"}
{"wait_file":"$(winpath "$work/close")"}
{"close":true}
JSON
  rm -f "$work/close"
  start_from_shortcut
  wait_for 600 has '"mark","name":"loaded"' || fail "the start page did not load"
  grep -q '"call":"CreateWebViewEnvironmentWithOptionsInternal"' "$log" || fail "no environment"
  grep '"call":"CreateWebViewEnvironmentWithOptionsInternal"' "$log" |
    grep -q 'Programs\\\\Tevara\\\\tevara-desktop.exe' || fail "the environment was not the installed shell's"
  grep '"event":"browser_process"' "$log" | grep -q '"started":true' || fail "no browser process"
  grep '"event":"browser_process"' "$log" | grep -q 'Programs\\\\Tevara\\\\webview2-fixed\\\\msedgewebview2.exe' ||
    fail "the browser process is not the installed runtime's"
  grep -q '"url":"http://tevara.localhost/index.html"\|"uri":"http://tevara.localhost/index.html"' "$log" ||
    fail "the start page was not opened"
  if [ "$exited_event" = true ]; then
    import -display "$(cat "$TEVARA_WINEPREFIX.state/xvfb" | awk '{print ":" $1}')" -window root \
      "$screens/windows7-first-start.png"
  fi
  touch "$work/close"
  set +e
  timeout 60 tail --pid="$shell_pid" -f /dev/null
  wait "$shell_pid"
  status=$?
  set -e
  [ "$status" = 0 ] || fail "the shell ended with $status ($(cat "$work/shell.out"))"
  # The browser process ends 1.5 s after the last web view closed; the shell
  # was still there to see it.
  has '"event":"browser_process_ended"' || fail "the shell ended before its engine (exited_event $exited_event)"
  if [ "$exited_event" = true ]; then
    has '"call":"add_BrowserProcessExited"' || fail "BrowserProcessExited was not used"
    has '"event":"BrowserProcessExited"' || fail "BrowserProcessExited was not raised"
  else
    ! has '"call":"add_BrowserProcessExited"' || fail "ICoreWebView2Environment5 without the runtime offering it"
  fi
  echo "   exited_event $exited_event: ok"
done

echo "4. an update over a running shell whose engine process holds webview2-fixed"
cat >"$script" <<JSON
{"browser_process":"lingers"}
{"mark":"loaded"}
JSON
start_from_shortcut
wait_for 600 has '"mark","name":"loaded"' || fail "the shell did not start"
before=$(sha256sum <"$program/webview2-fixed/msedgewebview2.exe")
set +e
timeout 180 bash "$wine_run" "$setup" /P /UPDATE >/dev/null 2>&1
status=$?
set -e
[ "$status" = 0 ] || fail "the update ended with $status"
set +e
timeout 30 tail --pid="$shell_pid" -f /dev/null
set -e
kill -0 "$shell_pid" 2>/dev/null && fail "the shell still runs after the update"
left=$(wrun "$end_processes" "$(winpath "$program")" 0 2>&1 | tr -d '\r' || true)
[ -z "$left" ] || fail "still running from the program folder after the update: $left"
[ "$(sha256sum <"$program/webview2-fixed/msedgewebview2.exe")" = "$before" ] || fail "webview2-fixed changed"
[ -f "$program/webview2-fixed/EBWebView/x64/EmbeddedBrowserWebView.dll" ] || fail "webview2-fixed half replaced"
echo "ok"
