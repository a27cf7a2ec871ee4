#include "imaging/UColorModes.h"

#include <gtest/gtest.h>

TEST(ColorModes, CmykPairs)
{
    EXPECT_EQ(RGBToCMYK(0x000000), 0xFF000000u);
    EXPECT_EQ(RGBToCMYK(0xFFFFFF), 0u);
    EXPECT_EQ(RGBToCMYK(0xFF8000), uint32_t(0 | (127 << 8) | (255 << 16)));
    uint8_t bgr[3];
    CMYKToRGB(200 | (100u << 24), bgr);
    EXPECT_EQ(bgr[2], 0);
    EXPECT_EQ(bgr[1], 155);
    EXPECT_EQ(bgr[0], 155);
}

TEST(ColorModes, HsvCases)
{
    THSVColor hsv;
    RGBToHSV(hsv, 0xFF0001);
    EXPECT_EQ(hsv.Hue, 0);
    EXPECT_EQ(hsv.Saturation, 255);
    EXPECT_EQ(hsv.Value, 255);
    RGBToHSV(hsv, 0x00FF00);
    EXPECT_EQ(hsv.Hue, 120);
    uint8_t a[3], b[3];
    HSVToRGB({360, 200, 180}, a);
    HSVToRGB({0, 200, 180}, b);
    EXPECT_EQ(std::vector<int>(a, a + 3), std::vector<int>(b, b + 3));
    HSVToRGB({240, 255, 255}, a);
    EXPECT_EQ(a[0], 255);
    EXPECT_EQ(a[1], 0);
    EXPECT_EQ(a[2], 0);
    uint8_t keep[3] = {1, 2, 3};
    HSVToRGB({400, 10, 10}, keep);
    EXPECT_EQ(keep[2], 3);
}

TEST(ColorModes, Gamma)
{
    for (double g : {0.5, 1.0, 2.2}) {
        EXPECT_EQ(GammaCorrect(0, g), 0);
        EXPECT_EQ(GammaCorrect(255, g), 255);
        EXPECT_EQ(GammaCorrect(300, g), 255);
    }
    EXPECT_EQ(GammaCorrect(128, 1.0), 128);
    EXPECT_EQ(GammaCorrect(128, 2.0), 64);
}
