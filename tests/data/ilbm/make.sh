#!/bin/sh
# ILBM pictures written by netpbm, with netpbm's decode of each as the reference.
set -e
cd "$(dirname "$0")"
convert -size 33x17 plasma:fractal -seed 3 -depth 8 /tmp/qn_true.ppm
convert -size 21x9 plasma:fractal -seed 7 -depth 8 -colors 40 /tmp/qn_src8.ppm
ppmtoilbm -fixplanes 8 /tmp/qn_src8.ppm > c8.iff
ppmtoilbm -fixplanes 8 -nocompress /tmp/qn_src8.ppm > u8.iff
ppmtoilbm -24force /tmp/qn_true.ppm > c24.lbm
ppmtoilbm -24force -nocompress /tmp/qn_true.ppm > u24.lbm
for f in c8 u8; do ilbmtoppm $f.iff > $f.ppm 2>/dev/null; done
for f in c24 u24; do ilbmtoppm $f.lbm > $f.ppm 2>/dev/null; done
