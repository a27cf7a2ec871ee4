// Test pictures the benchmark programs share.
#pragma once

#include "platform/graphics32/GR32.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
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

// One row of gradients with flat squares of side block, 3 bytes a pixel, blue first (red first
// with rgb): run-length and PackBits coders meet both runs and literals, as in renders and scans.
inline void FlatGradientRow(uint8_t* p, int y, int width, int height, int block, bool rgb = false)
{
    const int b = rgb ? 2 : 0, r = rgb ? 0 : 2;
    for (int x = 0; x < width; ++x, p += 3) {
        const bool flat = (x / block + y / block) % 2 == 0;
        p[b] = flat ? 200 : uint8_t(x * 255 / width);
        p[1] = flat ? 180 : uint8_t(y * 255 / height);
        p[r] = flat ? 40 : uint8_t(128 + 100 * std::sin(x * 0.01 + y * 0.02));
    }
}

} // namespace bench
