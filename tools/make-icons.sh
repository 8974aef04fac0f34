#!/usr/bin/env bash
# Draws the brand mark (a purple ribbon with a yellow star) and writes the
# application icons: icons/32x32.png, icons/128x128.png, icons/128x128@2x.png
# and icons/icon.ico (16, 24, 32, 48, 64 and 256 pixels, 32-bit).
# Reproducible: the same ImageMagick gives the same bytes (no time stamps).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out="$root/icons"
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
mkdir -p "$out"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A five-pointed star around (512, 400): outer radius 190, inner radius 78.
star=$(awk 'BEGIN {
  pi = atan2(0, -1)
  for (i = 0; i < 10; i++) {
    r = (i % 2 == 0) ? 190 : 78
    a = -pi / 2 + i * pi / 5
    printf "%s%.1f,%.1f", (i ? " " : ""), 512 + r * cos(a), 400 + r * sin(a)
  }
}')

# The ribbon: a banner with a swallow-tail notch, its top corners rounded.
"$convert" -size 1024x1024 xc:none \
  -fill '#7f40fe' -draw "roundrectangle 232,64 792,360 72,72" \
  -draw "polygon 232,200 792,200 792,960 512,764 232,960" \
  -fill '#ffd858' -draw "polygon $star" \
  "$tmp/master.png"

png() {  # size file
  "$convert" "$tmp/master.png" -filter Lanczos -resize "$1x$1" -strip \
    -define png:exclude-chunks=date,time "PNG32:$out/$2"
}
png 32 32x32.png
png 128 128x128.png
png 256 128x128@2x.png
for s in 16 24 32 48 64 256; do
  "$convert" "$tmp/master.png" -filter Lanczos -resize "${s}x${s}" -strip \
    -define png:exclude-chunks=date,time "PNG32:$tmp/icon-$s.png"
done
"$convert" "$tmp"/icon-16.png "$tmp"/icon-24.png "$tmp"/icon-32.png "$tmp"/icon-48.png \
  "$tmp"/icon-64.png "$tmp"/icon-256.png "$out/icon.ico"
echo "icons written to $out"
