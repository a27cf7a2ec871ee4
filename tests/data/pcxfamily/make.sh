#!/bin/sh
# PCX files of each layout and portable maps of each type, written by netpbm and ImageMagick, with
# the writer's own decode of each as the reference (RGBA PAM).
set -e
cd "$(dirname "$0")"
t=/tmp/qn_pcxfamily
mkdir -p $t
convert -size 11x5 plasma:fractal -seed 5 -depth 8 $t/plasma.ppm
convert $t/plasma.ppm -colors 16 -depth 8 $t/c16.ppm
convert $t/plasma.ppm -colors 4 -depth 8 $t/c4.ppm
convert $t/plasma.ppm -monochrome -depth 8 $t/c2.ppm
convert $t/plasma.ppm -colors 200 -depth 8 $t/c200.ppm
ppmtopcx $t/c16.ppm > nb-planes16.pcx
ppmtopcx -packed $t/c16.ppm > nb-packed16.pcx
ppmtopcx -packed $t/c4.ppm > nb-packed4.pcc
ppmtopcx $t/c2.ppm > nb-mono.scr
ppmtopcx -8bit $t/c200.ppm > nb-8bit.pcx
ppmtopcx -24bit $t/plasma.ppm > nb-24bit.pcx
for f in nb-planes16.pcx nb-packed16.pcx nb-packed4.pcc nb-mono.scr nb-8bit.pcx nb-24bit.pcx; do
    pcxtoppm "$f" | convert - -depth 8 -type TrueColorAlpha "pam:${f%.*}.pam"
done
convert $t/c200.ppm -type Palette pcx:im-8bit.pcx
convert $t/plasma.ppm pcx:im-24bit.pcc
convert $t/c2.ppm -monochrome pcx:im-mono.pcx
for f in im-8bit.pcx im-24bit.pcc im-mono.pcx; do
    convert "pcx:$f" -depth 8 -type TrueColorAlpha "pam:${f%.*}.pam"
done
# Portable maps: binary and plain, grey and 16-bit samples.
cp $t/plasma.ppm nb-p6.ppm
ppmtopgm $t/plasma.ppm > nb-p5.pgm
ppmtopgm $t/c2.ppm | pgmtopbm > nb-p4.pbm
pnmtoplainpnm nb-p6.ppm > nb-p3.ppm
pnmtoplainpnm nb-p5.pgm > nb-p2.pgm
pnmtoplainpnm nb-p4.pbm > nb-p1.pbm
convert $t/plasma.ppm -depth 16 ppm:im-p6-16.ppm
convert $t/plasma.ppm -colorspace Gray -depth 16 pgm:im-p5-16.pgm
for f in nb-p6.ppm nb-p5.pgm nb-p4.pbm nb-p3.ppm nb-p2.pgm nb-p1.pbm im-p6-16.ppm im-p5-16.pgm; do
    pamtopam < "$f" | convert - -depth 8 -type TrueColorAlpha "pam:${f%.*}.pam"
done
rm -rf $t
