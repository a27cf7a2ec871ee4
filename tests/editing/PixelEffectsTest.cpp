/*
 * Runs the 32-bit picture effects on small bitmaps and compares the pixels with hand-worked values
 * or with a plain recomputation inside the test. Per-pixel routines go through ForEachPixel32,
 * whole-picture effects are called directly, and the parking tests send a picture through a 24-bit
 * copy with its alpha held in a mask. The effects change their argument in place, so a test that
 * needs the source keeps a copy from before the call. The noise routines draw on shared random
 * state, which has to be seeded before each run that is to be repeated.
 */
#include "editing/UEffects32.h"
#include "imaging/UColorModes.h"

#include "support/Bitmaps32.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <vector>

using testsupport::Pattern;
using testsupport::Pixels;

namespace {

TBitmap32 Filled(int w, int h, TColor32 c)
{
    TBitmap32 b(w, h);
    b.Clear(c);
    return b;
}

} // namespace

TEST(PixelRoutines, TableOfColourResultsKeepsAlpha)
{
    // Some rows sit on a boundary. Posterize 100 takes 250 to 2.5, which rounds to 2 and gives
    // 200, while 255 rounds to 3, and 300 is clamped to 255. Solarize inverts when the
    // whole-number mean is above the threshold: (1, 1, 2) has mean 1 against 0 and is inverted,
    // but (100, 100, 101) has mean 100 against 100 and stays. Gamma 2 takes 128 to 255 * (128 /
    // 255)^2, about 64.
    struct Case {
        const char* name;
        TPixelRoutine32 routine;
        // Parameters a routine does not use are 0. ForEachPixel32 takes p3 last, after the
        // routine.
        double p1, p2, p3;
        TColor32 in, out; // colour only; alpha is checked separately
    } cases[] = {
        {"negative", NegativePixel, 0, 0, 0, Color32(0, 100, 255), Color32(255, 155, 0)},
        {"swap", SwapRedBluePixel, 0, 0, 0, Color32(1, 2, 3), Color32(3, 2, 1)},
        {"offset clamps", OffsetRGBPixel, 100, -100, 5, Color32(200, 50, 7), Color32(255, 0, 12)},
        {"posterize 1", PosterizePixel, 1, 0, 0, Color32(255, 7, 128), Color32(255, 7, 128)},
        // Round halves to even: 255 / 2 = 127.5 gives 128, times 2 is 256, clamped; 1 / 2 gives 0; 3 / 2 gives 2.
        {"posterize 2", PosterizePixel, 2, 0, 0, Color32(255, 1, 3), Color32(255, 0, 4)},
        {"posterize 100", PosterizePixel, 100, 0, 0, Color32(255, 120, 250), Color32(255, 100, 200)},
        {"posterize 0 is safe", PosterizePixel, 0, 0, 0, Color32(9, 8, 7), Color32(9, 8, 7)},
        {"offsets beyond int", OffsetRGBPixel, 1e300, -1e300, std::nan(""), Color32(9, 8, 7), Color32(255, 0, 7)},
        {"tint beyond 32 bits", TintPixel, 1e20, 0, 0, Color32(200, 200, 200), Color32(200, 200, 200)},
        {"solarize black stays", SolarizePixel, 0, 0, 0, Color32(0, 0, 0), Color32(0, 0, 0)},
        {"solarize mean 1", SolarizePixel, 0, 0, 0, Color32(1, 1, 2), Color32(254, 254, 253)},
        {"solarize at threshold", SolarizePixel, 100, 0, 0, Color32(100, 100, 101), Color32(100, 100, 101)},
        {"tint", TintPixel, double(Color32(255, 128, 0)), 0, 0, Color32(200, 200, 200), Color32(200, 100, 0)},
        {"gamma 1", GammaPixel, 1, 0, 0, Color32(0, 128, 255), Color32(0, 128, 255)},
        {"gamma 2", GammaPixel, 2, 0, 0, Color32(0, 128, 255), Color32(0, 64, 255)},
        {"colour noise 0", ColorNoisePixel, 0, 0, 0, Color32(1, 2, 3), Color32(1, 2, 3)},
        {"mono noise 0", MonoNoisePixel, 0, 0, 0, Color32(1, 2, 3), Color32(1, 2, 3)},
        {"hue half turn", AdjustHSLPixel, 32767, 0, 0, Color32(255, 0, 0), Color32(0, 255, 255)},
        {"grayscale", GrayscalePixel, 0, 0, 0, Color32(255, 0, 0), Color32(156, 156, 156)},
        {"sepia", SepiaPixel, 0, 0, 0, Color32(255, 0, 0), Color32(171, 155, 141)},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Colour must come out the same for transparent, translucent and opaque pixels, so a
        // routine that skips or premultiplies transparent ones would fail.
        for (uint8_t alpha : {uint8_t(0), uint8_t(0x40), uint8_t(255)}) {
            TBitmap32 b = Filled(3, 2, SetAlpha(c.in, alpha));
            ForEachPixel32(b, c.p1, c.p2, c.routine, c.p3);
            for (TColor32 p : Pixels(b))
                EXPECT_EQ(p, SetAlpha(c.out, alpha)) << std::hex << p;
        }
    }
}

