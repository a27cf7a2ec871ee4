#include "formats_ext/graphics/GraphicColor.h"
#include "support/ExceptionText.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

using testsupport::messageOf;

namespace {

using Bytes = std::vector<uint8_t>;

struct Side {
    uint8_t scheme, bits, samples;
};

TColorManager manager(Side source, Side target)
{
    TColorManager m;
    m.SetSourceColorScheme(source.scheme);
    m.SetSourceSampleBits(source.bits);
    m.SetSourceSampleCount(source.samples);
    m.SetTargetColorScheme(target.scheme);
    m.SetTargetSampleBits(target.bits);
    m.SetTargetSampleCount(target.samples);
    return m;
}

const std::string kNoMethod = "Color conversion failed. Could not find a proper method.";
const std::string kMixed = "Conversion between indexed and non-indexed pixel formats is not supported.";
const std::string kSamples = "Sample count per pixel does not correspond to the given color scheme.";

}  // namespace

// Which descriptions find a converter; the ones that do not fail on the first row with the text.
TEST(ColorManager, ConverterSelection)
{
    struct Case {
        Side source, target;
        std::string error;  // empty: converts
    } cases[] = {
        {{csIndexed, 4, 1}, {csIndexed, 8, 1}, ""},
        {{csIndexed, 16, 1}, {csIndexed, 8, 1}, ""},
        {{csIndexed, 8, 1}, {csIndexed, 16, 1}, ""},
        {{csG, 16, 1}, {csG, 8, 1}, ""},
        {{csG, 16, 1}, {csG, 4, 1}, kNoMethod},
        {{csGA, 8, 2}, {csG, 8, 1}, ""},
        {{csG, 8, 1}, {csGA, 8, 2}, kMixed},
        {{csIndexed, 8, 1}, {csBGR, 8, 3}, kMixed},
        {{csRGB, 8, 3}, {csG, 8, 1}, kMixed},
        {{csRGB, 8, 3}, {csBGR, 8, 3}, ""},
        {{csBGRA, 8, 4}, {csRGBA, 8, 4}, ""},
        {{csRGB, 8, 3}, {csCMYK, 8, 4}, kNoMethod},
        {{csCMY, 8, 3}, {csBGR, 8, 3}, kNoMethod},
        {{csCMYK, 8, 4}, {csBGR, 8, 3}, ""},
        {{csCIELab, 8, 3}, {csBGR, 8, 3}, ""},
        {{csYCbCr, 8, 3}, {csBGR, 8, 3}, ""},
        {{csPhotoYCC, 8, 3}, {csRGB, 8, 3}, ""},
        // A description with fewer samples than its scheme reads would read past the row.
        {{csRGB, 8, 1}, {csBGR, 8, 3}, kSamples},
        {{csCMYK, 8, 3}, {csBGR, 8, 3}, kSamples},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.source.scheme) << "/" << int(c.source.bits) << " -> "
                                        << int(c.target.scheme) << "/" << int(c.target.bits));
        TColorManager m = manager(c.source, c.target);
        Bytes source(64, 0x55), target(64, 0);
        const std::string got = messageOf([&] { m.ConvertLine(source.data(), target.data(), 4); });
        EXPECT_EQ(got, c.error.empty() ? "(no exception)" : c.error);
    }
}

TEST(ColorManager, SetterChecksAndTexts)
{
    TColorManager m;
    EXPECT_EQ(messageOf([&] { m.SetSourceSampleBits(0); }),
              "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.");
    EXPECT_EQ(messageOf([&] { m.SetTargetSampleBits(17); }),
              "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16.");
    EXPECT_EQ(messageOf([&] { m.SetTargetSampleBits(12); }), "(no exception)");
    EXPECT_EQ(messageOf([&] { m.SetSourceSampleCount(5); }), kSamples);
    EXPECT_EQ(messageOf([&] { m.SetYCbCr({}, 3, 1); }), "Subsampling value is invalid. Allowed are 1, 2 and 4.");
    EXPECT_EQ(messageOf([&] { m.SetYCbCr({}, 1, 2); }),
              "Vertical subsampling value must be <= horizontal subsampling value.");
    EXPECT_EQ(messageOf([&] { m.SetYCbCr({}, 2, 1); }), "(no exception)");
    EXPECT_EQ(m.HorizontalSubsampling(), 2);
}

