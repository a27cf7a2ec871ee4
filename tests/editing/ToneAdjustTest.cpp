/*
 * Checks a 256-level histogram (counting, percentiles, drawing) and the tone operations on 24-bit
 * bitmaps. Pictures are built from short pixel lists and read back as red, green, blue, although
 * the rows hold blue first. The operations come from one shared const object and take a source and
 * a target, which may be the same bitmap. Expected values are exact, so a change in rounding,
 * clamping or the percentile rule fails here.
 */
#include "editing/Rce_BMP_Adjust.h"
#include "editing/Rce_BMP_Histogram.h"

#include <QImage>
#include <QPainter>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {

struct Rgb {
    int r, g, b;
    bool operator==(const Rgb&) const = default;
};

// Found by gtest through the argument's namespace, so a failed comparison prints the three
// channels instead of raw bytes.
std::ostream& operator<<(std::ostream& o, const Rgb& c) { return o << "(" << c.r << "," << c.g << "," << c.b << ")"; }

// Fills row by row and starts the list again when it runs out, so one entry gives a uniform
// picture. The list must not be empty, because the index is taken modulo its size.
TBitmap Bitmap24(int w, int h, const std::vector<Rgb>& pixels)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int i = 0; i < w * h; ++i) {
        const Rgb& c = pixels[size_t(i) % pixels.size()];
        // Three bytes per pixel: with w = 3, i = 5 lands in row 1 at byte offset 6.
        uint8_t* p = b.ScanLine(i / w) + 3 * (i % w);
        p[0] = uint8_t(c.b), p[1] = uint8_t(c.g), p[2] = uint8_t(c.r);
    }
    return b;
}

// Holds for 24-bit rows, since the step is fixed at three bytes per pixel.
Rgb At(const TBitmap& b, int x, int y)
{
    const uint8_t* p = b.ScanLine(y) + 3 * x;
    return Rgb{p[2], p[1], p[0]};
}

} // namespace

TEST(Histogram, ChannelCodesCountOneValuePerPixel)
{
    const TBitmap b = Bitmap24(2, 2, {{10, 20, 30}, {40, 50, 60}, {70, 80, 90}, {100, 110, 120}});
    // Codes 0, 1 and 2 pick red, green and blue. Code 3 expects the largest channel, which is blue
    // in these pixels; the values for code 4 are both the green ones and the means. Code 7 still
    // counts each pixel, at level 0, so the total stays 4.
    struct Case {
        int channel;
        std::vector<int> levels;
    } cases[] = {{0, {10, 40, 70, 100}}, {1, {20, 50, 80, 110}}, {2, {30, 60, 90, 120}},
                 {3, {30, 60, 90, 120}}, {4, {20, 50, 80, 110}}, {7, {0, 0, 0, 0}}};
    THistogram h;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.channel);
        h.Counts.fill(5); // cleared first
        h.BuildHistogram(c.channel, b);
        std::array<int32_t, 256> expected{};
        for (int l : c.levels)
            ++expected[size_t(l)];
        EXPECT_EQ(h.Counts, expected);
        EXPECT_EQ(h.Total(), 4);
    }
}

TEST(Histogram, OnlyTwentyFourBitBitmapsAreCounted)
{
    TBitmap b = Bitmap24(3, 3, {{1, 2, 3}});
    b.SetPixelFormat(pf32bit);
    THistogram h;
    // A marker: the format check has to come before the counts are cleared, or this 42 would be
    // lost.
    h.Counts[9] = 42;
    try {
        h.BuildHistogram(0, b);
        FAIL() << "no exception";
    } catch (const EHistogramError& e) {
        EXPECT_STREQ(e.what(), "BuildHistogram: Musí to být 24 bitová bitmapa.");
    }
    EXPECT_EQ(h.Counts[9], 42); // the counts keep their values
    EXPECT_EQ(h.Total(), 42);
}