TEST(PixelRoutines, DesaturationGivesGreyAndNoiseStaysWithinItsRange)
{
    TBitmap32 b = Pattern(16, 16);
    const std::vector<TColor32> before = Pixels(b);
    // The second parameter at its low end takes away all saturation, so the three channels must
    // become equal whatever the pattern's colours were.
    ForEachPixel32(b, 0, -32768, AdjustHSLPixel, 0);
    for (size_t i = 0; i < before.size(); ++i) {
        const TColor32 p = b.Bits()[i];
        EXPECT_EQ(RedComponent(p), GreenComponent(p));
        EXPECT_EQ(GreenComponent(p), BlueComponent(p));
        EXPECT_EQ(AlphaComponent(p), AlphaComponent(before[i]));
    }
    // Colour noise N: each channel moves by -N/2 .. N-1-N/2; one seed repeats the picture.
    TBitmap32 grey = Filled(32, 32, Color32(128, 128, 128, 9)), again = grey;
    RandomSeed(7);
    ForEachPixel32(grey, 10, 0, ColorNoisePixel, 0);
    // Without this second seeding the generator would carry on from where the first run stopped,
    // and the two pictures would differ.
    RandomSeed(7);
    ForEachPixel32(again, 10, 0, ColorNoisePixel, 0);
    EXPECT_EQ(Pixels(grey), Pixels(again));
    // A routine that did nothing would pass the range checks, so at least one channel has to leave
    // 128.
    bool moved = false;
    for (TColor32 p : Pixels(grey)) {
        for (int v : {RedComponent(p), GreenComponent(p), BlueComponent(p)}) {
            // With N = 10 the change runs from -5 to 4, and 128 therefore ends between 123 and
            // 132.
            EXPECT_GE(v, 123);
            EXPECT_LE(v, 132);
            moved |= v != 128;
        }
        EXPECT_EQ(AlphaComponent(p), 9);
    }
    EXPECT_TRUE(moved);
}

TEST(WholePicture, AutoContrastCurveAndAlpha)
{
    // Black and white already span the full range, so a linear stretch would leave 128 alone. The
    // expected 134 shows the curve, and the alphas 1, 2 and 3 show that each pixel keeps its own.
    TBitmap32 b(3, 1);
    b.SetPixel(0, 0, Color32(0, 0, 0, 1));
    b.SetPixel(1, 0, Color32(128, 128, 128, 2));
    b.SetPixel(2, 0, Color32(255, 255, 255, 3));
    AutoContrast(b);
    EXPECT_EQ(b.Pixel(0, 0), Color32(0, 0, 0, 1));
    EXPECT_EQ(b.Pixel(1, 0), Color32(134, 134, 134, 2));
    EXPECT_EQ(b.Pixel(2, 0), Color32(255, 255, 255, 3));
}

