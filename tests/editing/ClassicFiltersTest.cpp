/*
 * Checks the 3x3 and 5x5 convolution presets of TUserFilter against a second, deliberately simple
 * implementation. The expected weights are kept as text, parsed into numbers and compared with the
 * kernel the filter selected; the same numbers then drive the plain convolution, whose result must
 * match pixel for pixel. Further tests cover a picture large enough to be worked on in bands,
 * uniform pictures with hand-computed results, and pictures too small for the kernel or a filter
 * with nothing selected.
 */
#include "editing/GR32_ClassicFilters.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// The presets as the effect browser lists them: weights row by row, then the divisor.
struct Preset {
    int n;
    const char* kernel;
};
// The rows must stay in order without gaps: n is the number given to the filter, but a later test
// also uses it as the index into this table.
const Preset kPresets3x3[] = {
    {0, "-1 -1 -1 -1 8 -1 -1 -1 -1 1"},   {1, "-1 -1 -1 -1 9 -1 -1 -1 -1 1"},  {2, "1 1 1 1 -2 1 -1 -1 -1 1"},
    {3, "-1 -1 -1 -1 16 -1 -1 -1 -1 8"},  {4, "0 -1 0 -1 5 -1 0 -1 0 1"},      {5, "1 0 1 0 0 0 1 0 -2 1"},
    {6, "2 2 2 2 0 2 2 2 2 16"},          {7, "3 3 3 3 8 3 3 3 3 32"},         {8, "0 1 0 1 -4 1 0 1 0 1"},
    {9, "1 -2 1 -2 4 -2 1 -2 1 1"},       {10, "1 -2 1 -2 5 -2 1 -2 1 1"},     {11, "-1 -1 -1 1 -2 1 1 1 1 1"},
    {12, "1 2 1 0 0 0 -1 -2 -1 1"},       {13, "1 0 -1 2 0 -2 1 0 -1 1"},      {14, "1 1 1 0 0 0 -1 -1 -1 1"},
    {15, "1 0 -1 1 0 -1 1 0 -1 1"},       {16, "-1 -1 -1 -1 7 -1 -1 -1 -1 1"}, {17, "1 2 1 2 4 2 1 2 1 16"},
    {18, "0 -1 0 -1 10 -1 0 -1 0 6"},     {19, "-1 -1 -1 -1 12 -1 -1 -1 -1 4"}, {20, "-3 0 1 -3 16 1 -3 0 1 10"},
    {21, "1 1 1 1 1 1 1 1 1 9"},          {22, "1 3 1 3 16 3 1 3 1 32"},
};
const Preset kPresets5x5[] = {
    {0, "1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 1 25"},
    {1, "1 2 2 2 1 2 0 0 0 2 2 0 -20 0 2 2 0 0 0 2 1 2 2 2 1 8"},
    {2, "-1 -2 -1 -2 -1 2 -1 2 -1 2 -1 -2 5 -2 -1 2 -1 2 -1 2 -1 -2 -1 -2 -1 -7"},
    {3, "1 0 0 0 0 0 0 0 0 1 0 0 0 0 0 0 0 0 0 0 1 0 0 0 0 3"},
    {4, "9 0 3 0 9 0 0 0 0 0 3 0 1 0 3 0 0 0 0 0 9 0 3 0 9 49"},
    {5, "0 1 2 1 0 1 4 6 4 1 2 6 8 6 2 1 4 6 4 1 0 1 2 1 0 64"},
};

std::vector<int> Numbers(const char* text)
{
    // Reading stops when the extraction fails at the end of the text; a 3x3 row gives 10 numbers
    // and a 5x5 row 26.
    std::istringstream in(text);
    std::vector<int> v;
    for (int x; in >> x;)
        v.push_back(x);
    return v;
}

