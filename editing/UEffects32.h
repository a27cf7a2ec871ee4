// Pixel effects on TBitmap32, in place: colour routines run pixel by pixel through ForEachPixel32,
// and whole-picture routines (noise removal, blurs, emboss, mosaic, free rotation, erase, crop,
// automatic contrast). AlphaToMask and MaskToAlpha park the alpha of a class-library bitmap while a
// 24-bit tone operation runs.
#pragma once

#include "platform/classlib/Graphics.h"
#include "platform/graphics32/GR32.h"

#include <cstdint>
#include <functional>

// One pixel and up to three numeric parameters (integers are passed exactly as reals; a TColor32
// parameter is its 32-bit value). A routine writes the pixel with alpha 255; ForEachPixel32 puts
// the pixel's own alpha back.
using TPixelRoutine32 = void (*)(TColor32& pixel, double p1, double p2, double p3);

void AdjustHSLPixel(TColor32& pixel, double dH, double dS, double dL);
void OffsetRGBPixel(TColor32& pixel, double dR, double dG, double dB);
void GammaPixel(TColor32& pixel, double gamma, double = 0, double = 0);
void NegativePixel(TColor32& pixel, double = 0, double = 0, double = 0);
void SwapRedBluePixel(TColor32& pixel, double = 0, double = 0, double = 0);
void GrayscalePixel(TColor32& pixel, double = 0, double = 0, double = 0);
void SepiaPixel(TColor32& pixel, double = 0, double = 0, double = 0);
void ColorNoisePixel(TColor32& pixel, double n, double = 0, double = 0);
void MonoNoisePixel(TColor32& pixel, double n, double = 0, double = 0);
void PosterizePixel(TColor32& pixel, double n, double = 0, double = 0);
void SolarizePixel(TColor32& pixel, double threshold, double = 0, double = 0);
void TintPixel(TColor32& pixel, double tint, double = 0, double = 0);

// Random(N): uniform in 0..N-1, 0 for N of 0 or less. One generator for the process; the seed is
// settable so that noise can be repeated.
int Random(int n);
void RandomSeed(uint32_t seed);

// Every pixel through the routine, rows top to bottom, each pixel's alpha kept. Routines that draw
// random numbers run on this thread in that order; the others may run on several threads.
void ForEachPixel32(TBitmap32& bitmap, double p1, double p2, TPixelRoutine32 routine, double p3);

// Negative, gamma 1.544, negative, gamma 1.544 on every channel; alpha kept.
void AutoContrast(TBitmap32& bitmap);
// Noise removal in HSV with a running average from pixel to pixel and with the row below.
void Despeckle32(TBitmap32& bitmap, uint8_t tolerance);
// Separable tent-kernel blur of the colour channels (radius 0..99, at most 99 taps either side).
void TentBlur32(TBitmap32& bitmap, double radius);
// "Emboss Classic": each channel against a different neighbour on the row below.
void Emboss32(TBitmap32& bitmap);
// Blocks of size x size take their top-left pixel's colour; every pixel keeps its own alpha.
void Mosaic32(TBitmap32& bitmap, int size);
// Each pixel becomes the mean of four samples at distance n, in place, alpha included.
void SplitBlur32(TBitmap32& bitmap, int n);
// Rotation about the centre, scaled so that it fits the picture's own size, on a background.
// An empty picture, one of a single row or column, or an angle that is not finite is left alone.
void RotateFree32(TBitmap32& bitmap, TColor32 background, double angle);
// Pixels inside the rectangle (clipped to the picture) become transparent white.
void EraseRect32(TBitmap32& bitmap, const TRect& rect);
// The bitmap becomes its part inside the rectangle, clipped to the picture; nothing changes when
// the two do not overlap.
void CropBitmap32(TBitmap32& bitmap, const TRect& rect);

// The picture's alpha into an 8-bit mask of its size; the picture is left at 24 bits.
void AlphaToMask(TBitmap& picture, TBitmap& mask);
// The mask back into the alpha byte; the picture is left at 32 bits.
void MaskToAlpha(TBitmap& picture, TBitmap& mask);

// Runs a 24-bit tone operation on a copy of the picture with its alpha parked in a mask, and puts
// the result and the alpha back (the editor's "parked" form of the tone operations).
void RunParked(TBitmap32& picture, const std::function<void(TBitmap& picture24)>& operation);