TEST(WholePicture, DespeckleAveragesWithRunningValueAndRowBelow)
{
    // Tolerance 0 averages nothing: only the HSV round trip acts, once on the first row and twice
    // on the others (once as the row below, once as the row itself).
    auto roundTrip = [](TColor32 c) {
        // Does the conversion on the colour bits alone and puts the alpha back at the end.
        // HSVToRGB writes blue first, hence the reversed indices.
        THSVColor hsv;
        RGBToHSV(hsv, c & 0xFFFFFF);
        uint8_t bgr[3];
        HSVToRGB(hsv, bgr);
        return Color32(bgr[2], bgr[1], bgr[0], AlphaComponent(c));
    };
    TBitmap32 b = Pattern(7, 5);
    const TBitmap32 before = b;
    Despeckle32(b, 0);
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 7; ++x) {
            const TColor32 once = roundTrip(before.Pixel(x, y));
            EXPECT_EQ(b.Pixel(x, y), y == 0 ? once : roundTrip(once)) << x << "," << y;
        }
    // One column of two greys, 100 over 110, tolerance 20: the first row pulls the one below to 105,
    // which then averages with the running 100 (102) and with itself (103).
    TBitmap32 column(1, 2);
    column.SetPixel(0, 0, Gray32(100, 5));
    column.SetPixel(0, 1, Gray32(110, 6));
    // Halves are cut off at each step: (100 + 105) / 2 = 102.5 gives 102, and (102 + 105) / 2 =
    // 103.5 gives 103. Averaging in another order or rounding up would give another grey.
    Despeckle32(column, 20);
    EXPECT_EQ(column.Pixel(0, 0), Gray32(100, 5));
    EXPECT_EQ(column.Pixel(0, 1), Gray32(103, 6));
    // A single row is its own row below.
    for (auto [t, expected] : {std::pair{20, 107}, std::pair{5, 110}}) {
        // At tolerance 20, 110 averaged with the running 100 gives 105, and 105 with the row's own
        // 110 gives 107.5, cut to 107. At tolerance 5 the difference of 10 is too large and 110
        // stays.
        TBitmap32 row(2, 1);
        row.SetPixel(0, 0, Gray32(100));
        row.SetPixel(1, 0, Gray32(110));
        Despeckle32(row, uint8_t(t));
        EXPECT_EQ(row.Pixel(1, 0), Gray32(uint8_t(expected))) << "tolerance " << t;
    }
}

TEST(WholePicture, TentBlurWeightsAndUniformPictures)
{
    // An impulse in one row shows the weights: radius 2 gives 1 2 3 2 1 / 9, 1.5 gives
    // 0.5 1.5 2.5 1.5 0.5 / 6.5.
    struct Case {
        double radius;
        // Chosen as a multiple of the weight sum so that the results are whole: 90 / 9 = 10 per
        // unit of weight, and 65 / 6.5 = 10 as well.
        uint8_t impulse;
        std::vector<uint8_t> expected; // columns 8..12
    } cases[] = {{2, 90, {10, 20, 30, 20, 10}}, {1.5, 65, {5, 15, 25, 15, 5}}, {0, 90, {0, 22, 45, 22, 0}}}; // radius 0 counts as 1: 1 2 1 / 4, 22.5 to even
    for (const Case& c : cases) {
        SCOPED_TRACE(c.radius);
        TBitmap32 b = Filled(21, 1, Color32(0, 0, 0, 77));
        // The impulse is far enough from both ends that no edge pixel is repeated into the checked
        // columns. With a single row the vertical pass averages equal values, so the horizontal
        // weights show unchanged.
        b.SetPixel(10, 0, Color32(c.impulse, 0, c.impulse, 77));
        TentBlur32(b, c.radius);
        for (int x = 8; x <= 12; ++x) {
            EXPECT_EQ(RedComponent(b.Pixel(x, 0)), c.expected[size_t(x - 8)]) << x;
            EXPECT_EQ(BlueComponent(b.Pixel(x, 0)), c.expected[size_t(x - 8)]);
            EXPECT_EQ(AlphaComponent(b.Pixel(x, 0)), 77);
        }
    }
    // Radius 500 reaches far past a picture of 150 by 140, so most samples are repeated edge
    // pixels. The weights must still add up closely enough that 255, 201 and 3 do not drift by a
    // level.
    for (double radius : {0.5, 3.0, 40.0, 500.0}) {
        TBitmap32 b = Filled(150, 140, Color32(255, 201, 3, 50));
        TentBlur32(b, radius);
        for (TColor32 p : Pixels(b))
            ASSERT_EQ(p, Color32(255, 201, 3, 50)) << radius;
    }
}