TEST(Histogram, PercentileStopsAtTheFirstLevelReachingTheShareAndAt254)
{
    THistogram h;
    EXPECT_EQ(h.Percentile(50), 0); // empty
    h.Counts[0] = 10;
    EXPECT_EQ(h.Percentile(1.0), 0);
    EXPECT_EQ(h.Percentile(100.0), 0);
    h.Clear();
    h.Counts[255] = 10;
    // All counts sit at 255, but the search ends one level earlier and returns 254.
    EXPECT_EQ(h.Percentile(1.0), 254);
    EXPECT_EQ(h.Percentile(100.0), 254);
    h.Clear();
    for (int l = 1; l <= 100; ++l)
        h.Counts[size_t(l)] = 1;
    EXPECT_EQ(h.Percentile(1.0), 1);
    EXPECT_EQ(h.Percentile(50.0), 50);
    EXPECT_EQ(h.Percentile(99.0), 99);
    // Of 100 counts, 99.5 are needed; level 99 has gathered 99, so the answer is level 100.
    EXPECT_EQ(h.Percentile(99.5), 100);
}

TEST(Histogram, DrawsBarsTicksLinesAndLabels)
{
    THistogram h;
    // The largest count sets the scale: 10 fills all 100 rows, and 5 fills 50, rows 99 up to 50.
    h.Counts[203] = 10;
    h.Counts[128] = 5;
    QImage img(256, 100, QImage::Format_RGB32);
    img.fill(Qt::black);
    {
        // The inner block ends the painter before the pixels are read.
        QPainter p(&img);
        h.Draw(p);
    }
    auto px = [&](int x, int y) { return img.pixel(x, y) & 0xFFFFFF; };
    const QRgb red = 0xFF0000, black = 0;
    // Full bar of level 203 in its grey, cut by the red lines at fifths of the height.
    EXPECT_EQ(px(203, 99), 0xCBCBCBu);
    EXPECT_EQ(px(203, 30), 0xCBCBCBu);
    EXPECT_EQ(px(203, 0), 0xCBCBCBu);
    // Half bar of level 128: 50 pixels from the bottom row up.
    EXPECT_EQ(px(128, 99), 0x808080u);
    EXPECT_EQ(px(128, 50), 0x808080u);
    EXPECT_EQ(px(128, 49), black);
    for (int y : {20, 40, 60, 80}) {
        EXPECT_EQ(px(0, y), red) << y;
        EXPECT_EQ(px(254, y), red) << y;
        EXPECT_EQ(px(255, y), black) << y; // the line stops short of its end point
    }
    // Ticks every 10 levels: 8 pixels at multiples of 50, else 4.
    EXPECT_EQ(px(10, 96), red);
    EXPECT_EQ(px(10, 95), black);
    EXPECT_EQ(px(50, 92), red);
    EXPECT_EQ(px(50, 91), black);
    EXPECT_EQ(px(11, 99), black);
    // "Max=10" in red at the top left.
    int reddish = 0;
    // Glyph shapes depend on the font, so reddish pixels are counted instead of compared. The area
    // stays above the red line at row 20 and clear of the ticks and bars.
    for (int y = 2; y < 20; ++y)
        for (int x = 2; x < 60; ++x)
            reddish += qRed(img.pixel(x, y)) > 100 && qGreen(img.pixel(x, y)) < 60;
    EXPECT_GT(reddish, 10);

    // Without counts nothing is drawn.
    h.Clear();
    img.fill(Qt::black);
    {
        QPainter p(&img);
        h.Draw(p);
    }
    for (int y = 0; y < 100; ++y)
        for (int x = 0; x < 256; ++x)
            ASSERT_EQ(px(x, y), black);
}

