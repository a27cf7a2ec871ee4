#!/bin/sh
# Tiny JPEG files: one without a comment, one with two comment segments (libjpeg-turbo tools).
set -e
cd "$(dirname "$0")"
convert -size 16x8 gradient:red-blue -depth 8 ppm:- | cjpeg -quality 90 > plain.jpg
wrjpgcom -comment "first" plain.jpg > one.tmp
wrjpgcom -comment "second" one.tmp > twocomments.jpg
rm -f one.tmp