TEST(WholePicture, TentBlurInBandsMatchesThePlainTwoPasses)
{
    // Float weights m - |i| over their float sum; float sums along rows, then along columns of the
    // unrounded row sums, rounded once; edges repeat. Tall enough for several bands and threads.
    const int w = 200, h = 300;
    const double radius = 6.5;
    const TBitmap32 src = Pattern(w, h);
    // Here m is 7.5 and the window reaches 7 taps to each side, where the weight is still 0.5. A
    // tap at 8 would have a negative weight.
    const float m = float(radius + 1);
    const int n = 7;
    // emplace_back returns the new element, so each weight is stored and added to the sum in one
    // step. The order of the float additions matters because the pixels are compared exactly.
    std::vector<float> wt;
    float sum = 0;
    for (int i = -n; i <= n; ++i)
        sum += wt.emplace_back(m - float(std::abs(i)));
    for (float& v : wt)
        v /= sum;
    // Row sums stay as floats between the passes. Rounding them to bytes here would round twice
    // and shift some pixels by one level.
    std::vector<float> rows(size_t(w) * h * 3);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            for (int c = 0; c < 3; ++c) {
                // The shift 16 - 8 * c picks red, green and blue for c = 0, 1 and 2. Float rather
                // than double keeps the rounding errors the same as in the expected definition.
                float s = 0;
                for (int i = -n; i <= n; ++i)
                    s += wt[size_t(i + n)] * float((src.Pixel(std::clamp(x + i, 0, w - 1), y) >> (16 - 8 * c)) & 0xFF);
                rows[(size_t(y) * w + x) * 3 + c] = s;
            }
    TBitmap32 b = src;
    TentBlur32(b, radius);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t v[3];
            for (int c = 0; c < 3; ++c) {
                float s = 0;
                for (int i = -n; i <= n; ++i)
                    s += wt[size_t(i + n)] * rows[(size_t(std::clamp(y + i, 0, h - 1)) * w + x) * 3 + c];
                // Rounds to the nearest level, halves to even, in the default rounding mode. A
                // plain cast would cut the fraction and darken pixels.
                v[c] = uint8_t(std::nearbyint(s));
            }
            ASSERT_EQ(b.Pixel(x, y), Color32(v[0], v[1], v[2], AlphaComponent(src.Pixel(x, y)))) << x << "," << y;
        }
}

TEST(WholePicture, EmbossReadsThreeNeighboursBelow)
{
    // A pixel needs three more columns to its right, so a picture three wide has none that can
    // change.
    TBitmap32 narrow = Pattern(3, 5);
    const std::vector<TColor32> before = Pixels(narrow);
    Emboss32(narrow);
    EXPECT_EQ(Pixels(narrow), before);

    // Each pixel below holds a single colour, which shows which neighbour a channel comes from.
    TBitmap32 b = Filled(4, 2, Color32(100, 100, 100, 7));
    b.SetPixel(1, 1, Color32(50, 0, 0));
    b.SetPixel(2, 1, Color32(0, 60, 0));
    b.SetPixel(3, 1, Color32(0, 0, 70));
    const TBitmap32 original = b;
    Emboss32(b);
    // Each channel is the mean of its own value and the inverse of one neighbour's, cut down: red
    // (100 + 255 - 50) / 2 = 152, green (100 + 255 - 60) / 2 = 147, blue (100 + 255 - 70) / 2 =
    // 142. Red comes from one column to the right in the row below, green from two and blue from
    // three.
    EXPECT_EQ(b.Pixel(0, 0), Color32(152, 147, 142, 7));
    for (int x = 1; x < 4; ++x)
        EXPECT_EQ(b.Pixel(x, 0), original.Pixel(x, 0)); // the last three columns
    for (int x = 0; x < 4; ++x)
        EXPECT_EQ(b.Pixel(x, 1), original.Pixel(x, 1)); // the last row
}

