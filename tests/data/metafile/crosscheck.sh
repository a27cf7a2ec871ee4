#!/bin/sh
# Cross-checks the metafiles the loader writes against other readers: LibreOffice renders the EMF,
# ImageMagick (libwmf) the placeable WMF; both must give back the wrapped picture.
# Usage: crosscheck.sh path/to/mfrender   (needs libreoffice-draw-nogui and ImageMagick)
set -e
mfrender=$1
work=$(mktemp -d)
cd "$work"
convert -size 60x40 gradient:red-blue -depth 8 in.png
"$mfrender" --wrap in.png out.emf
"$mfrender" --wrap in.png out.wmf
soffice --headless --convert-to png out.emf >/dev/null 2>&1
convert out.png -background white -alpha remove -alpha off -trim +repage lo-emf.png
convert -density 96 out.wmf -depth 8 im-wmf.png
echo "EMF through LibreOffice, differing pixels: $(compare -metric AE -fuzz 6% in.png lo-emf.png null: 2>&1)"
echo "WMF through ImageMagick, differing pixels: $(compare -metric AE -fuzz 6% in.png im-wmf.png null: 2>&1)"
rm -rf "$work"
