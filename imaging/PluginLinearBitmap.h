// Conversions between TLinearBitmap and the plug-in record TImageContainer.
#pragma once

#include "imaging/ImageContainer.h"
#include "imaging/LinarBitmap.h"

// Fills bitmap from a container a plug-in loaded. The plug-in's fields are checked (size cap,
// null blocks, format) before anything is copied.
void ContainerToLinearBitmap(TLinearBitmap& bitmap, const TImageContainer& container);
// Points container into bitmap (nothing copied): Format 1 for 8-bit, 3 for 24-bit; other pixel
// formats raise ELinearBitmap "Unsupported pixel format". Options is left null.
void LinearBitmapToContainer(TLinearBitmap& bitmap, TImageContainer& container);
// Writes min(count, 3) planes of Width x Height bytes into byte k of every pixel of a 24-bit
// bitmap. Planes that are null or the bitmap's own map are copied first and the copy is read.
void InterleavePlanes(TLinearBitmap& bitmap, const uint8_t* planes, int count);
