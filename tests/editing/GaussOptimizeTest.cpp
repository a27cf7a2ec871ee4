#include "editing/UGauss.h"
#include "editing/UOptimize.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace {

TBitmap Gray24(int w, int h, uint8_t level)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        std::fill(b.ScanLine(y), b.ScanLine(y) + 3 * w, level);
    return b;
}

} // namespace

TEST(GaussianKernel, SpanAndNormalisation)
{
    // The taps kept: tails under half a level of an 8-bit channel are dropped.
    for (auto [radius, size] : {std::pair{0.5, 1}, std::pair{1.0, 2}, std::pair{2.0, 5}, std::pair{3.0, 8},
                                std::pair{5.0, 14}, std::pair{40.0, 97}}) {
        SCOPED_TRACE(radius);
        const TGaussianKernel k = BuildGaussianKernel(radius);
        EXPECT_EQ(k.Size, size);
        double sum = 0;
        for (int i = -k.Size; i <= k.Size; ++i) {
            sum += k.Weights[size_t(100 + i)];
            EXPECT_EQ(k.Weights[size_t(100 + i)], k.Weights[size_t(100 - i)]);
            if (i > 0)
                EXPECT_LT(k.Weights[size_t(100 + i)], k.Weights[size_t(99 + i)]);
        }
        EXPECT_NEAR(sum, 1.0, 1e-6);
        if (k.Size < 100)
            EXPECT_EQ(k.Weights[size_t(101 + k.Size)], 0.0f);
    }
}

TEST(GBlur, EveryUniformLevelIsKept)
{
    // Single-precision weights do not sum to exactly 1; truncating would drop levels by one per pass.
    for (double radius : {0.3, 2.0, 3.0, 7.5}) {
        for (int level = 0; level < 256; ++level) {
            TBitmap u = Gray24(17, 9, uint8_t(level));
            GBlur(u, radius);
            for (int y = 0; y < 9; ++y)
                for (int x = 0; x < 3 * 17; ++x)
                    ASSERT_EQ(u.ScanLine(y)[x], level) << radius << " level " << level;
        }
    }
}

// Rows, then columns, each position summing taps -n..n in double (ends repeat the end pixel),
// rounded to the nearest level.
TBitmap LineByLineBlur(TBitmap expected, double radius)
{
    const int w = expected.Width(), h = expected.Height();
    const TGaussianKernel k = BuildGaussianKernel(radius);
    auto blurLine = [&](std::vector<uint8_t>& line, int len) {
        std::vector<uint8_t> out(line.size());
        for (int j = 0; j < len; ++j)
            for (int c = 0; c < 3; ++c) {
                double s = 0;
                for (int i = -k.Size; i <= k.Size; ++i)
                    s += double(k.Weights[size_t(100 + i)]) * line[size_t(3 * std::clamp(j - i, 0, len - 1) + c)];
                out[size_t(3 * j + c)] = s <= 0 ? 0 : s >= 255 ? 255 : uint8_t(std::nearbyint(s));
            }
        line = out;
    };
    for (int y = 0; y < h; ++y) {
        std::vector<uint8_t> line(expected.ScanLine(y), expected.ScanLine(y) + 3 * w);
        blurLine(line, w);
        std::copy(line.begin(), line.end(), expected.ScanLine(y));
    }
    for (int x = 0; x < w; ++x) {
        std::vector<uint8_t> column(size_t(3 * h));
        for (int y = 0; y < h; ++y)
            std::copy(expected.ScanLine(y) + 3 * x, expected.ScanLine(y) + 3 * x + 3, column.begin() + 3 * y);
        blurLine(column, h);
        for (int y = 0; y < h; ++y)
            std::copy(column.begin() + 3 * y, column.begin() + 3 * y + 3, expected.ScanLine(y) + 3 * x);
    }
    return expected;
}

void ExpectLineByLine(TBitmap b, double radius)
{
    const TBitmap expected = LineByLineBlur(b, radius);
    GBlur(b, radius);
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < 3 * b.Width(); ++x)
            ASSERT_EQ(b.ScanLine(y)[x], expected.ScanLine(y)[x]) << radius << ": " << x / 3 << "," << y;
}

TEST(GBlur, LargePicturesMatchTheLineByLineDefinition)
{
    // Big enough to run in bands on several threads.
    const int w = 310, h = 270;
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x)
            b.ScanLine(y)[x] = uint8_t((x * 7 + y * 13) ^ (x * y));
    ExpectLineByLine(b, 5);
}

TEST(GBlur, EveryRadiusMatchesTheLineByLineDefinition)
{
    // Radii whose weights take two or three 15-bit parts in integer sums, and those (tiny radii)
    // whose sums stay in double; widths that end inside a block of sixteen bytes; pictures of one
    // row or column; the extremes of every channel side by side.
    struct Case {
        int w, h;
        int pattern;  // 0 noise, 1 stripes of 0 and 255, 2 all 255
    };
    const Case cases[] = {{37, 23, 0}, {1, 40, 0}, {40, 1, 0}, {6, 5, 1}, {53, 19, 1}, {21, 17, 2}};
    for (double radius : {0.01, 0.1, 0.3, 0.5, 1.0, 1.3, 2.5, 5.0, 7.5, 10.0, 20.0, 40.0, 99.0}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << radius << " " << c.w << "x" << c.h << " pattern " << c.pattern);
            TBitmap b;
            b.SetPixelFormat(pf24bit);
            b.SetSize(c.w, c.h);
            uint32_t seed = 99;
            for (int y = 0; y < c.h; ++y)
                for (int x = 0; x < 3 * c.w; ++x) {
                    seed = seed * 1664525u + 1013904223u;
                    b.ScanLine(y)[x] = c.pattern == 0 ? uint8_t(seed >> 24) : c.pattern == 2 ? 255 : (x / 3 + y) % 2 ? 255 : 0;
                }
            ExpectLineByLine(b, radius);
        }
    }
}

