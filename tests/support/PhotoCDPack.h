// Kodak Photo-CD image packs for the tests: "PCD_IPI" at sector 1, the rotation at byte 3586 and
// the Base image (768 x 512) at sector 96, stored as pairs of luma rows followed by one row of each
// half-size chroma plane.
#pragma once

#include <array>
#include <cstdint>
#include <cstring>
#include <functional>
#include <vector>

namespace testfiles {

// sample(x, y) gives luma, C1 and C2 of pixel (x, y); chroma is taken at even pixels.
inline std::vector<uint8_t> PhotoCDPack(uint8_t rotation,
                                        const std::function<std::array<uint8_t, 3>(int x, int y)>& sample)
{
    constexpr int kW = 768, kH = 512;
    std::vector<uint8_t> b(96 * 2048, 0);
    std::memcpy(&b[2048], "PCD_IPI", 7);
    b[3586] = rotation;
    b[11] = 1;  // image count
    for (int pair = 0; pair < kH / 2; ++pair) {
        for (int r = 0; r < 2; ++r)
            for (int x = 0; x < kW; ++x)
                b.push_back(sample(x, 2 * pair + r)[0]);
        for (size_t c = 1; c < 3; ++c)
            for (int x = 0; x < kW / 2; ++x)
                b.push_back(sample(2 * x, 2 * pair)[c]);
    }
    return b;
}

// A pack of one colour, not rotated.
inline std::vector<uint8_t> PhotoCDPack(uint8_t luma, uint8_t c1, uint8_t c2)
{
    return PhotoCDPack(0, [=](int, int) { return std::array<uint8_t, 3>{luma, c1, c2}; });
}

}  // namespace testfiles
