#!/bin/sh
# Makes the BMP fixtures with ImageMagick and its own decode of each as a PAM reference.
set -e
cd "$(dirname "$0")"
convert -size 13x7 gradient:red-blue -fx 'p{i,j}+ (i%3==0 ? 0.2 : 0)' src.png
convert src.png -type TrueColor BMP3:rgb24.bmp
convert src.png -alpha set -channel A -fx 'i/w' +channel -define bmp:format=bmp4 rgba32.bmp
convert src.png -colors 200 -type Palette -compress None BMP3:pal8.bmp
convert src.png -colors 200 -type Palette -compress RLE BMP3:rle8.bmp
convert src.png -colors 16 -type Palette BMP3:pal4.bmp
convert src.png -colors 2 -type Bilevel BMP3:mono1.bmp
convert src.png -define bmp:subtype=RGB565 rgb565.bmp
convert src.png -define bmp:subtype=RGB555 rgb555.bmp
for f in *.bmp; do convert "$f" -alpha on -depth 8 "${f%.bmp}.pam"; done
rm -f src.png
