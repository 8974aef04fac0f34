#!/usr/bin/env bash
# The update task's WinHTTP client under Wine against a local HTTPS server whose
# certificate the Wine prefix trusts (added to the user's Root store):
#   1. the exact request head on the wire: our "accept" and "user-agent", and
#      what WinHTTP adds on its own ("Host", "Connection: Keep-Alive"), as
#      Wine's WinHTTP sends them;
#   2. a server that speaks TLS 1.2 only is reached (Windows 7 offers TLS 1.2
#      only when asked, which the client does);
#   3. a redirect to http is refused and the plain listener sees nothing; a
#      redirect to https is followed.
# usage: winhttp_test.sh WINHTTP_GET_EXE
set -euo pipefail
probe=$1
here=$(cd "$(dirname "$0")" && pwd)
root=$(cd "$here/../../../.." && pwd)
wine_run="$root/tools/windows-wine.sh"
work=$(mktemp -d "$root/build/windows/winhttp-test.XXXXXX")
server=
cleanup() {
  [ -z "$server" ] || kill "$server" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
fail() { echo "FAIL: $*"; exit 1; }

openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
  -subj /CN=localhost -addext subjectAltName=DNS:localhost -addext basicConstraints=critical,CA:TRUE \
  -keyout "$work/key.pem" -out "$work/cert.pem" 2>/dev/null

start_server() {  # start_server [--tls12-only]
  [ -z "$server" ] || { kill "$server"; wait "$server" 2>/dev/null || true; }
  rm -f "$work/port" "$work/record"
  python3 "$here/https_recorder.py" "$work/cert.pem" "$work/key.pem" "$work/record" \
    "$work/port" "$@" &
  server=$!
  for _ in $(seq 1 100); do [ -f "$work/port" ] && break; sleep 0.1; done
  port=$(cat "$work/port")
}
get() { timeout 120 bash "$wine_run" "$probe" "$@" 2>/dev/null | tr -d "\r" || true; }

bash "$wine_run" --init
[ "$(get --trust "$(winepath -w "$work/cert.pem" 2>/dev/null || echo "$work/cert.pem")")" = trusted ] ||
  fail "the certificate was not added to the prefix"

echo "1. the request head"
start_server
out=$(get "https://localhost:$port/manifest" application/json)
[ "$out" = "status 200 bytes 19" ] || fail "GET: $out"
head=$(python3 -c 'import json,sys; print(json.loads(open(sys.argv[1]).readline())["head"])' "$work/record" | tr -d '\r')
# In this order on the wire: our "accept", then what WinHTTP adds: the session's
# user agent (under its own spelling of the name), Host and Connection.
expected=$(printf '%s\n' "GET /manifest HTTP/1.1" "accept: application/json" \
  "User-Agent: tevara-desktop-update/0.3.3" "Host: localhost:$port" "Connection: Keep-Alive")
[ "$head" = "$expected" ] || fail "request head:
$head"
echo "$head" | sed 's/^/    /'

echo "2. a server with TLS 1.2 only"
start_server --tls12-only
out=$(get "https://localhost:$port/manifest" application/octet-stream)
[ "$out" = "status 200 bytes 19" ] || fail "TLS 1.2 only: $out"
grep -q '"tls": "TLSv1.2"' "$work/record" || fail "not TLS 1.2: $(cat "$work/record")"

echo "3. redirects"
start_server
out=$(get "https://localhost:$port/to-http" application/json)
[[ $out != "status 200"* ]] || fail "a redirect to http was followed: $out"
! grep -q '"plain"' "$work/record" || fail "the plain listener was reached"
out=$(get "https://localhost:$port/to-https" application/json)
[ "$out" = "status 200 bytes 19" ] || fail "redirect to https: $out"
echo "ok"