TEST(ColorManager, PackedSamplesRescaleAndCopy)
{
    // 2-bit grey 0, 1, 2, 3 as 4-bit levels.
    TColorManager m = manager({csG, 2, 1}, {csG, 4, 1});
    Bytes in{0b00011011}, out(2, 0);
    m.ConvertLine(in.data(), out.data(), 4);
    EXPECT_EQ(out, (Bytes{0x05, 0xAF}));

    // Equal depths with every pixel copy the packed row byte for byte, odd tail included.
    TColorManager copy = manager({csIndexed, 1, 1}, {csIndexed, 1, 1});
    Bytes bits{0xA5, 0xC0}, row(2, 0);
    copy.ConvertLine(bits.data(), row.data(), 10);
    EXPECT_EQ(row, bits);
}

TEST(ColorManager, BigEndianSixteenBitRGB)
{
    TColorManager m = manager({csRGB, 16, 3}, {csBGR, 8, 3});
    m.SourceOptions = coNeedByteSwap;
    const Bytes in{0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00};
    Bytes out(6, 0);
    m.ConvertLine(in.data(), out.data(), 2);
    // MulDivWord(v, 255, 65535) of each big-endian sample, blue first.
    EXPECT_EQ(out, (Bytes{0x9A, 0x56, 0x12, 0x7F, 0x00, 0xFF}));
}

TEST(ColorManager, MaskWritesSelectedPixelsOnly)
{
    TColorManager m = manager({csRGB, 8, 3}, {csBGR, 8, 3});
    Bytes in;
    for (uint8_t p = 1; p <= 4; ++p)
        in.insert(in.end(), {p, uint8_t(p + 10), uint8_t(p + 20)});
    Bytes out(3 * 16, 0xEE);
    m.ConvertLine(in.data(), out.data(), 16, 136);  // pixels 0 and 4 of every 8
    for (int x = 0; x < 16; ++x) {
        SCOPED_TRACE(x);
        const uint8_t* px = &out[size_t(x) * 3];
        if (x % 4 == 0) {
            const uint8_t p = uint8_t(x / 4 + 1);  // the source advances one pixel per written pixel
            EXPECT_EQ(px[0], p + 20);
            EXPECT_EQ(px[2], p);
        } else {
            EXPECT_EQ(px[0], 0xEE);
        }
    }
}

TEST(ColorManager, AlphaTravelsOnlyWhenBothSidesHaveIt)
{
    const Bytes in{10, 20, 30, 40};
    Bytes out(4, 0xEE);
    TColorManager both = manager({csRGBA, 8, 4}, {csBGRA, 8, 4});
    both.ConvertLine(in.data(), out.data(), 1);
    EXPECT_EQ(out, (Bytes{30, 20, 10, 40}));

    out.assign(4, 0xEE);
    TColorManager targetOnly = manager({csRGB, 8, 3}, {csBGRA, 8, 4});
    targetOnly.ConvertLine(in.data(), out.data(), 1);
    EXPECT_EQ(out, (Bytes{30, 20, 10, 0xEE}));
    EXPECT_EQ(targetOnly.PixelFormatFor(csTarget), pf32bit);
}

TEST(ColorManager, PlanesAndColourModels)
{
    // Samples beyond the scheme's (an extra sample that is no alpha) are stepped over.
    TColorManager extra = manager({csRGB, 8, 4}, {csBGR, 8, 3});
    const Bytes withExtra{1, 2, 3, 99, 4, 5, 6, 99};
    Bytes two(6, 0);
    extra.ConvertLine(withExtra.data(), two.data(), 2);
    EXPECT_EQ(two, (Bytes{3, 2, 1, 6, 5, 4}));

    // Three planes of one pixel each.
    TColorManager planar = manager({csRGB, 8, 3}, {csBGR, 8, 3});
    const uint8_t r = 200, g = 100, b = 50;
    Bytes out(3, 0);
    planar.ConvertLine({&r, &g, &b}, out.data(), 1);
    EXPECT_EQ(out, (Bytes{50, 100, 200}));

    // CMYK: 255 - X - K + X K / 255 per channel.
    TColorManager cmyk = manager({csCMYK, 8, 4}, {csBGR, 8, 3});
    const Bytes ink{255, 0, 128, 0};
    cmyk.ConvertLine(ink.data(), out.data(), 1);
    EXPECT_EQ(out, (Bytes{127, 255, 0}));

    // YCbCr neutral grey stays grey.
    TColorManager ycc = manager({csYCbCr, 8, 3}, {csBGR, 8, 3});
    const Bytes grey{90, 128, 128};
    ycc.ConvertLine(grey.data(), out.data(), 1);
    EXPECT_EQ(out, (Bytes{90, 90, 90}));

    // L*a*b* white (L 100 stored as 255 with the byte range option) is white.
    TColorManager lab = manager({csCIELab, 8, 3}, {csRGB, 8, 3});
    lab.SourceOptions = coLabByteRange | coLabChromaOffset;
    const Bytes white{255, 128, 128};
    lab.ConvertLine(white.data(), out.data(), 1);
    for (uint8_t v : out)
        EXPECT_GE(v, 250);
}

