#!/usr/bin/env bash
# Makes a release of Tevara Desktop for the update server: signs the installer
# with minisign, with the trusted comment carrying "version:<v>", and writes the
# latest.json release manifest that the shell reads.
#
# usage: tools/make-release.sh -s SECRET_KEY -i INSTALLER -v VERSION -u DOWNLOAD_URL -o OUT_DIR
#                              [-k PLATFORM_KEY] [-n NOTES] [-l]
#   -s  minisign secret key file (minisign -G makes one)
#   -i  the installer (setup program, Windows Installer package or ZIP)
#   -v  the release's semantic version, a leading "v" allowed ("0.4.0", "v0.4.0")
#   -u  the https URL the installer will be served from
#   -o  output folder: receives the installer, its .minisig and latest.json
#   -k  the manifest's platform key (default windows-x86_64-nsis; the Linux
#       build's Debian package is linux-x86_64-deb)
#   -n  release notes (one line)
#   -l  sign in minisign's legacy format (over the bytes, not their BLAKE2b digest)
set -euo pipefail

usage() { sed -n '6,16p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

key= installer= version= url= out= notes= legacy= platform=windows-x86_64-nsis
while getopts "s:i:v:u:o:k:n:l" opt; do
  case $opt in
    s) key=$OPTARG ;;
    i) installer=$OPTARG ;;
    v) version=$OPTARG ;;
    u) url=$OPTARG ;;
    o) out=$OPTARG ;;
    k) platform=$OPTARG ;;
    n) notes=$OPTARG ;;
    l) legacy=-l ;;
    *) usage ;;
  esac
done
[ -n "$key" ] && [ -n "$installer" ] && [ -n "$version" ] && [ -n "$url" ] && [ -n "$out" ] || usage

die() { echo "make-release: $*" >&2; exit 1; }
num='(0|[1-9][0-9]*)'
id='[0-9A-Za-z-]+'
[[ $version =~ ^v*$num\.$num\.$num(-$id(\.$id)*)?(\+$id(\.$id)*)?$ ]] ||
  die "not a semantic version: $version"
[[ $url =~ ^https://[^[:space:][:cntrl:]\"\\]+$ ]] || die "the download URL must be https without spaces or quotes: $url"
[ -f "$installer" ] || die "no such installer: $installer"
[[ $notes != *[[:cntrl:]]* ]] || die "notes must be one line"
[[ $platform =~ ^[a-z0-9_-]+$ ]] || die "not a platform key: $platform"

# JSON string escaping for the few characters the checks above still allow.
json_string() {
  local s=${1//\\/\\\\}
  s=${s//\"/\\\"}
  printf '"%s"' "$s"
}

name=$(basename "$installer")
mkdir -p "$out"
if [ "$(cd "$(dirname "$installer")" && pwd)" != "$(cd "$out" && pwd)" ]; then
  cp "$installer" "$out/$name"
fi
rm -f "$out/$name.minisig"
trusted=$(printf 'timestamp:%s\tfile:%s\tversion:%s' "$(date +%s)" "${name//[[:cntrl:]]/_}" "$version")
minisign -S -q $legacy -s "$key" -m "$out/$name" -x "$out/$name.minisig" -t "$trusted" </dev/null
signature=$(base64 -w0 "$out/$name.minisig")

{
  printf '{\n  "version": %s,\n' "$(json_string "$version")"
  [ -z "$notes" ] || printf '  "notes": %s,\n' "$(json_string "$notes")"
  printf '  "pub_date": "%s",\n' "$(date -u +%Y-%m-%dT%H:%M:%SZ)"
  printf '  "platforms": {\n    "%s": {\n' "$platform"
  printf '      "url": %s,\n      "signature": "%s"\n' "$(json_string "$url")" "$signature"
  printf '    }\n  }\n}\n'
} >"$out/latest.json.tmp"
mv "$out/latest.json.tmp" "$out/latest.json"
echo "$out/latest.json"
