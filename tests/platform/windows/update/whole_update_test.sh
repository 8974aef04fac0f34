#!/usr/bin/env bash
# The whole self-update under Wine, with the WebView2 runtime double: the shell
# 0.3.3 (a fixed-runtime build with this test's update endpoint and key, its
# setup carrying the double as webview2-fixed) installed by its setup and
# running, with no WEBVIEW2_* variable set; a local HTTPS server, trusted through the prefix, serving the
# latest.json and the signed 0.4.0 setup that the release tool made:
#   GET /update becomes ready with 0.4.0; POST /update/install ends the old
#   process with status 0; the setup replaces the files and starts the shell
#   again, which answers /status with 0.4.0.
# Then, from 0.3.3 again, nothing is installed for: a setup signed with another
# key, a tampered setup, a download redirected to http, a downgrade, and an
# older release (signed without a version, or with its own) offered as 0.4.0.
# The server is the tests' update server (tests/fixtures/update_server.py).
# usage: whole_update_test.sh ENGINE_DOUBLE_FOLDER TRUST_EXE PORT
#                             [RELEASE_0.3.3_DIR RELEASE_0.4.0_DIR SECRET_KEY]
# Without the releases, the release tool makes both in build/windows/update-release
# (one build folder: the second build only recompiles what the version changes),
# with the endpoint https://localhost:PORT/downloads/latest.json and a new key.
set -euo pipefail
double=$1 trust=$2 port=$3
for name in $(env | sed -n 's/^\(WEBVIEW2_[A-Z_]*\)=.*/\1/p'); do unset "$name"; done
root=$(cd "$(dirname "$0")/../../../.." && pwd)
if [ $# -ge 6 ]; then
  old_release=$4 new_release=$5 key=$6
else
  releases="$root/build/windows/update-release"
  mkdir -p "$releases"
  key="$releases/test.key"
  [ -f "$key" ] || minisign -G -W -p "$releases/test.pub" -s "$key" >/dev/null
  for v in 0.3.3 0.4.0; do
    bash "$root/tools/make-release.sh" -s "$key" -v "$v" -b "$releases/build" -o "$releases/$v" \
      -u "https://localhost:$port/downloads/tevara-desktop-$v-setup.exe" \
      -D "TEVARA_UPDATE_ENDPOINT=https://localhost:$port/downloads/latest.json" \
      -D "TEVARA_UPDATE_PUBKEY=$(base64 -w0 "$releases/test.pub")" \
      -D "TEVARA_WEBVIEW2_FIXED_RUNTIME=$double" >/dev/null
  done
  old_release="$releases/0.3.3" new_release="$releases/0.4.0"
fi
here=$(cd "$(dirname "$0")" && pwd)
wine_run="$root/tools/windows-wine.sh"
export TEVARA_WINEPREFIX="$root/build/windows/wine-update"
export HOME="$root/build/windows/wine-update.home"
mkdir -p "$HOME/Desktop"
work=$(mktemp -d "$root/build/windows/update-test.XXXXXX")
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  bash "$wine_run" --stop
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; [ ! -f "$work/srv/requests.jsonl" ] || sed 's/^/  request: /' "$work/srv/requests.jsonl"; exit 1; }
wrun() { bash "$wine_run" "$@"; }
winpath() { echo "Z:${1//\//\\}"; }
wait_for() { for _ in $(seq 1 "$1"); do "${@:2}" && return 0; sleep 0.2; done; return 1; }

bash "$wine_run" --init
drive="$TEVARA_WINEPREFIX/drive_c"
program="$drive/users/$(id -un)/AppData/Local/Programs/Tevara"
key_reg='HKCU\Software\Microsoft\Windows\CurrentVersion\Uninstall\app.tevara.desktop'
installed_version() {
  wrun reg query "$key_reg" /v DisplayVersion 2>/dev/null | tr -d '\r' | awk '$1 == "DisplayVersion" {print $3}'
}

# The server's certificate, trusted through the prefix.
fixtures="$root/tests/fixtures"
[ "$(wrun "$trust" --trust "$(winpath "$fixtures/update-server.pem")" 2>/dev/null | tr -d '\r')" = trusted ] ||
  fail "the server certificate is not trusted"
mkdir -p "$work/srv/downloads"
python3 "$fixtures/update_server.py" "$work/srv" "$work/port" --port "$port" &
server=$!
wait_for 100 test -f "$work/port" || fail "the update server did not start"
read -r _ plain_port <"$work/port"
requests() { cat "$work/srv/requests.jsonl" 2>/dev/null || true; }

setup_name=tevara-desktop-0.4.0-setup.exe
url="https://localhost:$port/downloads/$setup_name"
: >"$work/script.jsonl"

# A fresh 0.3.3 install, the shell started; sets shell_pid.
start_old_shell() {
  bash "$wine_run" --stop
  rm -rf "$program"
  set +e
  timeout 120 bash "$wine_run" "$old_release/tevara-desktop-0.3.3-setup.exe" /S >/dev/null 2>&1
  set -e
  [ "$(installed_version)" = 0.3.3 ] || fail "0.3.3 is not installed"
  : >"$work/engine.jsonl"
  : >"$work/srv/requests.jsonl"
  TEVARA_ENGINE_SCRIPT=$(winpath "$work/script.jsonl") TEVARA_ENGINE_LOG=$(winpath "$work/engine.jsonl") \
    bash "$wine_run" "$program/tevara-desktop.exe" >/dev/null 2>&1 &
  shell_pid=$!
}
# The bridge address and token of the newest shell in the engine log.
bridge() {
  grep -o "url: 'http://127.0.0.1:[0-9]*', token: '[0-9a-f]\{32\}'" "$work/engine.jsonl" 2>/dev/null |
    tail -n1 | sed "s/url: '\(.*\)', token: '\(.*\)'/\1 \2/"
}
call() {  # call METHOD PATH: the body
  local b
  read -r base token <<<"$(bridge)"
  curl -s -m 10 -X "$1" -H 'Origin: https://app.tevara.example' -H "x-tevara-token: $token" \
    "$base$2" || true
}
has_bridge() { [ -n "$(bridge)" ]; }
new_bridge() { [ -n "$(bridge)" ] && [ "$(bridge)" != "$first" ]; }
update_ready() { [ "$(call GET /update)" = '{"ready":true,"version":"0.4.0"}' ]; }

