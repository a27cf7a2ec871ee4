#!/bin/sh
# The same 8 x 5 picture as an MNG and as a 24-bit PNG, both written by ImageMagick.
set -e
cd "$(dirname "$0")"
convert -size 8x5 gradient:blue-yellow -depth 8 magick.mng
convert -size 8x5 gradient:blue-yellow -depth 8 PNG24:magick.png
# Files for the extended PNG reader: 16-bit RGB interlaced, a 16-colour palette, 2-bit grey and
# 16-bit grey with alpha, each with ImageMagick's gAMA chunk.
x="-define png:exclude-chunk=date,time"
convert -size 20x13 gradient:red-blue -depth 16 -interlace PNG $x PNG48:magick-rgb16-adam7.png
convert rose: -colors 16 $x PNG8:magick-palette.png
convert -size 21x13 gradient:black-white -colorspace Gray -depth 2 $x PNG:magick-grey2.png
convert -size 19x11 gradient:black-white -colorspace Gray -alpha set -channel A -fx '0.3+0.5*i/w' +channel $x PNG:magick-greyalpha16.png
# Transparency that the extended reader keeps (32-bit pictures): 8-bit grey with alpha, interlaced,
# and a 4-bit palette whose tRNS table holds seven alpha levels for eight entries.
convert -size 17x9 gradient:black-white -colorspace Gray -alpha set -channel A -fx '0.1+0.8*i/w' +channel \
  -depth 8 -interlace PNG $x PNG:magick-greyalpha8-adam7.png
convert -size 16x8 gradient:red-blue -alpha set -channel A -fx 'i/w' +channel -colors 8 -type PaletteAlpha $x \
  PNG:magick-palette-trns.png
# The same variants as Pillow writes them: grey with alpha (mode LA), and a 4-bit palette with a
# tRNS table of four entries for six colours.
/usr/bin/python3 - <<'PY'
from PIL import Image
w, h = 13, 7
la = Image.new('LA', (w, h))
la.putdata([((x * 19 + y * 7) % 256, min(255, x * 21)) for y in range(h) for x in range(w)])
la.save('pil-la.png')
p = Image.new('P', (w, h))
p.putpalette([v for i in range(6) for v in (i * 40, 255 - i * 40, (i * 90) % 256)])
p.putdata([(x + y) % 6 for y in range(h) for x in range(w)])
p.save('pil-p-trns.png', transparency=bytes([0, 60, 130, 200]))
PY
# The fuzz corpus of the extended PNG reader (fuzz/corpus/pnggraphic) holds these files and small
# hand-made ones of every colour type, some interlaced, in two IDAT chunks.
# Keyed transparency (one colour named by tRNS): an RGB picture keyed on green, a grey one keyed on
# level 128 and a palette whose only transparent entry is index 2. Each is 6 x 4: a black top row,
# the key colour below, one white pixel at (1, 2); the palette one has 4 bits a pixel.
/usr/bin/python3 - <<'PY'
import struct, zlib
def chunk(t, d):
    return struct.pack('>I', len(d)) + t + d + struct.pack('>I', zlib.crc32(t + d) & 0xffffffff)
def png(name, ctype, pixel, extra, depth=8):
    if depth == 4:  # two indices a byte, the left one high
        row = lambda y: bytes(pixel(x, y)[0] << 4 | pixel(x + 1, y)[0] for x in range(0, 6, 2))
    else:
        row = lambda y: b''.join(pixel(x, y) for x in range(6))
    rows = b''.join(b'\0' + row(y) for y in range(4))
    ihdr = struct.pack('>IIBBBBB', 6, 4, depth, ctype, 0, 0, 0)
    with open(name, 'wb') as f:
        f.write(b'\x89PNG\r\n\x1a\n' + chunk(b'IHDR', ihdr) + b''.join(chunk(t, d) for t, d in extra) +
                chunk(b'IDAT', zlib.compress(rows)) + chunk(b'IEND', b''))
def pick(black, key, white):
    return lambda x, y: black if y == 0 else white if (x, y) == (1, 2) else key
png('keyed-rgb.png', 2, pick(b'\0\0\0', b'\0\xff\0', b'\xff\xff\xff'), [(b'tRNS', struct.pack('>HHH', 0, 255, 0))])
png('keyed-grey.png', 0, pick(b'\0', b'\x80', b'\xff'), [(b'tRNS', struct.pack('>H', 128))])
png('keyed-palette.png', 3, pick(b'\0', b'\2', b'\1'),
    [(b'PLTE', bytes([0, 0, 0, 255, 255, 255, 0, 255, 0, 9, 9, 9])), (b'tRNS', bytes([255, 255, 0]))], 4)
PY