TEST(ColorManager, ZeroCoefficientsFallBackToDefaults)
{
    TColorManager m = manager({csYCbCr, 8, 3}, {csBGR, 8, 3});
    m.SetYCbCr({0.0f, 0.0f, 0.0f}, 1, 1);
    const Bytes in{100, 200, 60};
    Bytes out(3, 0), expected(3, 0);
    m.ConvertLine(in.data(), out.data(), 1);
    TColorManager reference = manager({csYCbCr, 8, 3}, {csBGR, 8, 3});
    reference.ConvertLine(in.data(), expected.data(), 1);
    EXPECT_EQ(out, expected);
}

TEST(ColorManager, PixelFormatFollowsWhatTheConverterWrites)
{
    struct Case {
        Side target;
        TPixelFormat format;
    } cases[] = {
        {{csIndexed, 1, 1}, pf1bit}, {{csG, 4, 1}, pf4bit},     {{csG, 8, 1}, pf8bit},
        {{csG, 16, 1}, pfCustom},    {{csBGR, 8, 3}, pf24bit},  {{csBGR, 8, 4}, pf24bit},
        {{csBGRA, 8, 3}, pf32bit},   {{csBGR, 16, 3}, pfCustom}, {{csBGR, 5, 3}, pf15bit},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.target.scheme) << "/" << int(c.target.bits) << "/"
                                        << int(c.target.samples));
        EXPECT_EQ(manager({csRGB, 8, 3}, c.target).PixelFormatFor(csTarget), c.format);
    }
}

