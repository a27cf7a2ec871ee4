#!/usr/bin/env bash
# Makes the metadata fixtures: tiny images from ImageMagick, tags written by exiftool, and
# exiftool's own numeric reading of the tags that the tests compare (<name>.exiftool.txt).
set -euo pipefail
cd "$(dirname "$0")"
tags=(-Make -Model -Orientation -ExposureTime -FNumber -FocalLength -Flash -MeteringMode
      -ExifImageWidth -ExifImageHeight -ExposureProgram -ISO -UserComment -GPSLatitude
      -ObjectName -City -Comment)
canon=(-Make="Canon" -Model="Canon PowerShot S40" -ExposureTime=1/60 -FNumber=2.8 -EXIF:Flash#=25
       -FocalLength=10 -ExifImageWidth=2000 -ExifImageHeight=1500 -FocalPlaneXResolution=4000
       -FocalPlaneYResolution=4000 -FocalPlaneResolutionUnit=inches -Orientation#=1
       -ShutterSpeedValue=1/64 -MeteringMode#=5 -ExposureProgram#=2 -ISO=100
       -GPSLatitude=50.5125 -GPSLatitudeRef=N -GPSTimeStamp=10:20:30 -UserComment="hello world"
       -MaxApertureValue=2.8 -ExifVersion=0220)

convert -size 8x8 xc:red -quality 80 base.jpg
cp base.jpg motorola.jpg
exiftool -q -overwrite_original "${canon[@]}" -ExifByteOrder=MM motorola.jpg
cp base.jpg intel.jpg
exiftool -q -overwrite_original "${canon[@]}" -ExifByteOrder=II -Make="Zeiss Ikon" intel.jpg
cp base.jpg iptc.jpg
exiftool -q -overwrite_original -Comment="A comment" -IPTC:ObjectName=Harbour -IPTC:Keywords=boats \
  -IPTC:Keywords=sea -IPTC:City="Zürich" -IPTC:SupplementalCategories=one \
  -IPTC:SupplementalCategories=two iptc.jpg
# A camera-like photo: EXIF with a thumbnail, an ICC profile and IPTC, for the re-save tests.
convert -size 16x12 xc:green thumb.jpg
convert -size 64x48 gradient:red-blue -quality 85 camera.jpg
exiftool -q -overwrite_original -Make="Canon" -Model="Canon EOS 5D" -ExifImageWidth=64 -ExifImageHeight=48 \
  -FNumber=7.0 -ApertureValue=7.0 -MaxApertureValue=4.0 -ExposureTime=1/125 -ISO=200 "-ThumbnailImage<=thumb.jpg" \
  "-ICC_Profile<=/usr/share/color/icc/ghostscript/srgb.icc" -IPTC:ObjectName=Harbour -IPTC:City=Kiel camera.jpg
rm -f thumb.jpg
convert -size 4x4 xc:blue -compress none base.tif
cp base.tif tags.tif
exiftool -q -overwrite_original -Make="NIKON" -Model="NIKON D70" -ExposureTime=1/250 -FNumber=5.6 tags.tif
rm -f base.jpg base.tif
for f in motorola.jpg intel.jpg iptc.jpg tags.tif; do
  exiftool -s -n -f "${tags[@]}" "$f" | sed 's/ *: /: /' > "$f.exiftool.txt"
done
