// Pictures with an alpha channel placed where there is none (PDF image streams, JPEG album files).
#pragma once

#include "platform/classlib/Graphics.h"

// A 32-bit bitmap becomes 24-bit, each pixel composited over the background by its alpha (straight);
// a picture whose alpha is 0 everywhere is taken as opaque, as BMP files mean it. Other formats
// are left as they are. True when the bitmap was 32-bit.
bool FlattenAlpha(TBitmap& bitmap, TColor background);
