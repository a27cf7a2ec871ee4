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
