#!/bin/sh
# Fixtures made with ImageMagick from its built-in public images.
set -e
cd "$(dirname "$0")"
convert rose: rose.gif
convert rose: -interlace GIF rose-interlaced.gif
convert logo: -resize 96x72 -colors 16 logo16.gif
# Three frames with delays, disposal methods and a loop count of 2.
convert -size 20x16 xc:red \( -size 8x8 xc:blue -repage 20x16+4+4 \) \( -size 8x8 xc:lime -repage 20x16+10+6 \) \
  -set delay 1 -loop 2 -dispose previous anim3.gif
# A transparent frame smaller than its screen.
convert -size 12x10 xc:none -fill yellow -draw "rectangle 2,2 7,6" -repage 16x14+2+3 -transparent none trans.gif
