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
# Grey with an alpha sample of 4 and 2 bits (libtiff's RGBA interface refuses both; ImageMagick's
# decode is the reference).
for d in 4 2; do
  $IM -size 21x9 gradient:black-white -colorspace Gray -alpha set -channel A -fx '0.2+0.7*i/w' +channel -depth $d \
    -compress None TIFF:grey-alpha$d.fax
  $IM TIFF:grey-alpha$d.fax -depth 8 pam:grey-alpha$d.pam
done
# Fill order 2 on uncompressed and PackBits strips of the page.
tiffcp -c none -f lsb2msb "$tmp/page.tif" none-lsb.fax
tiffcp -c packbits -f lsb2msb -r 10 "$tmp/page.tif" packbits-lsb.fax
# JPEG strips of RGB samples (no YCbCr conversion).
tiffcp -c jpeg:r -r 8 "$tmp/colour.tif" jpeg-rgb.fax
# RGB with associated (premultiplied) alpha, as ImageMagick writes and reads it.
$IM "$tmp/colour.ppm" -alpha set -channel A -fx '(i+j)%4/3' +channel -define tiff:alpha=associated -compress None \
  TIFF:rgba-associated.fax
$IM TIFF:rgba-associated.fax pam:rgba-associated.pam
# YCbCr of 8 bits subsampled 2 x 2 and 2 x 1 (no tool writes it without JPEG): data units of the
# luma samples of a block then Cb and Cr, edge blocks padded by repeating the last column and row;
# strips of 8 rows, uncompressed and deflated.
python3 - "$tmp/colour.ppm" <<'PY'
import struct, sys, zlib
data = open(sys.argv[1], "rb").read().split(b"\n", 3)
w, h = map(int, data[1].split())
rgb = data[3]
def px(x, y):
    x, y = min(x, w - 1), min(y, h - 1)
    r, g, b = rgb[3 * (y * w + x):3 * (y * w + x) + 3]
    Y = 0.299 * r + 0.587 * g + 0.114 * b
    return Y, (b - Y) / 1.772 + 128, (r - Y) / 1.402 + 128
clip = lambda v: max(0, min(255, int(round(v))))
def tiff(name, hs, vs, compression, rows=8):
    strips = []
    for top in range(0, h, rows):
        s = bytearray()
        for by in range(top, min(top + rows, h), vs):
            for bx in range(0, w, hs):
                block = [px(bx + i, by + j) for j in range(vs) for i in range(hs)]
                s += bytes(clip(p[0]) for p in block)
                s.append(clip(sum(p[1] for p in block) / len(block)))
                s.append(clip(sum(p[2] for p in block) / len(block)))
        strips.append(zlib.compress(bytes(s)) if compression == 8 else bytes(s))
    out = bytearray(b"II*\0\0\0\0\0")
    offsets = []
    for s in strips:
        offsets.append(len(out))
        out += s + b"\0" * (len(s) % 2)
    extra = bytearray()
    entries = [(256, 4, [w]), (257, 4, [h]), (258, 3, [8, 8, 8]), (259, 3, [compression]), (262, 3, [6]),
               (273, 4, offsets), (277, 3, [3]), (278, 4, [rows]), (279, 4, [len(s) for s in strips]),
               (284, 3, [1]), (530, 3, [hs, vs])]
    ifd = len(out)
    struct.pack_into("<I", out, 4, ifd)
    after = ifd + 2 + 12 * len(entries) + 4
    body = struct.pack("<H", len(entries))
    for tag, kind, values in entries:
        packed = b"".join(struct.pack("<H" if kind == 3 else "<I", v) for v in values)
        if len(packed) <= 4:
            body += struct.pack("<HHI", tag, kind, len(values)) + packed.ljust(4, b"\0")
        else:
            body += struct.pack("<HHII", tag, kind, len(values), after + len(extra))
            extra += packed
    open(name, "wb").write(bytes(out) + body + b"\0\0\0\0" + bytes(extra))
tiff("ycbcr22.fax", 2, 2, 1)
tiff("ycbcr21.fax", 2, 1, 1)
tiff("ycbcr22-zip.fax", 2, 2, 8)
tiff("ycbcr21-zip.fax", 2, 1, 8)
PY
tiffcp -c packbits "$tmp/colour.tif" "$tmp/preview.tif"
python3 - "$tmp/preview.tif" preview.eps <<'PY'
import struct, sys
tiff = open(sys.argv[1], "rb").read()
ps = b"%!PS-Adobe-3.0 EPSF-3.0\n%%BoundingBox: 0 0 37 23\n0 0 moveto 37 23 lineto stroke\nshowpage\n%%EOF\n"
ps = ps.ljust(1000 - 30, b" ")
header = struct.pack("<4sIIIIIIH", b"\xc5\xd0\xd3\xc6", 30, len(ps), 0, 0, 30 + len(ps), len(tiff), 0xFFFF)
open(sys.argv[2], "wb").write(header + ps + tiff)
PY
