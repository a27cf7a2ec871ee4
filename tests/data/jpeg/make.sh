#!/bin/sh
# Makes the JPEG fixtures with libjpeg-turbo's tools and ImageMagick, and the pixels djpeg
# decodes from them (the reference for our decoder, which uses the same settings).
set -eu
cd "$(dirname "$0")"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
w, h = 16, 12
rgb = bytearray()
for y in range(h):
    for x in range(w):
        rgb += bytes((x * 16 + 5, y * 20 + 3, (x * 7 + y * 13) % 256))
open(d + "/src.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + rgb)
# Tall enough to be decoded in parts at once (rows from 1024), with colour edges across the rows.
w, h = 16, 1100
rgb = bytearray()
for y in range(h):
    for x in range(w):
        rgb += bytes(((x * 12 + y) % 256, (y * 3) % 256 if (x // 8 + y // 8) % 2 else 40, (x * 16 + y // 4) % 256))
open(d + "/tall.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + rgb)
PY
cjpeg -quality 90 "$tmp/src.ppm" > colour.jpg
cjpeg -quality 90 -grayscale "$tmp/src.ppm" > grey.jpg
cjpeg -quality 90 -progressive "$tmp/src.ppm" > progressive.jpg
for s in 2x2 2x1 1x2 1x1; do
  cjpeg -quality 90 -sample "$s" "$tmp/tall.ppm" > "tall-$s.jpg"
done
cjpeg -quality 90 -restart 1 "$tmp/tall.ppm" > tall-restart.jpg
djpeg -pnm colour.jpg > colour.expected.ppm
djpeg -pnm grey.jpg > grey.expected.pgm
djpeg -pnm progressive.jpg > progressive.expected.ppm
/usr/bin/convert "$tmp/src.ppm" -colorspace CMYK -quality 95 cmyk.jpg
/usr/bin/convert cmyk.jpg -colorspace sRGB -depth 8 ppm:cmyk.expected.ppm
