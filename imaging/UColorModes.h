// Pure conversions of single pixel values between RGB and the CMYK and HSV models, and gamma.
#pragma once

#include <cstdint>

// Packed RGB: blue bits 0-7, green 8-15, red 16-23. Packed CMYK: C 0-7, M 8-15, Y 16-23, K 24-31.
struct THSVColor {
    int32_t Hue;        // degrees 0..359 (360 accepted as input)
    int32_t Saturation; // 0..255
    int32_t Value;      // 0..255
};

uint32_t RGBToCMYK(uint32_t rgb);
// Writes blue, green, red to bgr[0..2].
void CMYKToRGB(uint32_t cmyk, uint8_t* bgr);
void MinMax(int r, int g, int b, int& max, int& min);
void RGBToHSV(THSVColor& hsv, uint32_t rgb);
// Writes blue, green, red to bgr[0..2]; a hue above 360 leaves them unchanged.
void HSVToRGB(const THSVColor& hsv, uint8_t* bgr);
int GammaCorrect(int value, double gamma);