TBitmap32 Pattern(int w, int h)
{
    // Each channel follows its own formula and wraps at 256, for instance red at (7, 0) is 7 * 37
    // = 259, stored as 3. Mixed-up channels, swapped axes or a lost alpha therefore show up as
    // differing pixels.
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Color32(uint8_t(x * 37 + y * 11), uint8_t((x * 5 + y * 53) ^ 0x55), uint8_t(x * y * 7),
                                     uint8_t(x * 13 + y * 29 + 1)));
    return b;
}

// The convolution written out plainly: integer sums, division truncating toward zero, above 254
// giving 255 and 0 or below giving 0; a border of k / 2 pixels and every alpha unchanged.
TBitmap32 Reference(const TBitmap32& src, const std::vector<int>& kernel, int k)
{
    // Sums are read from src and written to out, so no sum sees a neighbour that is already
    // filtered. Starting as a copy also supplies the untouched border, and the whole picture when
    // it is smaller than the kernel and the loops never run.
    TBitmap32 out = src;
    const int r = k / 2, divisor = kernel[size_t(k * k)];
    for (int y = r; y < src.Height() - r; ++y)
        for (int x = r; x < src.Width() - r; ++x) {
            // The order is red, green, blue: the shift 16 - 8 * c takes 16, 8 and 0.
            int v[3];
            for (int c = 0; c < 3; ++c) {
                int s = 0;
                for (int i = 0; i < k; ++i)
                    for (int j = 0; j < k; ++j)
                        s += kernel[size_t(i * k + j)] * int((src.Pixel(x + j - r, y + i - r) >> (16 - 8 * c)) & 0xFF);
                // The sign is settled by the division, before the limits apply: -700 / -7 is a
                // valid 100, while -100 / 1 is cut to 0.
                const int q = s / divisor;
                v[c] = q > 254 ? 255 : q <= 0 ? 0 : q;
            }
            out.SetPixel(x, y, Color32(uint8_t(v[0]), uint8_t(v[1]), uint8_t(v[2]), AlphaComponent(src.Pixel(x, y))));
        }
    return out;
}

void ExpectSame(const TBitmap32& a, const TBitmap32& b)
{
    // The sizes come first because the loops run over the size of a alone. ASSERT leaves this
    // helper at the first difference, so a wrong filter gives one message and not thousands.
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    for (int y = 0; y < a.Height(); ++y)
        for (int x = 0; x < a.Width(); ++x)
            ASSERT_EQ(a.Pixel(x, y), b.Pixel(x, y)) << x << "," << y;
}

} // namespace

TEST(UserFilter, EveryPresetMatchesThePlainConvolution)
{
    const TBitmap32 src = Pattern(23, 17);
    for (const Preset& p : kPresets3x3) {
        SCOPED_TRACE(testing::Message() << "3x3 preset " << p.n);
        TUserFilter f;
        f.Select3x3(p.n);
        EXPECT_FALSE(f.None);
        EXPECT_FALSE(f.Is5x5);
        // Comparing the weights before the pixels tells a wrong preset table from wrong
        // arithmetic.
        EXPECT_EQ(std::vector<int>(f.Kernel3.begin(), f.Kernel3.end()), Numbers(p.kernel));
        TBitmap32 b = src;
        f.ApplyTo(b);
        ExpectSame(b, Reference(src, Numbers(p.kernel), 3));
    }
    for (const Preset& p : kPresets5x5) {
        SCOPED_TRACE(testing::Message() << "5x5 preset " << p.n);
        TUserFilter f;
        f.Select5x5(p.n);
        EXPECT_TRUE(f.Is5x5);
        EXPECT_EQ(std::vector<int>(f.Kernel5.begin(), f.Kernel5.end()), Numbers(p.kernel));
        TBitmap32 b = src;
        f.ApplyTo(b);
        ExpectSame(b, Reference(src, Numbers(p.kernel), 5));
    }
}

