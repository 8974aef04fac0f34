#!/usr/bin/env bash
# The update task's WinHTTP client under Wine against the tests' update server
# (tests/fixtures/update_server.py), whose certificate the Wine prefix trusts
# (added to the user's Root store):
#   1. the exact request head on the wire: our "accept" and "user-agent", and
#      what WinHTTP adds on its own ("Host", "Connection: Keep-Alive"), as
#      Wine's WinHTTP sends them;
#   2. a server that speaks TLS 1.2 only is reached (Windows 7 offers TLS 1.2
#      only when asked, which the client does);
#   3. a redirect to http is refused and the plain listener sees nothing; a
#      redirect to https is followed;
#   4. an installer download cut twice resumes with a range at the next two
#      runs and ends with the same bytes; a server that ignores the range
#      sends the whole file again, which is taken;
#   5. the shop's proxy from the user's Internet Options, written as the
#      Internet Options dialog writes it (ProxyEnable and ProxyServer under
#      HKCU\...\Internet Settings, and the same in the binary
#      Connections\DefaultConnectionSettings that WinHTTP reads): the
#      server's name resolves only for the proxy (tests/fixtures/shop_proxy.sh),
#      so the request works through it and fails without it.
# usage: winhttp_test.sh WINHTTP_GET_EXE
set -euo pipefail
probe=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
fixtures="$root/tests/fixtures"
wine_run="$root/tools/windows-wine.sh"
work=$(mktemp -d "$root/build/windows/winhttp-test.XXXXXX")
settings='HKCU\Software\Microsoft\Windows\CurrentVersion\Internet Settings'
server=
no_proxy_settings() {
  bash "$wine_run" reg delete "$settings" /v ProxyEnable /f >/dev/null 2>&1 || true
  bash "$wine_run" reg delete "$settings" /v ProxyServer /f >/dev/null 2>&1 || true
  bash "$wine_run" reg delete "$settings\Connections" /v DefaultConnectionSettings /f >/dev/null 2>&1 || true
}
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  bash "$fixtures/shop_proxy.sh" --stop "$work/proxy" 2>/dev/null || true
  no_proxy_settings
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }
winpath() { echo "Z:${1//\//\\}"; }

start_server() {  # start_server [--tls12-only]
  [ -z "$server" ] || { kill "$server"; wait "$server" 2>/dev/null || true; }
  rm -rf "$work/srv" && mkdir -p "$work/srv"
  printf '{"version":"0.4.0"}' >"$work/srv/manifest"
  python3 "$fixtures/update_server.py" "$work/srv" "$work/port" "$@" &
  server=$!
  for _ in $(seq 1 100); do [ -f "$work/port" ] && break; sleep 0.1; done
  read -r port plain_port <"$work/port"
  rm -f "$work/port"
}
routes() { printf '%s' "$1" >"$work/srv/routes.json"; }
record() { cat "$work/srv/requests.jsonl" 2>/dev/null || true; }
get() { timeout 120 bash "$wine_run" "$probe" "$@" 2>/dev/null | tr -d "\r" || true; }

bash "$wine_run" --init
no_proxy_settings
[ "$(get --trust "$(winpath "$fixtures/update-server.pem")")" = trusted ] ||
  fail "the certificate was not added to the prefix"

echo "1. the request head"
start_server
out=$(get "https://localhost:$port/manifest" application/json)
[ "$out" = "status 200 bytes 19" ] || fail "GET: $out"
head=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["head"])' \
  "$work/srv/requests.jsonl" | tr -d '\r')
# In this order on the wire: our "accept", then what WinHTTP adds: the session's
# user agent (under its own spelling of the name), Host and Connection.
version=$(sed -n 's/^set(TEVARA_VERSION "\([^"]*\)".*/\1/p' "$root/CMakeLists.txt")
expected=$(printf '%s\n' "GET /manifest HTTP/1.1" "accept: application/json" \
  "User-Agent: tevara-desktop-update/$version" "Host: localhost:$port" "Connection: Keep-Alive")
[ "$head" = "$expected" ] || fail "request head:
$head"
echo "$head" | sed 's/^/    /'

