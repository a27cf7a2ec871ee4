#!/bin/sh
# The same 8 x 5 picture as an MNG and as a 24-bit PNG, both written by ImageMagick.
set -e
cd "$(dirname "$0")"
convert -size 8x5 gradient:blue-yellow -depth 8 magick.mng
convert -size 8x5 gradient:blue-yellow -depth 8 PNG24:magick.png