TEST(WholePicture, MosaicTakesTopLeftColourAndKeepsAlpha)
{
    TBitmap32 b = Pattern(4, 4);
    const TBitmap32 original = b;
    Mosaic32(b, 3);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x) {
            // With size 3 on a picture of 4 by 4 the blocks start at 0 and 3, so the last column
            // and row form blocks cut off by the edge.
            const TColor32 block = original.Pixel(x < 3 ? 0 : 3, y < 3 ? 0 : 3);
            EXPECT_EQ(b.Pixel(x, y), SetAlpha(block, AlphaComponent(original.Pixel(x, y)))) << x << "," << y;
        }
    // Sizes below 2 have nothing to merge. Zero and negative sizes must leave the picture alone as
    // well, not divide by zero or loop.
    for (int s : {0, 1, -4}) {
        TBitmap32 same = Pattern(4, 4);
        Mosaic32(same, s);
        EXPECT_EQ(Pixels(same), Pixels(original)) << s;
    }
}

TEST(WholePicture, SplitBlurReadsPixelsAlreadyChanged)
{
    TBitmap32 b(3, 1);
    for (int x = 0; x < 3; ++x)
        b.SetPixel(x, 0, Gray32(uint8_t(x * 100), uint8_t(x * 100)));
    SplitBlur32(b, 1);
    // (0+0+100+100)/4 = 50; then (50+50+200+200)/4 = 125; then (125+125+200+200)/4 = 162.
    EXPECT_EQ(b.Pixel(0, 0), Gray32(50, 50));
    EXPECT_EQ(b.Pixel(1, 0), Gray32(125, 125));
    // The left sample is the 125 just written, while the right one lies outside and falls back to
    // the pixel's own 200. The mean 162.5 is cut down. Alpha equals the grey level in this
    // picture, so it shows that alpha is averaged the same way.
    EXPECT_EQ(b.Pixel(2, 0), Gray32(162, 162));

    // The largest int is included because adding it to a coordinate above 0 would overflow.
    for (int n : {50, 0, -3, 2147483647}) { // every sample falls back to the pixel itself, or nothing to do
        TBitmap32 p = Pattern(10, 10);
        const std::vector<TColor32> before = Pixels(p);
        SplitBlur32(p, n);
        EXPECT_EQ(Pixels(p), before) << n;
    }
}

TEST(WholePicture, FreeRotation)
{
    // Angle 0 enlarges slightly about the centre: a uniform picture stays uniform, edges included.
    TBitmap32 uniform = Filled(20, 10, Color32(10, 20, 30));
    // The ground is white, so an edge pixel that took even a little of it would no longer be (10,
    // 20, 30).
    RotateFree32(uniform, 0x00FFFFFF, 0);
    for (TColor32 p : Pixels(uniform))
        ASSERT_EQ(p, Color32(10, 20, 30));

    // 45 degrees on a transparent ground: uncovered corners are transparent white, the centre kept.
    TBitmap32 b = Filled(21, 21, Color32(200, 0, 0));
    // Set before the call so that the checks below can tell whether the rotation leaves the
    // caller's modes in place.
    b.SetDrawMode(dmBlend);
    b.SetCombineMode(cmMerge);
    RotateFree32(b, 0x00FFFFFF, 45);
    EXPECT_EQ(b.Width(), 21);
    // A corner is 10 * sqrt(2), about 14.1 pixels, from the centre. Turned by 45 degrees it falls
    // on an axis, beyond the picture's reach of about 10, so the ground shows there.
    EXPECT_EQ(b.Pixel(0, 0), 0x00FFFFFFu);
    EXPECT_EQ(b.Pixel(20, 20), 0x00FFFFFFu);
    EXPECT_EQ(b.Pixel(10, 10), Color32(200, 0, 0));
    EXPECT_EQ(b.DrawMode(), dmBlend); // the picture's settings stay
    EXPECT_EQ(b.CombineMode(), cmMerge);

    // Whole turns do not count, however many.
    for (double turns : {360.0 + 45, 1e6 * 360 + 45}) {
        TBitmap32 t = Filled(21, 21, Color32(200, 0, 0));
        t.SetDrawMode(dmBlend);
        t.SetCombineMode(cmMerge);
        // Both angles reduce to 45 degrees, so the result must match b pixel for pixel, even after
        // a million turns.
        RotateFree32(t, 0x00FFFFFF, turns);
        EXPECT_EQ(Pixels(t), Pixels(b)) << turns;
    }

    // Nothing to rotate, or no angle: unchanged.
    for (auto [w, h, angle] : {std::tuple{0, 0, 30.0}, std::tuple{1, 5, 30.0}, std::tuple{6, 1, 30.0},
                               std::tuple{6, 5, std::numeric_limits<double>::quiet_NaN()},
                               std::tuple{6, 5, std::numeric_limits<double>::infinity()}}) {
        // Covers an empty picture, pictures one pixel wide or high, and angles that are not
        // finite.
        TBitmap32 p = Pattern(w, h);
        const std::vector<TColor32> before = Pixels(p);
        RotateFree32(p, clBlack32, angle);
        EXPECT_EQ(Pixels(p), before) << w << "x" << h << " " << angle;
    }
}

