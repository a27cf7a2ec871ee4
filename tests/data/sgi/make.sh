#!/bin/sh
# SGI files written by ImageMagick and netpbm, each with its writer's own decode as the reference
# (RGBA PAM).
set -e
cd "$(dirname "$0")"
convert -size 13x7 gradient:red-blue -depth 8 /tmp/qn_sgi24.ppm
convert -size 13x7 plasma:fractal -seed 3 -depth 8 /tmp/qn_sgi_plasma.ppm
convert /tmp/qn_sgi_plasma.ppm -compress RLE sgi:im-rle24.sgi
convert /tmp/qn_sgi24.ppm -compress None sgi:im-plain24.sgi
convert /tmp/qn_sgi_plasma.ppm \( -size 13x7 gradient:white-black \) -alpha off -compose CopyOpacity -composite \
    -compress RLE sgi:im-rle32.rgba
convert /tmp/qn_sgi_plasma.ppm -colorspace Gray -compress RLE sgi:im-grey.bw
convert /tmp/qn_sgi_plasma.ppm -depth 16 -compress RLE sgi:im-16.sgi
for f in im-rle24.sgi im-plain24.sgi im-rle32.rgba im-grey.bw im-16.sgi; do
    convert "sgi:$f" -depth 8 -type TrueColorAlpha "pam:${f%.*}.pam"
done
pnmtosgi -rle /tmp/qn_sgi_plasma.ppm > nb-rle24.rgb
pnmtosgi -verbatim /tmp/qn_sgi24.ppm > nb-plain24.sgi
ppmtopgm /tmp/qn_sgi_plasma.ppm | pnmtosgi > nb-grey.sgi
convert /tmp/qn_sgi_plasma.ppm -depth 16 ppm:- | pnmtosgi -rle > nb-rle48.sgi
for f in nb-rle24.rgb nb-plain24.sgi nb-grey.sgi nb-rle48.sgi; do
    sgitopnm "$f" | convert - -depth 8 -type TrueColorAlpha "pam:${f%.*}.pam"
done
rm -f /tmp/qn_sgi24.ppm /tmp/qn_sgi_plasma.ppm
# No Debian tool writes Alias/Wavefront, Autodesk or Dr. Halo files: these small ones are built
# from the formats' layouts (a 5 x 3 gradient each, rows as literal packets).
python3 - <<'PY'
import struct
w, h = 5, 3
px = lambda x, y, c: (40 * x + 70 * y + 90 * c) & 255
hdr = bytearray(740)
struct.pack_into('>4h', hdr, 8, 0, w - 1, 0, h - 1)
struct.pack_into('>hh', hdr, 20, 3, 0)
struct.pack_into('>H', hdr, 26, 0xFFFE)
hdr[28:31] = b'1.0'
hdr[580:583] = b'rgb'
struct.pack_into('>h', hdr, 658, 8)
rows = []
for y in range(h):
    row = b''
    for c in range(3):
        packed = bytes([256 - w]) + bytes(px(x, y, c) for x in range(w))
        row += struct.pack('>H', len(packed)) + packed
    rows.append(row)
offsets, at = b'', 740 + 4 * h
for row in rows:
    offsets += struct.pack('>I', at)
    at += len(row)
open('built.rla', 'wb').write(bytes(hdr) + offsets + b''.join(rows))
cel = struct.pack('<HHHHHBBI16x', 0x9119, w, h, 0, 0, 8, 0, w * h)
cel += bytes(min(63, i // 4) for i in range(768)) + bytes((x + w * y) * 10 for y in range(h) for x in range(w))
open('built.cel', 'wb').write(cel)
cut = struct.pack('<HHH', w, h, 0)
for y in range(h):
    data = bytes([w]) + bytes(px(x, y, 0) for x in range(w)) + b'\0'
    cut += struct.pack('<H', len(data)) + data
open('built.cut', 'wb').write(cut)
PY
