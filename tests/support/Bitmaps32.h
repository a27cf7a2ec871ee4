// 32-bit pictures the editing tests start from, and their pixels for comparisons.
#pragma once

#include "platform/graphics32/GR32.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace testsupport {

inline std::vector<TColor32> Pixels(const TBitmap32& b)
{
    return std::vector<TColor32>(b.Bits(), b.Bits() + size_t(b.Width()) * size_t(b.Height()));
}

// Every pixel different, alpha varying too.
inline TBitmap32 Pattern(int w, int h)
{
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Color32(uint8_t(x * 37 + y * 11), uint8_t(x * 5 + y * 53), uint8_t(x * 91 ^ y * 7), uint8_t(x * 13 + y * 29 + 1)));
    return b;
}

// Red across, green down, blue mixed; the columns left of edge translucent with edgeAlpha.
inline TBitmap32 GradientPhoto(int w, int h, int edge, uint8_t edgeAlpha)
{
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Color32(uint8_t(x * 255 / w), uint8_t(y * 255 / h), uint8_t((x * 7 + y * 3) & 0xFF), uint8_t(x < edge ? edgeAlpha : 255)));
    return b;
}

}  // namespace testsupport