TEST(WholePicture, EraseIsClippedAndCropKeepsTheRectanglesSize)
{
    struct Case {
        // Right and bottom are exclusive: {1, 1, 3, 2} covers columns 1 and 2 of row 1, hence two
        // erased pixels and a crop of 2 by 1. Erasing counts just the part on the picture, while
        // cropping keeps the full size: {3, 2, 9, 7} erases 2 by 2 pixels but crops to 6 by 5.
        TRect rect;
        int erased; // pixels that become transparent white
        int cropW, cropH;
    } cases[] = {
        {{1, 1, 3, 2}, 2, 2, 1},
        {{0, 0, 5, 4}, 20, 5, 4},
        {{3, 2, 9, 7}, 4, 6, 5},         // reaches beyond the right and bottom
        {{-10, -10, 1, 1}, 1, 11, 11},   // beyond the left and top
        {{2, 2, 2, 4}, 0, 5, 4},         // empty: nothing changes
        {{4, 3, 1, 1}, 0, 5, 4},         // corners out of order: empty
        {{50, 50, 53, 52}, 0, 3, 2},     // wholly outside: all transparent black
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rect.Left << "," << c.rect.Top << "," << c.rect.Right << "," << c.rect.Bottom);
        const TBitmap32 original = Pattern(5, 4);
        TBitmap32 erased = original;
        EraseRect32(erased, c.rect);
        int count = 0;
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 5; ++x) {
                // A rectangle with its corners out of order fails this test everywhere: no x is
                // both at least 4 and below 1.
                const bool inside = x >= c.rect.Left && x < c.rect.Right && y >= c.rect.Top && y < c.rect.Bottom;
                EXPECT_EQ(erased.Pixel(x, y), inside ? 0x00FFFFFFu : original.Pixel(x, y));
                count += inside;
            }
        // The count worked out by hand also checks the inside test above, which would otherwise be
        // its own proof.
        EXPECT_EQ(count, c.erased);

        TBitmap32 cropped = original;
        CropBitmap32(cropped, c.rect);
        ASSERT_EQ(cropped.Width(), c.cropW);
        ASSERT_EQ(cropped.Height(), c.cropH);
        const bool empty = c.rect.Right <= c.rect.Left || c.rect.Bottom <= c.rect.Top;
        // An empty rectangle leaves the picture as it was, so the comparison then starts at the
        // picture's own corner.
        const int left = empty ? 0 : c.rect.Left, top = empty ? 0 : c.rect.Top;
        for (int y = 0; y < c.cropH; ++y)
            for (int x = 0; x < c.cropW; ++x) {
                // Maps a cropped pixel back to its source. For {-10, -10, 1, 1} the cropped pixel
                // (10, 10) is the source's (0, 0), and the others lie off the picture and must be
                // 0.
                const int sx = x + left, sy = y + top;
                const bool onPicture = sx >= 0 && sx < 5 && sy >= 0 && sy < 4;
                EXPECT_EQ(cropped.Pixel(x, y), onPicture ? original.Pixel(sx, sy) : 0u) << x << "," << y;
            }
    }
    // A rectangle no bitmap can hold is refused with the bitmap's error, the picture kept.
    TBitmap32 huge = Pattern(5, 4);
    // The width would be 4000000000, more than an int can hold, so subtracting the edges in int
    // would overflow.
    EXPECT_THROW(CropBitmap32(huge, TRect{-2000000000, 0, 2000000000, 2}), EOutOfMemory);
    EXPECT_EQ(huge.Width(), 5);
}