TEST(ColorManager, Palettes)
{
    TColorManager m = manager({csG, 1, 1}, {csG, 1, 1});
    const auto reversed = m.MakeGreyPalette(true);
    ASSERT_EQ(reversed.size(), 2u);
    EXPECT_EQ(reversed[0].rgbRed, 255);
    EXPECT_EQ(reversed[1].rgbRed, 0);

    // A 2-bit colour map respread to 16 entries matches samples widened to 4 bits.
    TColorManager wide = manager({csIndexed, 2, 1}, {csIndexed, 4, 1});
    const Bytes map{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const auto spread = wide.MakeColorMapPalette({map.data()}, map.size(), 0, 4, false);
    ASSERT_EQ(spread.size(), 16u);
    EXPECT_EQ(spread[0].rgbRed, 1);
    EXPECT_EQ(spread[5].rgbRed, 4);
    EXPECT_EQ(spread[10].rgbBlue, 9);
    EXPECT_EQ(spread[15].rgbRed, 10);

    // A count beyond the data read, or beyond 256, is cut.
    TColorManager eight = manager({csIndexed, 8, 1}, {csIndexed, 8, 1});
    EXPECT_EQ(eight.MakeColorMapPalette({map.data()}, map.size(), 0, 1000, true).size(), 4u);
    const auto bgr = eight.MakeColorMapPalette({map.data()}, map.size(), 0, 1, true);
    EXPECT_EQ(bgr[0].rgbRed, 3);
    EXPECT_EQ(bgr[0].rgbBlue, 1);
    Bytes big(3 * 300, 7);
    EXPECT_EQ(eight.MakeColorMapPalette({big.data()}, big.size(), 0, 300, false).size(), 256u);

    // Gamma lifts the middle of a low-depth grey palette instead of blackening it.
    TColorManager gamma = manager({csG, 2, 1}, {csG, 2, 1});
    gamma.InitGamma(1.0f, 2.2f);
    gamma.TargetOptions = coApplyGamma;
    const auto levels = gamma.MakeGreyPalette(false);
    EXPECT_EQ(levels[1].rgbGreen, 155);  // (85 / 255)^(1 / 2.2) x 255
    EXPECT_EQ(levels[3].rgbGreen, 255);
}

// Grey levels to colour pixels: grey in blue, green and red (through the gamma table when asked),
// alpha copied untouched; 16-bit samples narrowed. Grey without alpha gives three samples.
TEST(ColorManager, GreyAndGreyWithAlphaToColour)
{
    TColorManager m = manager({csGA, 8, 2}, {csBGRA, 8, 4});
    const Bytes in{10, 200, 20, 0};
    Bytes out(8, 0xEE);
    m.ConvertLine(in.data(), out.data(), 2);
    EXPECT_EQ(out, (Bytes{10, 10, 10, 200, 20, 20, 20, 0}));
    EXPECT_EQ(m.PixelFormatFor(csTarget), pf32bit);

    TColorManager gamma = manager({csGA, 8, 2}, {csBGRA, 8, 4});
    gamma.InitGamma(1.0f, 2.2f);
    gamma.TargetOptions = coApplyGamma;
    const Bytes mid{128, 128};
    gamma.ConvertLine(mid.data(), out.data(), 1);
    const uint8_t g = gamma.GammaTable()[128];
    EXPECT_GT(g, 128);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{g, g, g, 128}));

    TColorManager wide = manager({csGA, 16, 2}, {csRGBA, 8, 4});
    wide.SourceOptions = coNeedByteSwap;
    const Bytes big{0xFF, 0xFF, 0x00, 0x00, 0x80, 0x00, 0xFF, 0xFF};
    wide.ConvertLine(big.data(), out.data(), 2);
    EXPECT_EQ(out, (Bytes{255, 255, 255, 0, 127, 127, 127, 255}));

    TColorManager plain = manager({csG, 8, 1}, {csBGR, 8, 3});
    Bytes three(6, 0);
    const Bytes levels{7, 9};
    plain.ConvertLine(levels.data(), three.data(), 2);
    EXPECT_EQ(three, (Bytes{7, 7, 7, 9, 9, 9}));
}

// Indices to colour pixels through a colour table with alpha; the mask skips target pixels only.
TEST(ColorManager, IndicesThroughAColourTable)
{
    TColorManager m = manager({csIndexed, 2, 1}, {csBGRA, 8, 4});
    m.SetColorTable({{1, 2, 3, 0}, {4, 5, 6, 100}});
    const Bytes in{0b00011011};  // indices 0, 1, 2, 3
    Bytes out(16, 0xEE);
    m.ConvertLine(in.data(), out.data(), 4);
    // Indices beyond the table are opaque black.
    EXPECT_EQ(out, (Bytes{1, 2, 3, 0, 4, 5, 6, 100, 0, 0, 0, 255, 0, 0, 0, 255}));

    // Red first; pixels 0 and 4 of every 8 written (mask 136), from consecutive indices.
    TColorManager rgb = manager({csIndexed, 8, 1}, {csRGB, 8, 3});
    rgb.SetColorTable({{1, 2, 3, 0}, {4, 5, 6, 0}});
    const Bytes two{1, 0};
    Bytes row(15, 0xEE);
    rgb.ConvertLine(two.data(), row.data(), 5, 136);
    EXPECT_EQ(row, (Bytes{6, 5, 4, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 0xEE, 3, 2, 1}));

    // Gamma reaches the colours, never alpha.
    TColorManager gamma = manager({csIndexed, 8, 1}, {csBGRA, 8, 4});
    gamma.InitGamma(1.0f, 2.2f);
    gamma.TargetOptions = coApplyGamma;
    gamma.SetColorTable({{128, 0, 255, 128}});
    const Bytes zero{0};
    gamma.ConvertLine(zero.data(), out.data(), 1);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 4), (Bytes{gamma.GammaTable()[128], 0, 255, 128}));

    // Without a table indexed sources stay indexed.
    TColorManager none = manager({csIndexed, 8, 1}, {csBGRA, 8, 4});
    EXPECT_EQ(messageOf([&] { none.ConvertLine(zero.data(), out.data(), 1); }), kMixed);
}

