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
PY
cjpeg -quality 90 "$tmp/src.ppm" > colour.jpg
cjpeg -quality 90 -grayscale "$tmp/src.ppm" > grey.jpg
cjpeg -quality 90 -progressive "$tmp/src.ppm" > progressive.jpg
djpeg -pnm colour.jpg > colour.expected.ppm
djpeg -pnm grey.jpg > grey.expected.pgm
djpeg -pnm progressive.jpg > progressive.expected.ppm
/usr/bin/convert "$tmp/src.ppm" -colorspace CMYK -quality 95 cmyk.jpg
/usr/bin/convert cmyk.jpg -colorspace sRGB -depth 8 ppm:cmyk.expected.ppm
