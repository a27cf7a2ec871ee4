#!/bin/sh
# Makes the TIFF fixtures with libtiff's tools and ImageMagick, and the expected pixels of each
# with tiff2rgba (uncompressed RGB, or premultiplied RGBA for the one with alpha).
set -eu
cd "$(dirname "$0")"
IM=/usr/bin/convert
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
grey = bytes((x * 15 + y * 3) % 256 for y in range(h) for x in range(w))
open(d + "/grey.pgm", "wb").write(b"P5\n%d %d\n255\n" % (w, h) + grey)
bits = bytearray()
for y in range(h):
    row = 0
    for x in range(w):
        row = (row << 1) | ((x + y) % 3 == 0)
    bits += row.to_bytes(2, "big")
open(d + "/bilevel.pbm", "wb").write(b"P4\n%d %d\n" % (w, h) + bits)
# Straight alpha from 0 to 255 over the colour gradient.
alpha = bytes((x * 17 + y) % 256 for y in range(h) for x in range(w))
pam = bytearray()
for i in range(w * h):
    pam += rgb[3 * i:3 * i + 3] + alpha[i:i + 1]
open(d + "/rgba.pam", "wb").write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n" % (w, h) + pam)
ga = bytearray()
for i in range(w * h):
    ga += grey[i:i + 1] + alpha[i:i + 1]
open(d + "/greya.pam", "wb").write(b"P7\nWIDTH %d\nHEIGHT %d\nDEPTH 2\nMAXVAL 255\nTUPLTYPE GRAYSCALE_ALPHA\nENDHDR\n" % (w, h) + ga)
PY
ppm2tiff "$tmp/src.ppm" "$tmp/rgb.tif"
tiffcp -c none "$tmp/rgb.tif" rgb-none.tif
tiffcp -c lzw "$tmp/rgb.tif" rgb-lzw.tif
tiffcp -c zip "$tmp/rgb.tif" rgb-deflate.tif
tiffcp -c packbits "$tmp/rgb.tif" rgb-packbits.tif
tiffcp -c lzw -t -w 16 -l 16 "$tmp/rgb.tif" rgb-tiled.tif
tiffcp -c jpeg "$tmp/rgb.tif" rgb-jpeg.tif
ppm2tiff "$tmp/grey.pgm" grey.tif
# ImageMagick makes the palette and 16-bit pictures; libtiff's tiffcp writes the fixtures.
$IM "$tmp/src.ppm" -colors 16 -type Palette "$tmp/palette.tif"
tiffcp -c lzw "$tmp/palette.tif" palette.tif
$IM "$tmp/src.ppm" -depth 16 "$tmp/rgb16.tif"
tiffcp -c zip "$tmp/rgb16.tif" rgb16.tif
ppm2tiff "$tmp/bilevel.pbm" "$tmp/bilevel.tif"
tiffcp -c g3 "$tmp/bilevel.tif" fax-g3.tif
tiffcp -c g4 "$tmp/bilevel.tif" fax-g4.tif
$IM "$tmp/rgba.pam" "$tmp/rgba.tif"
tiffcp -c lzw "$tmp/rgba.tif" rgba.tif
$IM "$tmp/greya.pam" "$tmp/greya.tif"
tiffcp -c lzw "$tmp/greya.tif" greya.tif
for f in rgb-none rgb-lzw rgb-deflate rgb-packbits rgb-tiled rgb-jpeg grey palette rgb16 fax-g3 fax-g4; do
  tiff2rgba -c none -n $f.tif $f.expected.tif
done
tiff2rgba -c none rgba.tif rgba.expected.tif
tiff2rgba -c none greya.tif greya.expected.tif
