/*
 * Checks the conversions between RGB, CMYK and HSV and the gamma function at their edges: black
 * and white, clamping, the wrap of the hue and input out of range.
 */
#include "imaging/UColorModes.h"

#include <gtest/gtest.h>

TEST(ColorModes, CmykPairs)
{
    EXPECT_EQ(RGBToCMYK(0x000000), 0xFF000000u);
    EXPECT_EQ(RGBToCMYK(0xFFFFFF), 0u);
    // C is in the lowest byte and K in the highest: 255 - 0xFF = 0, 255 - 0x80 = 127, 255 - 0 =
    // 255.
    EXPECT_EQ(RGBToCMYK(0xFF8000), uint32_t(0 | (127 << 8) | (255 << 16)));
    uint8_t bgr[3];
    // Red would be 255 - 200 - 100 = -45 and is clamped to 0; the others are 255 - 100 = 155.
    CMYKToRGB(200 | (100u << 24), bgr);
    EXPECT_EQ(bgr[2], 0);
    EXPECT_EQ(bgr[1], 155);
    EXPECT_EQ(bgr[0], 155);
}

TEST(ColorModes, HsvCases)
{
    THSVColor hsv;
    // This hue lies just below 360 and must come out as 0.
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
    // A hue above 360 leaves the output bytes untouched.
    HSVToRGB({400, 10, 10}, keep);
    EXPECT_EQ(keep[2], 3);
}

// V 200, S 153: t = 30600, p = 200 - 120 = 80; with f = 30, q = r = 200 - 30600 * 30 / 15300 = 140;
// with f = 20, q = 200 - 40 = 160. The output is blue, green, red.
TEST(ColorModes, HsvSectorsWorkedByHand)
{
    const struct {
        int hue;
        int r, g, b;
    } cases[] = {
        {90, 140, 200, 80},   // sector 1: (q, V, p)
        {150, 80, 200, 140},  // sector 2: (p, V, r)
        {200, 80, 160, 200},  // sector 3: (p, q, V), f = 20
        {330, 200, 80, 140},  // sector 5: (V, p, q)
    };
    for (const auto& c : cases) {
        uint8_t bgr[3];
        HSVToRGB({c.hue, 153, 200}, bgr);
        EXPECT_EQ(std::vector<int>(bgr, bgr + 3), (std::vector<int>{c.b, c.g, c.r})) << c.hue;
    }
}

TEST(ColorModes, Gamma)
{
    for (double g : {0.5, 1.0, 2.2}) {
        EXPECT_EQ(GammaCorrect(0, g), 0);
        EXPECT_EQ(GammaCorrect(255, g), 255);
        EXPECT_EQ(GammaCorrect(300, g), 255);
    }
    EXPECT_EQ(GammaCorrect(128, 1.0), 128);
    // 255 x (128 / 255) squared is 64.25.
    EXPECT_EQ(GammaCorrect(128, 2.0), 64);
}
