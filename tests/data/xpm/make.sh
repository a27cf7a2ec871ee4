#!/bin/sh
# XPM files written by netpbm (colour names where the X11 database has them) and ImageMagick,
# with netpbm's decode of each as the reference.
set -e
cd "$(dirname "$0")"
convert -size 13x7 plasma:fractal -seed 7 -depth 8 -colors 20 /tmp/qn_src8.ppm
printf 'P3\n4 2\n255\n255 250 205  190 190 190  176 48 96  0 0 128\n160 32 240  127 127 127  0 255 0  255 255 255\n' > /tmp/qn_named.ppm
ppmtoxpm -name nbxpm /tmp/qn_src8.ppm > nb.xpm
ppmtoxpm -name named /tmp/qn_named.ppm > named.xpm
convert /tmp/qn_src8.ppm im.xpm
xpmtoppm nb.xpm > nb.ppm 2>/dev/null
# netpbm and ImageMagick resolve some names (maroon, navy, green...) to other values than the X11
# database that ppmtoxpm named them from: the source picture is the reference.
ppmtoppm < /tmp/qn_named.ppm > named.ppm
# netpbm refuses "static const char": ImageMagick decodes its own file.
convert im.xpm -depth 8 ppm:im.ppm
