// Pictures with transparent pixels placed where nothing shows through (PDF image streams, JPEG
// album files).
#pragma once

#include "platform/classlib/Graphics.h"

// The bitmap becomes 24-bit with its transparent pixels on the background: a 32-bit picture is
// composited by its (straight) alpha, one whose alpha is 0 everywhere taken as opaque, as BMP files
// mean it; a picture marked transparent (a PNG or GIF transparent colour) has the pixels of its
// transparent colour replaced. Any other picture is left as it is. True when pixels changed format.
bool FlattenTransparency(TBitmap& bitmap, TColor background);
// The picture for a black-and-white (fax) image: its transparent pixels on white paper first, then
// reduced to 1 bit per pixel, so that a transparent background is not the black its colour bytes
// hold.
void ReduceToBlackAndWhite(TBitmap& bitmap);