// Grey with an extra sample (TIFF's alpha) steps over it; RGB of fewer than 8 bits a sample is
// widened as grey levels are.
TEST(ColorManager, ExtraGreySamplesAndPackedRGB)
{
    TColorManager grey = manager({csG, 8, 2}, {csG, 8, 2});
    const Bytes in{10, 255, 20, 0, 30, 128};
    Bytes out(3, 0);
    grey.ConvertLine(in.data(), out.data(), 3);
    EXPECT_EQ(out, (Bytes{10, 20, 30}));

    TColorManager four = manager({csG, 4, 2}, {csG, 4, 2});
    const Bytes nibbles4{0x3F, 0x70, 0xB8};  // grey 3, 7, B; alpha F, 0, 8
    Bytes packed(2, 0);
    four.ConvertLine(nibbles4.data(), packed.data(), 3);
    EXPECT_EQ(packed, (Bytes{0x37, 0xB0}));

    TColorManager wide = manager({csG, 16, 2}, {csG, 8, 2});
    wide.SourceOptions = coNeedByteSwap;
    const Bytes big{0xFF, 0xFF, 0, 0, 0x80, 0x00, 0xFF, 0xFF};
    wide.ConvertLine(big.data(), out.data(), 2);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 2), (Bytes{255, 127}));

    TColorManager rgb4 = manager({csRGB, 4, 3}, {csBGR, 8, 3});
    const Bytes nibbles{0xF0, 0x84, 0x2F};  // F 0 8, 4 2 F
    Bytes pixels(6, 0);
    rgb4.ConvertLine(nibbles.data(), pixels.data(), 2);
    EXPECT_EQ(pixels, (Bytes{0x88, 0x00, 0xFF, 0xFF, 0x22, 0x44}));
    EXPECT_EQ(rgb4.PixelFormatFor(csTarget), pf24bit);

    TColorManager rgba2 = manager({csRGBA, 2, 4}, {csBGRA, 8, 4});
    const Bytes crumbs{0b11000110};  // 3 0 1 2
    Bytes quad(4, 0);
    rgba2.ConvertLine(crumbs.data(), quad.data(), 1);
    EXPECT_EQ(quad, (Bytes{85, 0, 255, 170}));
}

// PhotoYCC with Photo-CD's gains: Y' = 1.3584 Y, C1' = 2.2179 (C1 - 156), C2' = 1.8215 (C2 - 137);
// red Y' + C2', green Y' - 0.194 C1' - 0.509 C2', blue Y' + C1'. A white of Y = 188 is white.
TEST(ColorManager, PhotoYCCHasPhotoCDGains)
{
    struct Case {
        uint8_t y, c1, c2;
    } cases[] = {{188, 156, 137}, {0, 156, 137}, {100, 120, 180}, {60, 200, 90}, {255, 0, 255}, {128, 156, 137}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.y) << "," << int(c.c1) << "," << int(c.c2));
        TColorManager m = manager({csPhotoYCC, 8, 3}, {csRGB, 8, 3});
        m.SetYCbCr({0.2125f, 0.7154f, 0.0721f}, 2, 2);
        const Bytes in{c.y, c.c1, c.c2};
        Bytes out(3, 0);
        m.ConvertLine(in.data(), out.data(), 1);
        const double y = 1.3584 * c.y, c1 = 2.2179 * (c.c1 - 156), c2 = 1.8215 * (c.c2 - 137);
        const double expected[3] = {y + c2, y - 0.194 * c1 - 0.509 * c2, y + c1};
        for (int i = 0; i < 3; ++i)
            EXPECT_NEAR(out[size_t(i)], std::clamp(std::round(expected[i]), 0.0, 255.0), 0.5) << i;
    }
    TColorManager white = manager({csPhotoYCC, 8, 3}, {csBGR, 8, 3});
    const Bytes in{188, 156, 137};
    Bytes out(3, 0);
    white.ConvertLine(in.data(), out.data(), 1);
    EXPECT_EQ(out, (Bytes{255, 255, 255}));
}