TEST(GBlur, StepEdgeIsSmoothedSymmetrically)
{
    TBitmap b = Gray24(40, 30, 0);
    for (int y = 0; y < 30; ++y)
        std::fill(b.ScanLine(y) + 3 * 20, b.ScanLine(y) + 3 * 40, uint8_t(255));
    GBlur(b, 2);
    const uint8_t* row = b.ScanLine(15);
    EXPECT_EQ(row[0], 0);
    EXPECT_EQ(row[3 * 39], 255);
    for (int x = 1; x < 40; ++x)
        EXPECT_LE(row[3 * (x - 1)], row[3 * x]) << x;
    EXPECT_GT(row[3 * 19], 0);
    EXPECT_LT(row[3 * 20], 255);
    for (int x = 0; x < 20; ++x)
        EXPECT_EQ(row[3 * x] + row[3 * (39 - x)], 255) << x; // mirror image about the edge
    for (int y = 0; y < 30; ++y)
        EXPECT_EQ(b.ScanLine(y)[3 * 19], row[3 * 19]); // rows alike, also at the top and bottom edge
}

TEST(GBlur, OnlyTwentyFourBitBitmaps)
{
    TBitmap b = Gray24(5, 5, 7);
    b.SetPixelFormat(pf32bit);
    try {
        GBlur(b, 2);
        FAIL() << "no exception";
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), "GBlur only works for 24-bit bitmaps");
    }
    EXPECT_EQ(b.PixelFormat(), pf32bit);
    TBitmap g = Gray24(5, 5, 7);
    g.ScanLine(2)[6] = 200;
    for (double bad : {0.0, -1.0, std::nan("")})
        GBlur(g, bad);
    EXPECT_EQ(g.ScanLine(2)[6], 200);
}

TEST(Optimizer, UniformPictureKeepsColourAndAlpha)
{
    TBitmap32 p(30, 20);
    p.Clear(Color32(120, 60, 200, 33));
    p.SetPixel(3, 4, Color32(120, 60, 200, 250)); // alpha differs, colour does not
    TOptimizer o;
    o.Optimize(p);
    for (int y = 0; y < 20; ++y)
        for (int x = 0; x < 30; ++x)
            ASSERT_EQ(p.Pixel(x, y), Color32(120, 60, 200, x == 3 && y == 4 ? 250 : 33)) << x << "," << y;
}

TEST(Optimizer, EdgesKeepThreeQuartersOfTheirPixelsFlatAreasTakeTheBlur)
{
    // Left half black, right half 200: far from the edge nothing changes (blur of a flat area is the
    // area); next to the edge the edge map is set and the pixel keeps three quarters of itself.
    TBitmap32 p(100, 12);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 100; ++x)
            p.SetPixel(x, y, Gray32(x < 50 ? 0 : 200, 77));
    TBitmap blurred = Gray24(100, 12, 0);
    for (int y = 0; y < 12; ++y)
        for (int x = 50; x < 100; ++x)
            std::fill(blurred.ScanLine(y) + 3 * x, blurred.ScanLine(y) + 3 * x + 3, uint8_t(200));
    GBlur(blurred, 3);
    TOptimizer o;
    o.Optimize(p);
    for (int x : {49, 50}) {
        const int own = x < 50 ? 0 : 200, b = blurred.ScanLine(6)[3 * x];
        EXPECT_EQ(p.Pixel(x, 6), Gray32(uint8_t((b + 3 * own) >> 2), 77)) << x;
    }
    EXPECT_EQ(p.Pixel(10, 6), Gray32(0, 77));
    EXPECT_EQ(p.Pixel(90, 6), Gray32(200, 77));
    // Beyond the edge map's reach (5 taps) but within the blur's (8 taps): (p + 7b) >> 3.
    for (int x : {43, 56}) {
        const int own = x < 50 ? 0 : 200, b = blurred.ScanLine(6)[3 * x];
        EXPECT_NE(b, own) << x;
        EXPECT_EQ(p.Pixel(x, 6), Gray32(uint8_t((own + 7 * b) >> 3), 77)) << x;
    }
}

TEST(Optimizer, PicturesTallerThan2048RowsAreProcessedToTheLastRow)
{
    // Vertical stripes: every row alike, so every output row must equal the first.
    TBitmap32 p(9, 2300);
    for (int y = 0; y < 2300; ++y)
        for (int x = 0; x < 9; ++x)
            p.SetPixel(x, y, Gray32(x % 3 == 0 ? 250 : 10, uint8_t(y)));
    const TBitmap32 before = p;
    TOptimizer o;
    o.Optimize(p);
    bool changed = false;
    for (int x = 0; x < 9; ++x) {
        changed |= p.Pixel(x, 0) != before.Pixel(x, 0);
        for (int y : {1, 2047, 2048, 2049, 2299})
            EXPECT_EQ(p.Pixel(x, y), SetAlpha(p.Pixel(x, 0), uint8_t(y))) << x << "," << y;
    }
    EXPECT_TRUE(changed);
    EXPECT_EQ(o.Work.Height(), 2300);
}
