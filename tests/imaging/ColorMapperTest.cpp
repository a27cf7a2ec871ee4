/*
 * Checks colour counting, byte histograms and channel tables on tiny bitmaps whose results can be
 * counted by hand.
 */
#include "imaging/ColorMapper.h"

#include <gtest/gtest.h>

#include <cstring>

TEST(ColorMapper, CountsAndHistograms)
{
    TLinearBitmap one;
    one.New(5, 3, pf24bitCode);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            one.ScanLine(y)[3 * x] = 10;
            one.ScanLine(y)[3 * x + 1] = 20;
            one.ScanLine(y)[3 * x + 2] = 30;
        }
    EXPECT_EQ(CountBitmapColors(one), 1);
    one.ScanLine(2)[0] = 11;
    EXPECT_EQ(CountBitmapColors(one), 2);

    TByteHistogram h;
    BuildByteHistogram(h, one, 1);
    EXPECT_EQ(h[20], 15u);
    EXPECT_EQ(h[256], 15u);
    EXPECT_EQ(CountUsedEntries(h), 1);
    BuildByteHistogram(h, one, 3);
    EXPECT_EQ(h[256], 45u);
    // The four values are 10, 11, 20 and 30. Slot 256 holds the total, 15 pixels x 3 channels, and
    // is not counted as used.
    EXPECT_EQ(CountUsedEntries(h), 4);

    uint8_t lut[256];
    for (int i = 0; i < 256; ++i)
        lut[i] = uint8_t(255 - i);
    ApplyChannelLUT(lut, one, 2);
    EXPECT_EQ(one.ScanLine(0)[2], 225);
    EXPECT_EQ(one.ScanLine(0)[1], 20);

    TLinearBitmap indexed;
    indexed.New(4, 2, pf8bitCode);
    const uint8_t px[] = {0, 3, 3, 7, 7, 7, 0, 9};
    // One copy fills both rows because rows of four bytes have no padding.
    std::memcpy(indexed.Map, px, 8);
    EXPECT_EQ(CountBitmapColors(indexed), 4);
}
