#!/bin/sh
# Truevision files of variants that other programs write, each with the PAM of that program's own
# decode (tests/formats_ext/TargaTest.cpp compares with it). The older fixtures (im-*, nb-*, top-*)
# were written by ImageMagick and netpbm with their decodes by ImageMagick.
set -e
cd "$(dirname "$0")"
# Right-to-left rows: ImageMagick stores the pixels as they are and sets descriptor bit 4, so its
# decode with -auto-orient is the picture mirrored. Top-right uncompressed, bottom-right
# run-length, 24 and 32 bits.
convert -size 7x5 gradient:red-blue -rotate 90 -fill yellow -draw 'point 0,0' -depth 8 /tmp/qn-tga-src.ppm
convert /tmp/qn-tga-src.ppm -orient TopRight -compress none im-rtl-t24.tga
convert /tmp/qn-tga-src.ppm -orient BottomRight -compress RLE im-rtl-b24.tga
convert /tmp/qn-tga-src.ppm -alpha set -channel A -fx '0.2+0.6*j/h' +channel -orient TopRight -compress RLE \
  im-rtl-t32.tga
rm -f /tmp/qn-tga-src.ppm
for f in im-rtl-t24 im-rtl-b24 im-rtl-t32; do convert $f.tga -auto-orient pam:$f.pam; done
# Grey with alpha (image types 3 and 11 at 16 bits) as Pillow writes mode LA: bottom-left,
# top-left and run-length. ImageMagick 6 reads these in false colours, so the PAMs hold Pillow's
# own decode.
/usr/bin/python3 - <<'PY'
from PIL import Image
w, h = 9, 6
la = Image.new('LA', (w, h))
la.putdata([((x * 29 + y * 11) % 256, (40 + x * 25 + y * 3) % 256) for y in range(h) for x in range(w)])
la.save('pil-la-u.tga')
la.save('pil-la-t.tga', orientation=1)
la.save('pil-la-r.tga', compression='tga_rle')
for name in ('pil-la-u', 'pil-la-t', 'pil-la-r'):
    im = Image.open(name + '.tga').convert('RGBA')
    with open(name + '.pam', 'wb') as out:
        out.write(b'P7\nWIDTH %d\nHEIGHT %d\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n' % im.size)
        out.write(im.tobytes())
PY
