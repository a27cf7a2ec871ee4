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
# The fuzz corpus of the extended PNG reader (fuzz/corpus/pnggraphic) holds these files and small
# hand-made ones of every colour type, some interlaced, in two IDAT chunks.
