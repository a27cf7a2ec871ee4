// Test pictures the benchmark programs share.
#pragma once

#include "platform/graphics32/GR32.h"

#include <algorithm>
#include <cmath>
#include <random>

namespace bench {

// Smooth shading with fine detail and noise, opaque, like a photograph.
inline TBitmap32 PhotoLike(int width, int height)
{
    TBitmap32 b(width, height);
    std::mt19937 rng(42);
    for (int y = 0; y < height; ++y) {
        TColor32* row = b.ScanLine(y);
        for (int x = 0; x < width; ++x) {
            const unsigned n = rng() & 31;
            const double ripple = 40 * std::sin(x * 0.05) * std::cos(y * 0.03);
            row[x] = Color32(uint8_t(std::clamp(x * 200.0 / width + ripple + n, 0.0, 255.0)),
                             uint8_t(std::clamp(y * 200.0 / height - ripple + n, 0.0, 255.0)),
                             uint8_t(((x / 7) ^ (y / 5)) & 0xFF), 255);
        }
    }
    return b;
}

} // namespace bench
