// Tone operations of the editor on 24-bit class-library bitmaps: highlights, midtones and shadows
// shifts, automatic levels, brightness, contrast, saturation and the colour-temperature curves.
// Every operation writes each destination pixel from the source pixel at the same place (the two
// may be the same bitmap); pairs that are not both 24-bit of one size are left alone.
#pragma once

#include "platform/classlib/Graphics.h"

#include <array>
#include <cstdint>

class TRceBMPAdjust {
public:
    TRceBMPAdjust();

    // 0..255: Ln(i / 255) (entry 0 holds 0); 256..594: the shift weight of offset k = 1..339 at 255 + k.
    std::array<double, 595> Table{};

    void Highlights(const TBitmap& source, TBitmap& destination, int16_t amount) const;
    void Midtones(const TBitmap& source, TBitmap& destination, int16_t amount) const;
    void Shadows(const TBitmap& source, TBitmap& destination, int16_t amount) const;
    void AutoLevels(const TBitmap& source, TBitmap& destination) const;
    void Brightness(const TBitmap& source, TBitmap& destination, int16_t amount) const;
    void Contrast(const TBitmap& source, TBitmap& destination, int16_t amount) const;
    void Saturation(const TBitmap& source, TBitmap& destination, uint16_t amount) const;
    void Curves(const TBitmap& source, TBitmap& destination, double x) const;

    // The weight of a shift at offset k (0 outside 1..339).
    double Weight(int k) const { return k >= 1 && k <= 339 ? Table[size_t(255 + k)] : 0.0; }

private:
    void WeightedShift(const TBitmap& source, TBitmap& destination, int centre, int16_t amount) const;
};

// The one shared instance, made on first use and kept to the end of the program.
TRceBMPAdjust& BMPAdjust();
