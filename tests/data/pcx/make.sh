#!/bin/sh
# Fixtures written by netpbm and ImageMagick, with netpbm's decode of each as the reference.
set -e
cd "$(dirname "$0")"
convert -size 13x7 gradient:red-blue -depth 8 /tmp/qn_src24.ppm
convert -size 13x7 plasma:fractal -seed 7 -depth 8 -colors 20 /tmp/qn_src8.ppm
ppmtopcx -8bit /tmp/qn_src8.ppm > nb8.pcx
ppmtopcx -24bit /tmp/qn_src24.ppm > nb24.pcx
convert /tmp/qn_src24.ppm im24.pcx
convert /tmp/qn_src8.ppm -type Palette im8.pcx
for f in nb8 nb24 im24 im8; do pcxtoppm $f.pcx > $f.ppm; done