TEST(UserFilter, LargePicturesSplitIntoBandsGiveTheSameResult)
{
    // 1100 rows make 18 chunks. A band that read rows its neighbour had already filtered would
    // differ from the plain result along the seam.
    const TBitmap32 src = Pattern(300, 1100); // more than 16 chunks of 64 rows
    TUserFilter f;
    f.Select3x3(20);
    TBitmap32 b = src;
    f.ApplyTo(b);
    ExpectSame(b, Reference(src, Numbers(kPresets3x3[20].kernel), 3));
    f.Select5x5(4);
    // ApplyTo works in place, so the source is restored first; otherwise the 5x5 kernel would run
    // on the 3x3 result.
    b = src;
    f.ApplyTo(b);
    ExpectSame(b, Reference(src, Numbers(kPresets5x5[4].kernel), 5));
}

TEST(UserFilter, UniformPicturesAndNegativeSums)
{
    // On a uniform picture each inner channel is value * sum of weights / divisor, so the expected
    // colours can be worked out by hand: the average preset gives 100 * 9 / 9 = 100. Alpha stays
    // 30 throughout.
    struct Case {
        bool five;
        int n;
        TColor32 fill, inside;
    } cases[] = {
        {false, 21, Color32(100, 150, 200, 30), Color32(100, 150, 200, 30)}, // Average keeps a uniform picture
        {false, 0, Color32(100, 150, 200, 30), Color32(0, 0, 0, 30)},        // Laplace sums to 0: black inside
        {true, 2, Color32(100, 100, 100, 30), Color32(100, 100, 100, 30)},   // -700 div -7
        {true, 1, Color32(100, 100, 100, 30), Color32(100, 100, 100, 30)},   // Glow sums to 8, its divisor
        {false, 16, Color32(100, 100, 100, 30), Color32(0, 0, 0, 30)},       // Laplace Origin sums to -1: 0, not wrapped
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << (c.five ? "5x5 " : "3x3 ") << c.n);
        TBitmap32 b(9, 8);
        b.Clear(c.fill);
        TUserFilter f;
        c.five ? f.Select5x5(c.n) : f.Select3x3(c.n);
        f.ApplyTo(b);
        // Half the kernel size, rounded down: the frame in which the kernel would reach outside
        // the picture and the fill must remain.
        const int border = c.five ? 2 : 1;
        for (int y = 0; y < 8; ++y)
            for (int x = 0; x < 9; ++x) {
                const bool inner = x >= border && x < 9 - border && y >= border && y < 8 - border;
                EXPECT_EQ(b.Pixel(x, y), inner ? c.inside : c.fill) << x << "," << y;
            }
    }
}

TEST(UserFilter, SmallPicturesAndNoSelection)
{
    const TBitmap32 src = Pattern(4, 4);
    TUserFilter f;
    TBitmap32 b = src;
    f.ApplyTo(b); // a new filter selects none
    ExpectSame(b, src);
    f.Select5x5(0);
    f.ApplyTo(b); // 4 x 4 is too small for 5x5
    ExpectSame(b, src);
    // A 5x5 preset is selected at this point, so the call must also clear an earlier selection,
    // not merely fail to make a new one.
    f.Select3x3(255);
    EXPECT_TRUE(f.None);
    f.ApplyTo(b);
    ExpectSame(b, src);
    f.Select3x3(99); // no such preset: none
    EXPECT_TRUE(f.None);
    // Choosing a valid preset after "none" must switch the filter on again.
    f.Select3x3(21);
    f.ApplyTo(b); // only the four inner pixels change
    int changed = 0;
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
            if (b.Pixel(x, y) != src.Pixel(x, y)) {
                ++changed;
                EXPECT_TRUE(x >= 1 && x <= 2 && y >= 1 && y <= 2) << x << "," << y;
            }
    EXPECT_EQ(changed, 4);
    for (int w : {2, 3}) {
        // The declarators are initialised from left to right, so before is a copy taken ahead of
        // the filtering. Column 0 is an edge at either width.
        TBitmap32 thin = Pattern(w, 9), before = thin;
        f.ApplyTo(thin);
        EXPECT_EQ(thin.Pixel(0, 4), before.Pixel(0, 4)) << w; // nothing below 3 columns; 3 keeps its edges
    }
}
