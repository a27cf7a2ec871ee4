// The PNG row filters, shared by the PNG/MNG loader, the PNG object (TPNGObject) and the
// extended PNG reader.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdlib>

// The Paeth predictor: whichever of left (a), up (b) and up-left (c) is nearest to a + b - c.
// The bit depths PNG allows for a colour type.
inline bool PNGValidDepth(uint8_t colorType, uint8_t depth)
{
    switch (colorType) {
    case 0: return depth == 1 || depth == 2 || depth == 4 || depth == 8 || depth == 16;
    case 3: return depth == 1 || depth == 2 || depth == 4 || depth == 8;
    case 2:
    case 4:
    case 6: return depth == 8 || depth == 16;
    default: return false;
    }
}

inline uint8_t PNGPaeth(int a, int b, int c)
{
    const int p = a + b - c;
    const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
    if (pa <= pb && pa <= pc)
        return uint8_t(a);
    return uint8_t(pb <= pc ? b : c);
}

// Undoes filter type on n bytes of row, given the unfiltered previous row (zeros above the first)
// and bpp bytes per whole pixel. False for an unknown type, with the row left as it was; each
// caller decides whether that is an error.
inline bool UnfilterPNGRow(uint8_t type, uint8_t* row, const uint8_t* prev, size_t n, size_t bpp)
{
    switch (type) {
    case 0:
        return true;
    case 1:
        for (size_t i = bpp; i < n; ++i)
            row[i] = uint8_t(row[i] + row[i - bpp]);
        return true;
    case 2:
        for (size_t i = 0; i < n; ++i)
            row[i] = uint8_t(row[i] + prev[i]);
        return true;
    case 3:
        for (size_t i = 0; i < n; ++i)
            row[i] = uint8_t(row[i] + (((i >= bpp ? row[i - bpp] : 0) + prev[i]) >> 1));
        return true;
    case 4:
        for (size_t i = 0; i < n; ++i)
            row[i] = uint8_t(row[i] + (i >= bpp ? PNGPaeth(row[i - bpp], prev[i], prev[i - bpp]) : prev[i]));
        return true;
    default:
        return false;
    }
}
