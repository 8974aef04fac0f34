#!/usr/bin/env bash
# Makes a release of Tevara Desktop for the update server.
#
# From a checkout, in one command: builds the Windows shell and its setup
# program (tevara-desktop-<version>-setup.exe) in build/release/<version>,
# optionally signs the setup with Authenticode (osslsigncode), signs it with
# minisign (trusted comment "version:<v>") and writes latest.json:
#
#   tools/make-release.sh -s SECRET_KEY -u DOWNLOAD_URL -o OUT_DIR [-v VERSION]
#                         [-a CERT.pem -A KEY.pem [-T TIMESTAMP_URL]]
#                         [-D NAME=VALUE]... [-b BUILD_DIR] [-n NOTES] [-l]
#
# Or for an installer made elsewhere (the Linux .deb made by cpack, say):
#
#   tools/make-release.sh -s SECRET_KEY -i INSTALLER -v VERSION -u DOWNLOAD_URL
#                         -o OUT_DIR [-k PLATFORM_KEY] [-n NOTES] [-l]
#
#   -s  minisign secret key file (minisign -G makes one); the build's
#       TEVARA_UPDATE_PUBKEY must be its public key, or the shell would refuse
#       the release
#   -u  the https URL the installer will be served from
#   -o  output folder: receives the installer, its .minisig and latest.json
#   -v  the release's semantic version, a leading "v" allowed; when building,
#       the default is the checkout's TEVARA_VERSION
#   -i  sign this installer instead of building one
#   -k  the manifest's platform key (default windows-x86_64-nsis; the Linux
#       build's Debian package is linux-x86_64-deb)
#   -a  Authenticode: the code-signing certificate (PEM, chain allowed)
#   -A  Authenticode: its private key (PEM)
#   -T  Authenticode: an RFC 3161 time-stamp server (none by default)
#   -D  a CMake setting for the build (TEVARA_UPDATE_ENDPOINT=..., ...)
#   -b  build in this folder, kept between runs (the default build/release/<v>
#       is made afresh each time)
#   -n  release notes (one line)
#   -l  sign in minisign's legacy format (over the bytes, not their BLAKE2b digest)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

usage() { sed -n '2,36p' "$0" | sed 's/^# \{0,1\}//' >&2; exit 2; }

key= installer= version= url= out= notes= legacy= platform=windows-x86_64-nsis
cert= cert_key= timestamp= build=
cmake_settings=()
while getopts "s:i:v:u:o:k:n:a:A:T:D:b:l" opt; do
  case $opt in
    s) key=$OPTARG ;;
    i) installer=$OPTARG ;;
    v) version=$OPTARG ;;
    u) url=$OPTARG ;;
    o) out=$OPTARG ;;
    k) platform=$OPTARG ;;
    n) notes=$OPTARG ;;
    a) cert=$OPTARG ;;
    A) cert_key=$OPTARG ;;
    T) timestamp=$OPTARG ;;
    D) cmake_settings+=("-D$OPTARG") ;;
    b) build=$OPTARG ;;
    l) legacy=-l ;;
    *) usage ;;
  esac
done
[ -n "$key" ] && [ -n "$url" ] && [ -n "$out" ] || usage
if [ -n "$installer" ] && [ -z "$version" ]; then usage; fi

die() { echo "make-release: $*" >&2; exit 1; }
num='(0|[1-9][0-9]*)'
id='[0-9A-Za-z-]+'
semver="^$num\.$num\.$num(-$id(\.$id)*)?(\+$id(\.$id)*)?$"
[[ $url =~ ^https://[^[:space:][:cntrl:]\"\\]+$ ]] || die "the download URL must be https without spaces or quotes: $url"
[[ $notes != *[[:cntrl:]]* ]] || die "notes must be one line"
[[ $platform =~ ^[a-z0-9_-]+$ ]] || die "not a platform key: $platform"
[ -f "$key" ] || die "no such secret key: $key"
[ -z "$cert$cert_key" ] || { [ -f "$cert" ] && [ -f "$cert_key" ]; } ||
  die "Authenticode needs both -a CERT and -A KEY"
if [ -n "$version" ]; then
  [[ $(sed 's/^v*//' <<<"$version") =~ $semver ]] || die "not a semantic version: $version"
fi
mkdir -p "$out"
out=$(cd "$out" && pwd)

# The public key of the secret key, base64 as the build setting holds it.
pubkey_b64() {
  local tmp
  tmp=$(mktemp -d)
  minisign -R -s "$key" -p "$tmp/key.pub" </dev/null >/dev/null || { rm -rf "$tmp"; return 1; }
  base64 -w0 "$tmp/key.pub"
  rm -rf "$tmp"
}

if [ -z "$installer" ]; then
  # ---- Build the shell and its setup program ----
  version=${version:-$(sed -n 's/^set(TEVARA_VERSION "\([^"]*\)".*/\1/p' "$root/CMakeLists.txt")}
  version=$(sed 's/^v*//' <<<"$version")
  if [ -z "$build" ]; then
    build="$root/build/release/$version"
    # A fresh build folder: no setting of an earlier run (a test endpoint, say) stays.
    rm -rf "$build"
  fi
  bash "$root/tools/windows-deps.sh"
  sdk=$(bash "$root/tools/fetch-webview2.sh")
  cmake --preset windows -S "$root" -B "$build" -DBUILD_TESTING=OFF "-DTEVARA_WEBVIEW2_SDK=$sdk" \
    "-DTEVARA_VERSION=$version" "${cmake_settings[@]}" >/dev/null
  developer=$(sed -n 's/^TEVARA_DEVELOPER_BUILD:[A-Z]*=//p' "$build/CMakeCache.txt")
  case $developer in
    ON | on | TRUE | true | 1 | YES | yes | Y | y) die "a developer build (TEVARA_DEVELOPER_BUILD) is never released" ;;
  esac
  built_key=$(sed -n 's/^TEVARA_UPDATE_PUBKEY:[A-Z]*=//p' "$build/CMakeCache.txt")
  [ "$built_key" = "$(pubkey_b64)" ] ||
    die "the build trusts another update key than $key (set -D TEVARA_UPDATE_PUBKEY=...)"
  cmake --build "$build" --target tevara-setup -j "$(nproc)"
  name="tevara-desktop-$version-setup.exe"
  installer="$build/$name"
  [ -f "$installer" ] || die "the build made no $name"
else
  [ -f "$installer" ] || die "no such installer: $installer"
  name=$(basename "$installer")
fi

# Authenticode comes first: minisign signs the bytes that are served.
staged="$out/$name.tmp"
rm -f "$staged"
if [ -n "$cert" ]; then
  ts=()
  [ -z "$timestamp" ] || ts=(-ts "$timestamp")
  osslsigncode sign -certs "$cert" -key "$cert_key" -h sha256 -n "Tevara" \
    -i "https://tevara.example" "${ts[@]}" -in "$installer" -out "$staged" >/dev/null
else
  cp "$installer" "$staged"
fi
mv "$staged" "$out/$name"

# JSON string escaping for the few characters the checks above still allow.
json_string() {
  local s=${1//\\/\\\\}
  s=${s//\"/\\\"}
  printf '"%s"' "$s"
}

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