TEST(AlphaParking, MaskHoldsAlphaWhileTheToneOperationRuns)
{
    const TBitmap32 source = Pattern(6, 3);
    TBitmap picture;
    source.AssignTo(picture);
    TBitmap mask;
    // Splits the picture in place: it becomes 24-bit, and the alpha moves to an 8-bit mask of the
    // same size.
    AlphaToMask(picture, mask);
    EXPECT_EQ(picture.PixelFormat(), pf24bit);
    ASSERT_EQ(mask.PixelFormat(), pf8bit);
    ASSERT_EQ(mask.Width(), 6);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x) {
            EXPECT_EQ(mask.ScanLine(y)[x], AlphaComponent(source.Pixel(x, y)));
            // A 24-bit row stores blue, green, red, so red is the third byte of a pixel.
            EXPECT_EQ(picture.ScanLine(y)[3 * x + 2], RedComponent(source.Pixel(x, y)));
        }
    // Needs the mask that AlphaToMask filled. The picture becomes 32-bit again, with alpha as the
    // fourth byte of each pixel.
    MaskToAlpha(picture, mask);
    EXPECT_EQ(picture.PixelFormat(), pf32bit);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 6; ++x)
            EXPECT_EQ(picture.ScanLine(y)[4 * x + 3], AlphaComponent(source.Pixel(x, y)));

    // The parked form puts every alpha back, even a picture transparent throughout.
    TBitmap32 clear = Filled(4, 4, Color32(10, 20, 30, 0));
    // The operation sees the 24-bit copy. Its first byte is the blue of the top left pixel, so 99
    // must turn up there while the alpha stays 0.
    RunParked(clear, [](TBitmap& p) {
        ASSERT_EQ(p.PixelFormat(), pf24bit);
        p.ScanLine(0)[0] = 99;
    });
    EXPECT_EQ(clear.Pixel(0, 0), Color32(10, 20, 99, 0));
    EXPECT_EQ(clear.Pixel(1, 0), Color32(10, 20, 30, 0));
}

TEST(AlphaParking, OpaquePicturesGiveTheSameColoursWithoutTheMask)
{
    // An opaque picture skips the mask; its colours must come out as those of the same picture with
    // one translucent pixel (which takes the mask), and its alpha stays 255. Also when the operation
    // changes the copy's size, as the masked form allows.
    const int w = 70, h = 45;
    TBitmap32 opaque(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            opaque.SetPixel(x, y, Color32(uint8_t(x * 3), uint8_t(y * 5), uint8_t(x ^ y)));
    TBitmap32 masked = opaque;
    // One translucent pixel is enough to send this copy through the mask. It sits in the last
    // corner, which the comparison below leaves out.
    masked.SetPixel(w - 1, h - 1, Color32(1, 2, 3, 77));
    // Works on bytes without regard to channels, and changes nearly every one, so a pixel lost or
    // moved on either path would show.
    auto invert = [](TBitmap& p) {
        ASSERT_EQ(p.PixelFormat(), pf24bit);
        for (int y = 0; y < p.Height(); ++y)
            for (int x = 0; x < 3 * p.Width(); ++x)
                p.ScanLine(y)[x] = uint8_t(255 - p.ScanLine(y)[x]);
    };
    RunParked(opaque, invert);
    RunParked(masked, invert);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            if (x != w - 1 || y != h - 1)
                ASSERT_EQ(opaque.Pixel(x, y), masked.Pixel(x, y)) << x << "," << y;
    // Checks against fixed values, since two paths with the same mistake would still agree: 9, 20
    // and 3 ^ 4 = 7 become 246, 235 and 248.
    EXPECT_EQ(opaque.Pixel(3, 4), Color32(uint8_t(255 - 9), uint8_t(255 - 20), uint8_t(255 - (3 ^ 4)), 255));
    EXPECT_EQ(masked.Pixel(w - 1, h - 1), Color32(254, 253, 252, 77));

    TBitmap32 grown = Filled(4, 3, Color32(10, 20, 30));
    // The operation widens its copy from 4 to 6 columns, and the picture has to take over the new
    // size instead of copying back into the old one.
    RunParked(grown, [](TBitmap& p) { p.SetSize(6, 3); });
    ASSERT_EQ(grown.Width(), 6);
    EXPECT_EQ(grown.Pixel(0, 0), Color32(10, 20, 30, 255));
}
