#!/usr/bin/env bash
# The release tool on the setup this build made: an Authenticode signature with
# a throw-away code-signing certificate (osslsigncode verifies it), then the
# minisign signature over the served bytes with the version in its trusted
# comment, and latest.json naming both. Without a certificate the served file
# is the setup byte for byte.
# usage: release_test.sh SETUP VERSION
set -euo pipefail
setup=$1 version=$2
root=$(cd "$(dirname "$0")/../../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fail() { echo "FAIL: $*"; exit 1; }
name=$(basename "$setup")
url="https://updates.tevara.example/downloads/$name"

minisign -G -W -p "$work/key.pub" -s "$work/key.sec" >/dev/null
openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tevara test signing" \
  -addext extendedKeyUsage=codeSigning -addext keyUsage=digitalSignature \
  -keyout "$work/cs.key" -out "$work/cs.pem" 2>/dev/null

check_release() {  # check_release OUT
  local out=$1
  [ "$(jq -r .version "$out/latest.json")" = "$version" ] || fail "manifest version"
  [ "$(jq -r '.platforms["windows-x86_64-nsis"].url' "$out/latest.json")" = "$url" ] ||
    fail "manifest url"
  [ "$(jq -r '.platforms["windows-x86_64-nsis"].signature' "$out/latest.json" | base64 -d)" = \
    "$(cat "$out/$name.minisig")" ] || fail "manifest signature"
  minisign -V -q -p "$work/key.pub" -m "$out/$name" || fail "minisign signature"
  grep -q "^trusted comment: .*	version:$version$" "$out/$name.minisig" ||
    fail "trusted comment: $(grep trusted "$out/$name.minisig")"
}

echo "1. with Authenticode"
before=$(sha256sum <"$setup")
bash "$root/tools/make-release.sh" -s "$work/key.sec" -i "$setup" -v "$version" -u "$url" \
  -o "$work/signed" -a "$work/cs.pem" -A "$work/cs.key" >/dev/null
check_release "$work/signed"
osslsigncode verify -CAfile "$work/cs.pem" -in "$work/signed/$name" >"$work/verify.txt" 2>&1 ||
  fail "Authenticode: $(cat "$work/verify.txt")"
grep -q "Signature verification: ok" "$work/verify.txt" || fail "Authenticode: $(cat "$work/verify.txt")"
[ "$(sha256sum <"$setup")" = "$before" ] || fail "the built setup was changed"

echo "2. without"
bash "$root/tools/make-release.sh" -s "$work/key.sec" -i "$setup" -v "$version" -u "$url" \
  -o "$work/plain" >/dev/null
check_release "$work/plain"
cmp -s "$setup" "$work/plain/$name" || fail "the served setup differs from the built one"
! osslsigncode verify -CAfile "$work/cs.pem" -in "$work/plain/$name" >/dev/null 2>&1 ||
  fail "an unsigned setup verified"

echo "3. an altered setup does not verify"
cp "$work/signed/$name" "$work/altered.exe"
printf 'x' | dd of="$work/altered.exe" bs=1 seek=4096 conv=notrunc 2>/dev/null
! minisign -V -q -p "$work/key.pub" -m "$work/altered.exe" -x "$work/signed/$name.minisig" ||
  fail "an altered setup verified"
echo "4. a developer build is never released"
if bash "$root/tools/make-release.sh" -s "$work/key.sec" -v "$version" -u "$url" -o "$work/developer" \
  -b "$work/developer-build" -D TEVARA_DEVELOPER_BUILD=ON >"$work/developer.log" 2>&1; then
  fail "a developer build was released"
fi
grep -q "a developer build (TEVARA_DEVELOPER_BUILD) is never released" "$work/developer.log" ||
  fail "the refusal: $(cat "$work/developer.log")"
[ -z "$(ls -A "$work/developer" 2>/dev/null)" ] || fail "the refused release wrote $(ls "$work/developer")"
echo "ok"