TEST(ToneAdjust, TablesAreBuiltOnce)
{
    const TRceBMPAdjust& a = BMPAdjust();
    EXPECT_EQ(&a, &BMPAdjust());
    // Entry 0 is set to 0 because the logarithm of 0 is not finite; entry 255 is log(1).
    EXPECT_EQ(a.Table[0], 0.0);
    EXPECT_DOUBLE_EQ(a.Table[255], 0.0);
    EXPECT_DOUBLE_EQ(a.Table[1], std::log(1 / 255.0));
    // The weight peaks at 170 and reaches 0 at 0 and 340; one step inside either end it is (1/170)
    // squared, or 1/28900.
    EXPECT_DOUBLE_EQ(a.Weight(170), 1.0);
    EXPECT_DOUBLE_EQ(a.Weight(1), 1 / 28900.0);
    EXPECT_DOUBLE_EQ(a.Weight(339), 1 / 28900.0);
    EXPECT_EQ(a.Weight(0), 0.0);
    EXPECT_EQ(a.Weight(340), 0.0);
}

TEST(ToneAdjust, OperationsOnSinglePixels)
{
    const TRceBMPAdjust& a = BMPAdjust();
    using Op = std::function<void(const TBitmap&, TBitmap&)>;
    // Contrast 100 moves 77, which is 50 below 127, by 50 x 100 / 255 = 19.6, cut to 19, giving
    // 58; 177 likewise gives 196. Saturation 512 doubles the distance from the mean, 60 for {100,
    // 50, 30}: 140, 40, and -20 clamped to 0.
    struct Case {
        const char* name;
        Op op;
        Rgb in, out;
    } cases[] = {
        {"brightness +", [&](auto& s, auto& d) { a.Brightness(s, d, 100); }, {10, 200, 0}, {110, 255, 100}},
        {"brightness -", [&](auto& s, auto& d) { a.Brightness(s, d, -20); }, {10, 200, 0}, {0, 180, 0}},
        {"contrast 255", [&](auto& s, auto& d) { a.Contrast(s, d, 255); }, {0, 127, 128}, {0, 127, 129}},
        {"contrast 255 top", [&](auto& s, auto& d) { a.Contrast(s, d, 255); }, {255, 200, 50}, {255, 255, 0}},
        {"contrast -255", [&](auto& s, auto& d) { a.Contrast(s, d, -255); }, {0, 255, 30}, {127, 127, 127}},
        {"contrast 100", [&](auto& s, auto& d) { a.Contrast(s, d, 100); }, {77, 177, 127}, {58, 196, 127}},
        {"saturation 0", [&](auto& s, auto& d) { a.Saturation(s, d, 0); }, {255, 0, 0}, {85, 85, 85}},
        {"saturation 255", [&](auto& s, auto& d) { a.Saturation(s, d, 255); }, {255, 10, 0}, {255, 10, 0}},
        {"saturation 512", [&](auto& s, auto& d) { a.Saturation(s, d, 512); }, {100, 50, 30}, {140, 40, 0}},
        {"shadows black", [&](auto& s, auto& d) { a.Shadows(s, d, 100); }, {0, 0, 0}, {94, 94, 94}},
        {"shadows mean 200", [&](auto& s, auto& d) { a.Shadows(s, d, 100); }, {200, 200, 200}, {200, 200, 200}},
        {"shadows -", [&](auto& s, auto& d) { a.Shadows(s, d, -100); }, {10, 0, 5}, {0, 0, 0}},
        {"highlights mean 85", [&](auto& s, auto& d) { a.Highlights(s, d, 255); }, {85, 85, 85}, {85, 85, 85}},
        {"highlights white", [&](auto& s, auto& d) { a.Highlights(s, d, -100); }, {255, 255, 255}, {155, 155, 155}},
        {"midtones mean 85", [&](auto& s, auto& d) { a.Midtones(s, d, 50); }, {85, 85, 85}, {135, 135, 135}},
        // 255 x (128/255)^(1/1.6) = 165.9
        {"curves 0 red", [&](auto& s, auto& d) { a.Curves(s, d, 0); }, {128, 0, 255}, {166, 0, 255}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TBitmap b = Bitmap24(3, 2, {c.in});
        // Source and target are one bitmap here, so a pixel's mean must be taken before its
        // channels are overwritten. The last pixel is checked to show that the loops reach the
        // end.
        c.op(b, b);
        EXPECT_EQ(At(b, 2, 1), c.out);
        // Into another bitmap: the source stays.
        const TBitmap src = Bitmap24(3, 2, {c.in});
        TBitmap dst = Bitmap24(3, 2, {{1, 2, 3}});
        c.op(src, dst);
        EXPECT_EQ(At(dst, 0, 0), c.out);
        EXPECT_EQ(At(src, 0, 0), c.in);
    }
}

TEST(ToneAdjust, NeutralAmountsWriteNothing)
{
    const TRceBMPAdjust& a = BMPAdjust();
    const TBitmap src = Bitmap24(2, 2, {{100, 50, 30}});
    // A neutral amount does not even copy the source, so a caller with a separate target must fill
    // it beforehand. Curves treats 0.78 to 0.82 as neutral, not just 0.8.
    for (auto op : std::vector<std::function<void(TBitmap&)>>{
             [&](TBitmap& d) { a.Brightness(src, d, 0); }, [&](TBitmap& d) { a.Contrast(src, d, 0); },
             [&](TBitmap& d) { a.Saturation(src, d, 256); }, [&](TBitmap& d) { a.Curves(src, d, 0.8); },
             [&](TBitmap& d) { a.Curves(src, d, 0.78); }, [&](TBitmap& d) { a.Curves(src, d, 0.82); }}) {
        TBitmap d = Bitmap24(2, 2, {{1, 2, 3}});
        op(d);
        EXPECT_EQ(At(d, 1, 1), (Rgb{1, 2, 3}));
    }
    // A pair that is not 24-bit of one size is left alone.
    TBitmap other = Bitmap24(3, 2, {{1, 2, 3}});
    a.Brightness(src, other, 50);
    EXPECT_EQ(At(other, 0, 0), (Rgb{1, 2, 3}));
    TBitmap wide = Bitmap24(2, 2, {{1, 2, 3}});
    wide.SetPixelFormat(pf32bit);
    a.AutoLevels(wide, wide);
    // Byte 2 is red in the first 32-bit pixel too. Levelling this uniform picture would have
    // turned it to 0.
    EXPECT_EQ(wide.ScanLine(0)[2], 1);
}

TEST(ToneAdjust, AutoLevelsStretchesBetweenThePercentiles)
{
    const TRceBMPAdjust& a = BMPAdjust();
    // Brightest channels from 50 to 200, ten pixels at each end: 1 % is 50, 99 % is 200, factor 255 / 150.
    std::vector<Rgb> pixels(10, Rgb{50, 25, 0});
    for (int v = 51; v <= 199; ++v)
        pixels.push_back({v, v / 2, 0});
    pixels.insert(pixels.end(), 10, Rgb{200, 100, 0});
    TBitmap b = Bitmap24(int(pixels.size()), 1, pixels);
    a.AutoLevels(b, b);
    EXPECT_EQ(At(b, 0, 0), (Rgb{0, 0, 0}));
    EXPECT_EQ(At(b, 99, 0), (Rgb{153, 34, 0}));  // 140 and 70: (v - 50) x 1.7
    EXPECT_EQ(At(b, 168, 0), (Rgb{255, 85, 0})); // blue (0 - 50) x 1.7 clamped
    // Uniform: d = 0, factor 1, every channel shifted down by the level.
    TBitmap u = Bitmap24(4, 4, {{90, 60, 30}});
    a.AutoLevels(u, u);
    EXPECT_EQ(At(u, 3, 3), (Rgb{0, 0, 0}));
    // Blue is brightest here, and the level is still 90. Taking it from red, 30, would leave green
    // and blue above 0.
    TBitmap v = Bitmap24(4, 4, {{30, 60, 90}});
    a.AutoLevels(v, v);
    EXPECT_EQ(At(v, 1, 2), (Rgb{0, 0, 0}));
}