echo "2. a server with TLS 1.2 only"
start_server --tls12-only
out=$(get "https://localhost:$port/manifest" application/octet-stream)
[ "$out" = "status 200 bytes 19" ] || fail "TLS 1.2 only: $out"
grep -q '"tls": "TLSv1.2"' "$work/srv/requests.jsonl" || fail "not TLS 1.2: $(record)"

echo "3. redirects"
start_server
routes "{\"/to-http\": {\"status\": 302, \"location\": \"http://127.0.0.1:$plain_port/manifest\"},
         \"/to-https\": {\"status\": 302, \"location\": \"https://localhost:$port/manifest\"}}"
out=$(get "https://localhost:$port/to-http" application/json)
[[ $out != "status 200"* ]] || fail "a redirect to http was followed: $out"
! grep -q '"plain"' "$work/srv/requests.jsonl" || fail "the plain listener was reached"
out=$(get "https://localhost:$port/to-https" application/json)
[ "$out" = "status 200 bytes 19" ] || fail "redirect to https: $out"

echo "4. a download cut twice, resumed"
head -c 300000 /dev/urandom >"$work/srv/setup.exe"
routes '{"/drop": {"file": "setup.exe", "behaviour": "drop", "times": 2, "after": 100000},
         "/drop-norange": {"file": "setup.exe", "behaviour": "drop", "times": 1, "after": 100000,
                           "norange": true}}'
part="$work/setup.part"
for expect in "error 100000" "error 200000" "status 206 resumed 1 300000"; do
  out=$(get --download "https://localhost:$port/drop" "$(winpath "$part")")
  size=$(stat -c %s "$part")
  echo "    $out; kept $size bytes"
  case $expect in
    error*) [[ $out == error* ]] && [ "$size" = "${expect#error }" ] || fail "cut download: $out, $size bytes" ;;
    *) [ "$out $size" = "$expect" ] || fail "resumed download: $out, $size bytes" ;;
  esac
done
cmp "$part" "$work/srv/setup.exe" || fail "the resumed download differs"
grep -o '"range": "bytes=[0-9]*-"' "$work/srv/requests.jsonl" | tr '\n' ' ' >"$work/ranges"
[ "$(cat "$work/ranges")" = '"range": "bytes=100000-" "range": "bytes=200000-" ' ] ||
  fail "ranges asked: $(cat "$work/ranges")"
rm -f "$part"
out=$(get --download "https://localhost:$port/drop-norange" "$(winpath "$part")")
[[ $out == error* ]] || fail "the first cut: $out"
out=$(get --download "https://localhost:$port/drop-norange" "$(winpath "$part")")
[ "$out" = "status 200 resumed 0" ] || fail "a server without ranges: $out"
cmp "$part" "$work/srv/setup.exe" || fail "the whole download differs"

echo "5. through the proxy of the Internet Options"
mkdir -p "$work/proxy"
bash "$fixtures/shop_proxy.sh" "$work/proxy"
proxy_port=$(cat "$work/proxy/port")
url="https://updates.tevara.test:$port/manifest"
out=$(get "$url" application/json)
[[ $out == error* ]] || fail "reached without the proxy: $out"
bash "$wine_run" reg add "$settings" /v ProxyEnable /t REG_DWORD /d 1 /f >/dev/null 2>&1
bash "$wine_run" reg add "$settings" /v ProxyServer /t REG_SZ /d "127.0.0.1:$proxy_port" /f >/dev/null 2>&1
# The binary form: version 0x46, a change counter, flags (1 direct, 2 manual
# proxy), then the proxy, the bypass list and the script address, each as a
# length and its bytes, and unused fields.
blob=$(python3 -c 'import struct, sys
proxy = sys.argv[1].encode()
print((struct.pack("<III", 0x46, 1, 3) + struct.pack("<I", len(proxy)) + proxy
       + struct.pack("<I", 0) + struct.pack("<I", 0) + bytes(32)).hex())' "127.0.0.1:$proxy_port")
bash "$wine_run" reg add "$settings\Connections" /v DefaultConnectionSettings /t REG_BINARY /d "$blob" /f >/dev/null 2>&1
out=$(get "$url" application/json)
[ "$out" = "status 200 bytes 19" ] || fail "through the proxy: $out; proxy log: $(cat "$work/proxy/tinyproxy.log")"
grep -q "CONNECT updates.tevara.test:$port" "$work/proxy/tinyproxy.log" || fail "the proxy saw no request"
echo ok
