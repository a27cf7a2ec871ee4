// The Windows icon (.ico) and cursor (.cur) file as a list of device-independent images, each
// with its colour bits, transparency mask and palette.
#pragma once

#include "imaging/LinarBitmap.h"

#include <memory>
#include <vector>

class TIconImage {
public:
    // BitCount 1, 4, 8 or 24; anything else raises Exception "Unsupported pixel format".
    TIconImage(int32_t width, int32_t height, int32_t bitCount);

    int32_t Width = 0, Height = 0;
    TPixelFormat PixelFormat = pfDevice;
    int32_t BitCount = 0;
    int32_t XorLineBytes = 0, AndLineBytes = 0;
    int32_t XorSize = 0, AndSize = 0;
    int32_t PaletteSize = 0;
    std::vector<uint8_t> AndMask;
    std::vector<uint8_t> XorBits;  // XorSize + 1 bytes
    std::vector<uint8_t> Palette;  // PaletteSize bytes: red, green, blue, flag
    uint16_t Word1 = 0, Word2 = 0;  // planes and bit count, or a cursor's hotspot

    const char* ClassName() const { return "TIconImage"; }
    // Set mask bit: a transparent pixel. Rows are in file order (bottom-up).
    bool Masked(int32_t x, int32_t fileRow) const
    {
        return (AndMask[size_t(fileRow) * AndLineBytes + (x >> 3)] >> (7 - (x & 7))) & 1;
    }
    // Colour of a pixel as $00BBGGRR, file row order.
    TColor PixelColor(int32_t x, int32_t fileRow) const;
    int PaletteCount() const { return PaletteSize / 4; }
    TColor PaletteColor(int index) const
    {
        const uint8_t* e = &Palette[size_t(index) * 4];
        return RGB(e[0], e[1], e[2]);
    }

    // To a class-library bitmap or a linear bitmap; TransparentColor -1 means the target's own
    // (for a linear bitmap: magenta).
    void ToBitmap(TBitmap& target, TColor transparentColor) const;
    void ToBitmap(TLinearBitmap& target, TColor transparentColor) const;
    // Paints every unmasked pixel at (x + column, y + row) of a 24-bit or 8-bit bitmap (an 8-bit
    // one takes the first palette entry of the pixel's colour).
    void DrawPixels(int32_t x, int32_t y, TBitmap& canvas) const;
};

class TIconList {
public:
    std::vector<std::unique_ptr<TIconImage>> Items;
    int FileType = 0;  // 0 unknown, 1 icon, 2 cursor

    int Count() const { return int(Items.size()); }
    TIconImage& operator[](int i) { return *Items[size_t(i)]; }
    void Clear() { Items.clear(); FileType = 0; }
    TIconImage& NewImage(int32_t width, int32_t height, int32_t bitCount);
    void LoadFromStream(TBaseStream& stream);
    void SaveToStream(TBaseStream& stream);
};
