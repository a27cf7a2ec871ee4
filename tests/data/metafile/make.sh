#!/bin/sh
# Makes the fixtures written by another program: LibreOffice converts the SVG drawings to EMF and
# WMF, then renders each metafile to PNG itself; the reference is that PNG trimmed to the drawing.
# Run once by hand (needs libreoffice-draw-nogui and ImageMagick); the results are committed.
set -e
cd "$(dirname "$0")"
work=$(mktemp -d)
for name in shapes mixed; do
    cp "$name.svg" "$work/"
    (cd "$work" && soffice --headless --convert-to emf "$name.svg" >/dev/null 2>&1 &&
        soffice --headless --convert-to wmf "$name.svg" >/dev/null 2>&1)
    for kind in emf wmf; do
        cp "$work/$name.$kind" "lo-$name.$kind"
        mkdir -p "$work/$kind" && cp "lo-$name.$kind" "$work/$kind/"
        (cd "$work/$kind" && soffice --headless --convert-to png "lo-$name.$kind" >/dev/null 2>&1)
        convert "$work/$kind/lo-$name.png" -background white -alpha remove -alpha off -trim +repage \
            "lo-$name-$kind.ref.png"
    done
done
rm -rf "$work"
