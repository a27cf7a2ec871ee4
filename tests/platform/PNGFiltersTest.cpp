#include "platform/classlib/PNGFilters.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

// Every filter type at every pixel size PNG has, on rows that end inside a pixel or are shorter
// than one, against the filters written out byte by byte.
TEST(PNGFilters, UnfilterMatchesTheByteByByteDefinition)
{
    std::mt19937 rng(3);
    for (size_t bpp : {1, 2, 3, 4, 6, 8})
        for (uint8_t type = 0; type <= 5; ++type)
            for (size_t n : {size_t(1), bpp - 1, bpp, 3 * bpp + 1, size_t(97)}) {
                if (n == 0)
                    continue;
                std::vector<uint8_t> prev(n), row(n);
                for (size_t i = 0; i < n; ++i) {
                    prev[i] = uint8_t(rng());
                    row[i] = uint8_t(rng());
                }
                std::vector<uint8_t> want = row;
                for (size_t i = 0; i < n; ++i) {
                    const int a = i >= bpp ? want[i - bpp] : 0, b = prev[i], c = i >= bpp ? prev[i - bpp] : 0;
                    const int pred = type == 1 ? a : type == 2 ? b : type == 3 ? (a + b) / 2 : type == 4 ? PNGPaeth(a, b, c) : 0;
                    want[i] = uint8_t(want[i] + pred);
                }
                EXPECT_EQ(UnfilterPNGRow(type, row.data(), prev.data(), n, bpp), type <= 4);
                EXPECT_EQ(row, want) << "bpp " << bpp << " type " << int(type) << " n " << n;
            }
}
