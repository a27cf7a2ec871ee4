#!/bin/sh
# JPEG 2000 fixtures written by ImageMagick (its OpenJPEG delegate), lossless, from a tiny PPM/PGM.
set -e
cd "$(dirname "$0")"
convert -size 7x5 gradient:red-blue -depth 8 rgb.ppm
convert rgb.ppm -define jp2:quality=0 rgb.jp2
convert -size 6x4 gradient:black-white -depth 16 grey16.pgm
convert grey16.pgm -define jp2:quality=0 grey16.j2k
head -c 60 rgb.jp2 > truncated.jp2
