#!/bin/sh
# Makes the fax and EPS fixtures with libtiff's tools and ImageMagick: TIFF files with the
# ".fax" extension in the codings fax software and libtiff write, and a DOS binary EPS file whose
# TIFF preview starts at byte 1000.
set -eu
cd "$(dirname "$0")"
IM=/usr/bin/convert
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
python3 - "$tmp" <<'PY'
import sys
d = sys.argv[1]
# A page-like bilevel picture whose width is not a multiple of 8: text-like blocks, a black row,
# long white rows and single-pixel runs.
w, h = 203, 67
rows = []
for y in range(h):
    row = []
    for x in range(w):
        if y == 5:
            v = 1
        elif 20 <= y < 30:
            v = (x // 7 + y // 3) % 3 == 0
        elif 40 <= y < 50:
            v = (x + y) % 2
        elif y >= 60:
            v = 0
        else:
            v = (x * 13 + y * 7) % 29 < 4
        row.append(1 if v else 0)
    rows.append(row)
bits = bytearray()
for row in rows:
    padded = row + [0] * (-len(row) % 8)
    for i in range(0, len(padded), 8):
        b = 0
        for v in padded[i:i + 8]:
            b = b << 1 | v
        bits.append(b)
open(d + "/page.pbm", "wb").write(b"P4\n%d %d\n" % (w, h) + bits)
w, h = 37, 23
rgb = bytearray()
for y in range(h):
    for x in range(w):
        rgb += bytes(((x * 7 + 5) % 256, (y * 11 + 3) % 256, (x * 3 + y * 5) % 256))
open(d + "/colour.ppm", "wb").write(b"P6\n%d %d\n255\n" % (w, h) + rgb)
grey = bytearray()
for y in range(h):
    for x in range(w):
        v = (x * 1777 + y * 2333) % 65536
        grey += v.to_bytes(2, "big")
open(d + "/grey16.pgm", "wb").write(b"P5\n%d %d\n65535\n" % (w, h) + grey)
# A second, smaller page.
open(d + "/small.pbm", "wb").write(b"P4\n9 4\n" + bytes([0xF0, 0x80, 0x0F, 0x00, 0xAA, 0x80, 0xFF, 0x80]))
PY
# Fax pages are min-is-white, as fax software writes them.
ppm2tiff "$tmp/page.pbm" "$tmp/page.tif"
# ImageMagick writes bilevel pages min-is-black.
$IM "$tmp/page.pbm" -compress None "$tmp/page-black0.tif"
tiffcp -c g3 "$tmp/page-black0.tif" g3-black0.fax
tiffcp -c g3 -r 16 "$tmp/page.tif" g3.fax
tiffcp -c g3:fill -f lsb2msb "$tmp/page.tif" g3-fill-lsb.fax
tiffcp -c packbits -r 10 "$tmp/page.tif" packbits.fax
tiffcp -c none "$tmp/page.tif" none.fax
ppm2tiff "$tmp/colour.ppm" "$tmp/colour.tif"
tiffcp -c zip:2 -r 8 "$tmp/colour.tif" zip-predictor.fax
$IM "$tmp/grey16.pgm" -depth 16 "$tmp/grey16.tif"
tiffcp -c zip:2 -B "$tmp/grey16.tif" zip-predictor16-be.fax
$IM "$tmp/colour.ppm" -colors 16 -type Palette "$tmp/palette.tif"
tiffcp -c packbits -B "$tmp/palette.tif" palette-be.fax
# Two pages: the first is loaded.
ppm2tiff "$tmp/small.pbm" "$tmp/small.tif"
tiffcp -c g3 "$tmp/page.tif" "$tmp/small.tif" two-pages.fax
# Separate planes (planar configuration 2): uncompressed, PackBits strips of 8 rows, and deflate
# with predictor 2.
tiffcp -p separate -c none "$tmp/colour.tif" planar.fax
tiffcp -p separate -c packbits -r 8 "$tmp/colour.tif" planar-packbits.fax
tiffcp -p separate -c zip:2 -r 8 "$tmp/colour.tif" planar-zip-predictor.fax
# 8-bit grey with an unassociated alpha sample, and RGB of 4 bits a sample, as ImageMagick writes
# them; libtiff's RGBA interface refuses 4-bit RGB, so that file keeps ImageMagick's decode.
$IM -size 21x9 gradient:black-white -colorspace Gray -alpha set -channel A -fx '0.2+0.7*i/w' +channel -depth 8 \
  -compress None "$tmp/grey-alpha.tif"
tiffcp -c packbits "$tmp/grey-alpha.tif" grey-alpha.fax
$IM "$tmp/colour.ppm" -depth 4 -compress None TIFF:rgb4.fax
$IM TIFF:rgb4.fax -depth 8 pam:rgb4.pam
tiffcp -c packbits "$tmp/colour.tif" "$tmp/preview.tif"
python3 - "$tmp/preview.tif" preview.eps <<'PY'
import struct, sys
tiff = open(sys.argv[1], "rb").read()
ps = b"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 37 23\n0 0 moveto 37 23 lineto stroke\nshowpage\n%%EOF\n"
ps = ps.ljust(1000 - 30, b" ")
header = struct.pack("<4sIIIIIIH", b"\xc5\xd0\xd3\xc6", 30, len(ps), 0, 0, 30 + len(ps), len(tiff), 0xFFFF)
open(sys.argv[2], "wb").write(header + ps + tiff)
PY