echo "1. the whole update"
cp "$new_release/$setup_name" "$new_release/latest.json" "$work/srv/downloads/"
start_old_shell
wait_for 300 has_bridge || fail "the shell did not start"
first=$(bridge)
wait_for 300 update_ready || fail "no update ready: $(call GET /update)"
call POST /update/install >/dev/null
set +e
timeout 60 tail --pid="$shell_pid" -f /dev/null
wait "$shell_pid"
status=$?
set -e
[ "$status" = 0 ] || fail "the old shell ended with status $status"
wait_for 600 new_bridge || fail "no shell came back"
status_body=$(call GET /status)
[[ $status_body == *'"version":"0.4.0"'* ]] || fail "status after the update: $status_body"
[ "$(installed_version)" = 0.4.0 ] || fail "installed version $(installed_version)"

# Nothing is installed: the shell checked (the server saw REQUEST), GET /update
# stays not ready and POST /update/install answers 409 no_update.
nothing_installed() {  # nothing_installed WHAT REQUEST
  start_old_shell
  wait_for 300 has_bridge || fail "$1: the shell did not start"
  wait_for 300 grep -qF "\"path\": \"$2\"" "$work/srv/requests.jsonl" || fail "$1: no request for $2"
  sleep 3
  [ "$(call GET /update)" = '{"ready":false}' ] || fail "$1: $(call GET /update)"
  body=$(call POST /update/install)
  [[ $body == *'"no_update"'* ]] || fail "$1: install answered $body"
  [ "$(installed_version)" = 0.3.3 ] || fail "$1: installed version $(installed_version)"
}

echo "2. another key"
minisign -G -W -p "$work/other.pub" -s "$work/other.sec" >/dev/null
rm -rf "$work/srv/downloads" && mkdir -p "$work/srv/downloads"
bash "$root/tools/make-release.sh" -s "$work/other.sec" -i "$new_release/$setup_name" -v 0.4.0 \
  -u "$url" -o "$work/srv/downloads" >/dev/null
nothing_installed "another key" "/downloads/$setup_name"

echo "3. a tampered setup"
cp "$new_release/latest.json" "$work/srv/downloads/latest.json"
cp "$new_release/$setup_name" "$work/srv/downloads/$setup_name"
printf 'x' | dd of="$work/srv/downloads/$setup_name" bs=1 seek=200000 conv=notrunc 2>/dev/null
nothing_installed "tampered" "/downloads/$setup_name"

echo "4. a download redirected to http"
printf '{"/redirect/%s": {"status": 302, "location": "http://127.0.0.1:%s/downloads/%s"}}' \
  "$setup_name" "$plain_port" "$setup_name" >"$work/srv/routes.json"
sed "s|$url|https://localhost:$port/redirect/$setup_name|" "$new_release/latest.json" \
  >"$work/srv/downloads/latest.json"
nothing_installed "http redirect" "/redirect/$setup_name"

echo "5. a downgrade"
rm -rf "$work/srv/downloads" && mkdir -p "$work/srv/downloads"
bash "$root/tools/make-release.sh" -s "$key" -i "$new_release/$setup_name" -v 0.3.2 -u "$url" \
  -o "$work/srv/downloads" >/dev/null
nothing_installed "downgrade" "/downloads/latest.json"
! grep -qF "\"path\": \"/downloads/$setup_name\"" "$work/srv/requests.jsonl" ||
  fail "downgrade: the setup was downloaded"
! grep -qF '"plain"' "$work/srv/requests.jsonl" || fail "the http listener was reached"

echo "6. an older release offered as 0.4.0"
# The 0.3.3 setup, signed as an old release was before the release tool wrote
# a version (a trusted comment without one), and signed with its own version.
old_setup=tevara-desktop-0.3.3-setup.exe
rm -rf "$work/srv/downloads" && mkdir -p "$work/srv/downloads"
cp "$old_release/$old_setup" "$work/srv/downloads/$setup_name"
minisign -S -s "$key" -m "$work/srv/downloads/$setup_name" -x "$work/old.minisig" \
  -t "timestamp:1600000000	file:$old_setup" >/dev/null
jq --arg sig "$(base64 -w0 "$work/old.minisig")" \
  '.platforms[].signature = $sig' "$new_release/latest.json" >"$work/srv/downloads/latest.json"
nothing_installed "older release without a signed version" "/downloads/$setup_name"
bash "$root/tools/make-release.sh" -s "$key" -i "$old_release/$old_setup" -v 0.3.3 -u "$url" \
  -o "$work/old" >/dev/null
jq --arg sig "$(jq -r '.platforms[].signature' "$work/old/latest.json" | head -n1)" \
  '.platforms[].signature = $sig' "$new_release/latest.json" >"$work/srv/downloads/latest.json"
nothing_installed "older release signed as 0.3.3" "/downloads/$setup_name"
echo "ok"
