#!/bin/sh
# Sun rasters written by netpbm and ImageMagick, with netpbm's decode of each as the reference.
set -e
cd "$(dirname "$0")"
convert -size 33x17 plasma:fractal -seed 3 -depth 8 /tmp/qn_true.ppm
convert -size 13x7 plasma:fractal -seed 7 -depth 8 -colors 20 /tmp/qn_src8.ppm
convert -size 13x7 gradient:black-white -depth 8 /tmp/qn_gray.pgm
pnmtorast -standard /tmp/qn_true.ppm > nb24.ras
pnmtorast -standard /tmp/qn_src8.ppm > nb8.ras
pnmtorast -standard /tmp/qn_gray.pgm > nbgray.ras
pnmtorast -rle /tmp/qn_src8.ppm > rle8.ras
convert /tmp/qn_true.ppm im24.ras
for f in nb24 nb8 nbgray im24; do rasttopnm $f.ras 2>/dev/null | ppmtoppm > $f.ppm 2>/dev/null; done
