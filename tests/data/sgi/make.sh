#!/bin/sh
# SGI files written by ImageMagick and netpbm, each with its writer's own decode as the reference
# (RGBA PAM).
set -e
cd "$(dirname "$0")"
convert -size 13x7 gradient:red-blue -depth 8 /tmp/qn_sgi24.ppm
convert -size 13x7 plasma:fractal -seed 3 -depth 8 /tmp/qn_sgi_plasma.ppm
convert /tmp/qn_sgi_plasma.ppm -compress RLE sgi:im-rle24.sgi
convert /tmp/qn_sgi24.ppm -compress None sgi:im-plain24.sgi
convert /tmp/qn_sgi_plasma.ppm \( -size 13x7 gradient:white-black \) -alpha off -compose CopyOpacity -composite \
    -compress RLE sgi:im-rle32.rgba
convert /tmp/qn_sgi_plasma.ppm -colorspace Gray -compress RLE sgi:im-grey.bw
convert /tmp/qn_sgi_plasma.ppm -depth 16 -compress RLE sgi:im-16.sgi
for f in im-rle24.sgi im-plain24.sgi im-rle32.rgba im-grey.bw im-16.sgi; do
    convert "sgi:$f" -depth 8 -type TrueColorAlpha "pam:${f%.*}.pam"
done
pnmtosgi -rle /tmp/qn_sgi_plasma.ppm > nb-rle24.rgb
pnmtosgi -verbatim /tmp/qn_sgi24.ppm > nb-plain24.sgi
ppmtopgm /tmp/qn_sgi_plasma.ppm | pnmtosgi > nb-grey.sgi
convert /tmp/qn_sgi_plasma.ppm -depth 16 ppm:- | pnmtosgi -rle > nb-rle48.sgi
for f in nb-rle24.rgb nb-plain24.sgi nb-grey.sgi nb-rle48.sgi; do
    sgitopnm "$f" | convert - -depth 8 -type TrueColorAlpha "pam:${f%.*}.pam"
done
rm -f /tmp/qn_sgi24.ppm /tmp/qn_sgi_plasma.ppm
