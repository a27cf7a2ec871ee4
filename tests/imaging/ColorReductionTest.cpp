/*
 * Tests the reduction of true colour to a palette, first in its parts and then as a whole: the
 * look-ups that map a colour to a palette entry, the ditherers that spread the error of that
 * choice, the octree that builds a palette, and ReduceBitmapColors, which uses them. A ditherer
 * works on a look-up that must outlive it, names the column it wants next and needs EndRow after
 * every row. Carried errors and cached matches make results depend on the scan order, so many
 * expected values hold only for the exact sequence of pixels used here.
 */
#include "imaging/ColorReduction.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

// Holds the palette index and the colour of the chosen entry, not the colour asked for. The
// members are int so that a failure prints numbers and not characters.
struct Match {
    int index;
    int r, g, b;
};

Match match(TColorLookup& lookup, int r, int g, int b)
{
    uint8_t cr, cg, cb;
    int i = lookup.MatchColor(uint8_t(r), uint8_t(g), uint8_t(b), cr, cg, cb);
    return {i, cr, cg, cb};
}

// Runs a ditherer over a grey picture (R = G = B) the way ReduceBitmapColors scans it.
std::vector<std::vector<int>> ditherGrey(TDiffusionKind kind, TColorLookup& lookup,
                                         const std::vector<std::vector<int>>& picture)
{
    const int width = int(picture[0].size());
    auto ditherer = CreateDitherer(kind, width, lookup);
    std::vector<std::vector<int>> out;
    for (const auto& row : picture) {
        // The -1 marks a column that the ditherer has not visited, so a skipped pixel shows up in
        // the comparison.
        std::vector<int> indices(size_t(width), -1);
        // The ditherer picks the column, which lets it scan a row from either end. The row is over
        // once the column leaves the picture on the left or on the right, so both bounds are
        // tested.
        for (int x = ditherer->Column(); x >= 0 && x < width; x = ditherer->Column()) {
            uint8_t v = uint8_t(row[size_t(x)]);
            indices[size_t(x)] = ditherer->ProcessPixel(v, v, v);
        }
        // Must follow each row, the last one included: it moves the errors on to the next row and
        // sets the column where that row starts.
        ditherer->EndRow();
        out.push_back(indices);
    }
    return out;
}

// The colours are dealt out row by row and start again when the list ends, so a list of one fills
// the picture. The list must not be empty, since its size is the divisor.
TBitmap makeBitmap24(int w, int h, const std::vector<uint32_t>& rgb)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint32_t c = rgb[size_t(y * w + x) % rgb.size()];
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = uint8_t(c);
            p[1] = uint8_t(c >> 8);
            p[2] = uint8_t(c >> 16);
        }
    return b;
}

}  // namespace

// The weights 77, 150 and 29 add up to 256, so a grey v gives 256 * v: 127 gives 32512 and is
// black, 128 gives 32768 and is white. The dithering tests below rely on that border.
TEST(ColorLookup, MonochromeThresholdAt32513)
{
    TPalette pal = BlackWhitePalette();
    TMonochromeLookup lookup(pal);
    Match black = match(lookup, 56, 188, 0);  // 77R + 150G + 29B = 32512
    Match white = match(lookup, 19, 207, 0);  // = 32513
    EXPECT_EQ(black.index, 0);
    EXPECT_EQ(black.r, 0);
    EXPECT_EQ(white.index, 1);
    EXPECT_EQ(white.b, 255);
}

// All the pairs fit (value + 3) div 51: 47 gives 50 div 51 = 0 and 48 gives 51 div 51 = 1. This is
// not the nearest level, as 47 is closer to 51 than to 0.
TEST(ColorLookup, CubeLevelBoundaries)
{
    TPalette pal = CubePalette216();
    TNetscapeColorLookup lookup(pal);
    const struct {
        int value, level;
    } cases[] = {{0, 0}, {47, 0}, {48, 1}, {98, 1}, {99, 2}, {251, 4}, {252, 5}, {255, 5}};
    // Red counts 36 in the index and blue 1, so the same value is tried in the highest and in the
    // lowest place.
    for (const auto& c : cases) {
        Match m = match(lookup, c.value, 0, 0);
        EXPECT_EQ(m.index, 36 * c.level) << c.value;
        EXPECT_EQ(m.r, 51 * c.level) << c.value;
        EXPECT_EQ(match(lookup, 0, 0, c.value).index, c.level) << c.value;
    }
    Match m = match(lookup, 100, 200, 50);  // levels 2, 3, 1
    EXPECT_EQ(m.index, 36 * 2 + 6 * 3 + 1);
    EXPECT_EQ(pal[size_t(m.index)], (TPaletteEntry{102, 153, 51, 0}));
}

TEST(ColorLookup, GreyIsLuma)
{
    TPalette pal = GrayPalette256();
    TGrayScaleLookup lookup(pal);
    Match m = match(lookup, 30, 20, 10);  // (2310 + 3000 + 290) div 256 = 21
    EXPECT_EQ(m.index, 21);
    EXPECT_EQ(m.g, 21);
    // White gives 255 * 256 = 65280, and 65280 div 256 = 255, so the brightest colour reaches the
    // last entry without passing it.
    EXPECT_EQ(match(lookup, 255, 255, 255).index, 255);
}

TEST(ColorLookup, FastLookupCachesPerCellInScanOrder)
{
    TPalette pal = {{0, 0, 0, 0}, {20, 0, 0, 0}};
    TFastColorLookup lookup(pal);
    // 8 and 15 share the cell red 8..15: the first decides (0 is nearer to 8) and 15 gets the same
    // entry although 20 is nearer to it.
    EXPECT_EQ(match(lookup, 8, 0, 0).index, 0);
    EXPECT_EQ(match(lookup, 15, 0, 0).index, 0);

    // The cache belongs to the object, so a new look-up is needed to try the other order. Now 15
    // comes first, is 5 away from 20 and 15 away from 0, and passes entry 1 on to 8.
    TFastColorLookup fresh(pal);
    EXPECT_EQ(match(fresh, 15, 0, 0).index, 1);
    EXPECT_EQ(match(fresh, 8, 0, 0).index, 1);
}

TEST(ColorLookup, FastLookupFirstOfEqualDistancesWins)
{
    TPalette pal = {{0, 0, 100, 0}, {100, 0, 0, 0}, {0, 0, 200, 0}};
    TFastColorLookup lookup(pal);
    // Entries 0 and 1 both differ from this colour by 50 in red and 50 in blue, so only their
    // order in the palette decides.
    Match m = match(lookup, 50, 0, 50);
    EXPECT_EQ(m.index, 0);
    EXPECT_EQ(m.b, 100);
    // An entry's own colour claims its cell at construction.
    EXPECT_EQ(match(lookup, 0, 0, 200).index, 2);
}

// The row of three ends with 100 - 48 = 52, which is black. Each call of ditherGrey creates its
// own ditherer, so no error passes from one picture to the next.
TEST(Dither, FloydSteinbergWorkedByHand)
{
    TPalette pal = BlackWhitePalette();
    TMonochromeLookup lookup(pal);
    // Row 0 left to right: 100 -> black, error 100; next pixel (0 + 7 * 100 + 8) div 16 = 44 -> 144,
    // white, error -111, giving the row below 500 - 333 = 167 at x 0 and 100 - 555 = -455 at x 1.
    // Row 1 right to left: 100 + (-455 + 8) div 16 = 73 -> black, error 73; x 0: 100 + (167 + 511 + 8)
    // div 16 = 142 -> white.
    EXPECT_EQ(ditherGrey(dkFloydSteinberg, lookup, {{100, 100}, {100, 100}}),
              (std::vector<std::vector<int>>{{0, 1}, {1, 0}}));
    // (-777 + 8) div 16 truncates towards zero to -48.
    EXPECT_EQ(ditherGrey(dkFloydSteinberg, lookup, {{100, 100, 100}}), (std::vector<std::vector<int>>{{0, 1, 0}}));
}

// Worked by hand from each kernel's weights, black and white (grey 127 is black, 128 white).
// One row of 100s tests the current row's weights: Stucki (div 42; 8, 4): 100 black (error 100);
// 100 + (800 + 21) / 42 = 119 black; 100 + (400 + 952 + 21) / 42 = 132 white. Sierra (32; 5, 3):
// 100; 100 + 516 / 32 = 116; 100 + (300 + 580 + 16) / 32 = 128 white. Jarvis-Judice-Ninke (48; 7, 5):
// 100; 100 + 724 / 48 = 115; 100 + (500 + 805 + 24) / 48 = 127 black. Burkes (32; 8, 4): 100;
// 100 + 816 / 32 = 125; 100 + (400 + 1000 + 16) / 32 = 144 white. Stevenson-Arce (200; ahead 2: 32)
// on 120s: 120; 120 + 100 / 200 = 120; 120 + (3840 + 100) / 200 = 139 white.
// One column of two 110s tests the weight straight below: Stucki 8: 110 + (880 + 21) / 42 = 131
// white; Sierra 5: 110 + 566 / 32 = 127 black; JJN 7: 110 + 794 / 48 = 126 black; Burkes 8:
// 110 + 896 / 32 = 138 white; Stevenson-Arce has no weight below in the next row: 110 black.
TEST(Dither, EachKernelWorkedByHand)
{
    TPalette pal = BlackWhitePalette();
    TMonochromeLookup lookup(pal);
    using R = std::vector<std::vector<int>>;
    // Stevenson-Arce gets a row of 120s because its one weight ahead in the row skips a pixel:
    // with 100s the third pixel would only reach 100 + 3300 / 200 = 116 and stay black, so the
    // weight would not show.
    const struct {
        TDiffusionKind kind;
        int rowGrey;
        std::vector<int> row;
        std::vector<int> column;
    } cases[] = {
        {dkStucki, 100, {0, 0, 1}, {0, 1}},
        {dkSierra, 100, {0, 0, 1}, {0, 0}},
        {dkJarvisJudiceNinke, 100, {0, 0, 0}, {0, 0}},
        {dkBurkes, 100, {0, 0, 1}, {0, 1}},
        {dkStevensonArce, 120, {0, 0, 1}, {0, 0}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(ditherGrey(c.kind, lookup, {std::vector<int>(3, c.rowGrey)}), R{c.row}) << int(c.kind);
        EXPECT_EQ(ditherGrey(c.kind, lookup, {{110}, {110}}), (R{{c.column[0]}, {c.column[1]}})) << int(c.kind);
    }
}

TEST(Dither, EachKernelOnAFlatGrey)
{
    TPalette pal = BlackWhitePalette();
    TMonochromeLookup lookup(pal);
    // Grey 90 lies below the threshold, so without diffusion everything is black and each 1 in the
    // table comes from carried error alone. Four rows also let errors from further up arrive.
    const std::vector<std::vector<int>> grey(4, std::vector<int>(7, 90));
    using R = std::vector<std::vector<int>>;
    // The first Floyd-Steinberg row runs 90 black; 90 + 638 / 16 = 129 white, error -126; 90 - 54
    // = 36 black; 90 + 260 / 16 = 106 black; 90 + 750 / 16 = 136 white, error -119; then 39 and
    // 107, both black.
    const struct {
        TDiffusionKind kind;
        R expected;
    } cases[] = {
        {dkNearestOnly, R(4, std::vector<int>(7, 0))},
        {dkFloydSteinberg, {{0, 1, 0, 0, 1, 0, 0}, {0, 0, 1, 0, 0, 1, 0}, {0, 1, 0, 0, 1, 0, 1}, {1, 0, 0, 1, 0, 0, 0}}},
        {dkStucki, {{0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 1, 1, 0, 1}, {0, 1, 0, 0, 1, 0, 0}, {0, 0, 1, 0, 0, 1, 0}}},
        {dkSierra, {{0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 1, 1, 0, 1}, {0, 1, 0, 0, 1, 0, 0}, {0, 1, 0, 0, 1, 0, 0}}},
        {dkJarvisJudiceNinke,
         {{0, 0, 0, 0, 0, 0, 0}, {0, 1, 1, 0, 1, 1, 0}, {0, 0, 1, 0, 0, 1, 0}, {0, 1, 0, 0, 0, 0, 0}}},
        {dkStevensonArce, {{0, 0, 0, 0, 0, 0, 0}, {0, 1, 0, 0, 1, 1, 0}, {0, 1, 0, 0, 0, 1, 0}, {1, 0, 0, 1, 0, 1, 0}}},
        {dkBurkes, {{0, 0, 1, 0, 0, 0, 1}, {1, 0, 0, 1, 0, 1, 0}, {0, 1, 0, 0, 1, 0, 0}, {0, 0, 1, 0, 0, 1, 0}}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ditherGrey(c.kind, lookup, grey), c.expected) << int(c.kind);
}

TEST(Dither, EachKernelOnTheCube)
{
    TPalette pal = CubePalette216();
    TNetscapeColorLookup lookup(pal);
    // In the first row Floyd-Steinberg sees 20, 79, 142, 198, 250 and 60, which are levels 0, 1,
    // 2, 3, 4 and 1. The last pixel tells the kernels apart: with Stevenson-Arce it reaches only
    // 40 + 1060 / 200 = 45, under the border of 48, and stays at level 0.
    const std::vector<std::vector<int>> picture = {{20, 70, 130, 180, 230, 40},
                                                   {100, 10, 250, 60, 140, 200},
                                                   {33, 77, 111, 155, 199, 222},
                                                   {5, 95, 125, 175, 35, 65}};
    using R = std::vector<std::vector<int>>;
    // Grey levels; the cube index of grey level l is 43 l.
    const struct {
        TDiffusionKind kind;
        R levels;
    } cases[] = {
        {dkFloydSteinberg, {{0, 1, 2, 3, 4, 1}, {2, 0, 5, 1, 3, 4}, {0, 2, 2, 3, 4, 4}, {0, 2, 3, 3, 1, 1}}},
        {dkStucki, {{0, 1, 2, 3, 4, 1}, {2, 0, 5, 1, 3, 4}, {0, 1, 2, 3, 4, 4}, {0, 2, 3, 3, 1, 1}}},
        {dkJarvisJudiceNinke, {{0, 1, 2, 3, 4, 1}, {2, 0, 5, 1, 3, 4}, {0, 1, 2, 3, 4, 4}, {0, 2, 2, 3, 1, 1}}},
        {dkStevensonArce, {{0, 1, 2, 3, 4, 0}, {2, 0, 5, 1, 3, 4}, {0, 1, 2, 3, 4, 4}, {0, 2, 2, 3, 1, 1}}},
        {dkBurkes, {{0, 1, 2, 3, 4, 1}, {2, 0, 5, 1, 3, 4}, {0, 2, 2, 3, 4, 4}, {0, 2, 2, 3, 1, 1}}},
    };
    // Equal levels in all three channels give the index 36 l + 6 l + l = 43 l.
    for (const auto& c : cases) {
        R expected = c.levels;
        for (auto& row : expected)
            for (int& v : row)
                v *= 43;
        EXPECT_EQ(ditherGrey(c.kind, lookup, picture), expected) << int(c.kind);
    }
}

// With a single column every weight to the left or right points outside the row, and only those
// straight below can take effect.
TEST(Dither, OnePixelWideStaysInsideTheRow)
{
    TPalette pal = CubePalette216();
    TNetscapeColorLookup lookup(pal);
    // Walks the kinds by number, so it covers them all only while their values run without gaps
    // from dkNearestOnly to dkBurkes.
    for (int k = dkNearestOnly; k <= dkBurkes; ++k) {
        auto out = ditherGrey(TDiffusionKind(k), lookup, {{30}, {30}, {30}, {30}, {30}});
        ASSERT_EQ(out.size(), 5u);
        for (const auto& row : out)
            EXPECT_TRUE(row[0] == 0 || row[0] == 43) << k;
    }
}

TEST(Octree, TwoColoursInDepthFirstOrderThenBlack)
{
    TColorQuantizer q(2);
    q.AddColor(255, 0, 0);  // child 4 at every level
    q.AddColor(0, 255, 0);  // child 2
    EXPECT_EQ(q.LeafCount(), 2);
    // The order follows the tree and not the order of adding, so green, child 2, comes before red,
    // child 4. Asking for more entries than there are leaves fills the rest with black.
    TPalette p = q.Palette(4);
    EXPECT_EQ(p, (TPalette{{0, 255, 0, 0}, {255, 0, 0, 0}, {0, 0, 0, 0}, {0, 0, 0, 0}}));
}

TEST(Octree, MergesUpToTheRootWhenBranchesSplitThere)
{
    // Three colours that part at the root: every level below holds one-child nodes, so merging
    // only drops the leaf count when the root itself is merged.
    TColorQuantizer q(2);
    q.AddColor(255, 0, 0);
    q.AddColor(0, 255, 0);
    q.AddColor(0, 0, 255);
    // The limit was 2, but merging the root puts all three colours into one leaf, whose mean is
    // 255 div 3 = 85 in each channel.
    EXPECT_EQ(q.LeafCount(), 1);
    EXPECT_EQ(q.Palette(2), (TPalette{{85, 85, 85, 0}, {0, 0, 0, 0}}));
}

TEST(Octree, MergesDeepestLevelFirst)
{
    TColorQuantizer q(2);
    q.AddColor(200, 200, 200);
    q.AddColor(201, 200, 200);  // parts from the first at level 7
    q.AddColor(0, 0, 0);
    // 200 and 201 differ only in their last bit, so they share a path down to the deepest level
    // and are merged first. Black keeps its own leaf and comes first in the palette, as child 0.
    EXPECT_EQ(q.LeafCount(), 2);
    TPalette p = q.Palette(2);
    EXPECT_EQ(p[0], (TPaletteEntry{0, 0, 0, 0}));
    EXPECT_EQ(p[1], (TPaletteEntry{200, 200, 200, 0}));  // (200 + 201) div 2
}

// 17000000 x 255 = 4335000000, just above the 4294967296 values of an unsigned 32-bit number. A
// 32-bit channel sum would wrap round and the mean would no longer be 255.
TEST(Octree, SumsDoNotOverflowOnBigPictures)
{
    TColorQuantizer q(256);
    for (int i = 0; i < 17000000; ++i)
        q.AddColor(255, 255, 255);
    EXPECT_EQ(q.Palette(256)[0], (TPaletteEntry{255, 255, 255, 0}));
}

TEST(ReduceBitmapColors, KindZeroGivesA24BitCopy)
{
    TBitmap src = makeBitmap24(3, 2, {0x102030, 0x405060});
    src.SetPixelFormat(pf32bit);
    // The diffusion kind is out of range, yet the call succeeds, because nothing is dithered when
    // true colour is kept. The same sort of value with a palette choice gives an empty bitmap in
    // the next test.
    auto out = ReduceBitmapColors(src, pcKeepTrueColor, TDiffusionKind(99), nullptr, 8);
    ASSERT_EQ(out->PixelFormat(), pf24bit);
    EXPECT_EQ(out->Width(), 3);
    EXPECT_EQ(out->ScanLine(0)[2], 0x10);
    EXPECT_EQ(src.PixelFormat(), pf32bit);
}

// Bad arguments are reported by a bitmap without pixels, not by an exception or a null pointer, so
// a caller has to test Empty before using the result.
TEST(ReduceBitmapColors, BadArgumentsGiveAnEmptyBitmap)
{
    TBitmap src = makeBitmap24(2, 2, {0x808080});
    EXPECT_TRUE(ReduceBitmapColors(src, TPaletteChoice(10), dkNearestOnly, nullptr, 8)->Empty());
    EXPECT_TRUE(ReduceBitmapColors(src, pcGray256, TDiffusionKind(7), nullptr, 8)->Empty());
    TPalette none;
    EXPECT_TRUE(ReduceBitmapColors(src, pcGivenPalette, dkNearestOnly, &none, 8)->Empty());
    EXPECT_TRUE(ReduceBitmapColors(src, pcGivenPalette, dkNearestOnly, nullptr, 8)->Empty());
}

TEST(ReduceBitmapColors, OneColourOctree)
{
    TBitmap src = makeBitmap24(5, 3, {0x3366CC});
    src.SetPixelFormat(pf32bit);
    // With a single colour the palette holds it exactly, no error arises and the diffusion has
    // nothing to spread, so every pixel keeps index 0.
    auto out = ReduceBitmapColors(src, pcOctree, dkFloydSteinberg, nullptr, 8);
    EXPECT_EQ(src.PixelFormat(), pf24bit);  // the source is switched in place
    ASSERT_EQ(out->PixelFormat(), pf8bit);
    ASSERT_EQ(out->Palette().size(), 256u);
    EXPECT_EQ(out->Palette()[0].rgbRed, 0x33);
    EXPECT_EQ(out->Palette()[0].rgbGreen, 0x66);
    EXPECT_EQ(out->Palette()[0].rgbBlue, 0xCC);
    for (size_t i = 1; i < 256; ++i)
        EXPECT_EQ(out->Palette()[i].rgbRed | out->Palette()[i].rgbGreen | out->Palette()[i].rgbBlue, 0) << i;
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x)
            EXPECT_EQ(out->ScanLine(y)[x], 0);
}

TEST(ReduceBitmapColors, SameInputSameOutput)
{
    std::vector<uint32_t> colours;
    // The larger products pass 24 bits, and makeBitmap24 drops what lies above the red byte. The
    // 97 colours do not divide evenly into rows of 31, so the rows differ.
    for (uint32_t i = 0; i < 97; ++i)
        colours.push_back(i * 0x0A1B2C + 0x123456);
    // The copy is taken before the first reduction, because ReduceBitmapColors can change the
    // pixel format of its source.
    TBitmap a = makeBitmap24(31, 17, colours), b = a;
    auto ra = ReduceBitmapColors(a, pcOctree, dkFloydSteinberg, nullptr, 4);
    auto rb = ReduceBitmapColors(b, pcOctree, dkFloydSteinberg, nullptr, 4);
    ASSERT_EQ(ra->Palette().size(), rb->Palette().size());
    for (size_t i = 0; i < ra->Palette().size(); ++i)
        EXPECT_EQ(ra->Palette()[i].rgbRed, rb->Palette()[i].rgbRed);
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 31; ++x)
            ASSERT_EQ(ra->ScanLine(y)[x], rb->ScanLine(y)[x]);
}

TEST(ReduceBitmapColors, FixedPalettesAndTheirSlots)
{
    TBitmap src = makeBitmap24(4, 1, {0x000000, 0xFFFFFF, 0xFF0000, 0x808080});
    // The pixels are black, white, red and mid grey. Red has the luma 77 * 255 div 256 = 76, which
    // is index 76 among 256 greys and black in two colours. In the cube red is 36 * 5 = 180, and
    // grey 128 is level 2, 43 * 2 = 86.
    const struct {
        TPaletteChoice kind;
        size_t count;
        std::vector<int> indices;
    } cases[] = {
        {pcWindowsSystem20, 20, {0, 19, 13, 12}},
        {pcWindowsGray4, 4, {0, 3, 0, 1}},
        {pcBlackWhite, 2, {0, 1, 0, 1}},
        {pcGray256, 256, {0, 255, 76, 128}},
        {pcColorCube216, 216, {0, 215, 180, 86}},
        // Quantised places from 10 on, depth first: black, red, grey, white.
        {pcOctreeWithSystemColors, 256, {0, 13, 11, 12}},
    };
    for (const auto& c : cases) {
        // Without diffusion no pixel affects its neighbours, so each index can be checked by
        // itself.
        auto out = ReduceBitmapColors(src, c.kind, dkNearestOnly, nullptr, 8);
        ASSERT_EQ(out->PixelFormat(), pf8bit) << int(c.kind);
        for (int x = 0; x < 4; ++x)
            EXPECT_EQ(out->ScanLine(0)[x], c.indices[size_t(x)]) << int(c.kind) << " x " << x;
        // Slots beyond the palette are zero.
        if (c.count < 256) {
            // The output table has 256 slots whatever the palette's size, so c.count is the first
            // unused one; a full palette has none, hence the condition.
            const TRGBQuad& q = out->Palette()[c.count];
            EXPECT_EQ(q.rgbRed | q.rgbGreen | q.rgbBlue, 0) << int(c.kind);
        }
    }
    // White goes to the nearer entry, 250. The blue value 3 shows that the entries, given as red,
    // green, blue, are carried over by channel and not by position.
    TPalette given = {{1, 2, 3, 0}, {250, 250, 250, 0}};
    auto out = ReduceBitmapColors(src, pcGivenPalette, dkNearestOnly, &given, 8);
    EXPECT_EQ(out->ScanLine(0)[1], 1);
    EXPECT_EQ(out->Palette()[0].rgbBlue, 3);
}

TEST(DIBWriter, RefusesBadArguments)
{
    TBitmap target;
    TPalette pal = Gray4Palette();
    EXPECT_THROW(TDIBWriter(target, pf16bit, 2, 2, pal), EInvalidGraphic);
    EXPECT_THROW(TDIBWriter(target, pf8bit, 0, 2, pal), EInvalidGraphic);
    EXPECT_THROW(TDIBWriter(target, pf8bit, 2, 0, pal), EInvalidGraphic);
    // At three bytes a pixel this would be 30000000000 bytes, and it is refused with a different
    // exception from the bad formats and sizes.
    EXPECT_THROW(TDIBWriter(target, pf24bit, 100000, 100000, pal), EOutOfMemory);
    // The failed attempts above leave the target usable. Valid rows run from 0 to height - 1,
    // counted from the top like ScanLine, and the target is examined only after Finish.
    TDIBWriter w(target, pf8bit, 3, 2, pal);
    EXPECT_THROW(w.RowPointer(2), EInvalidGraphicOperation);
    EXPECT_THROW(w.RowPointer(-1), EInvalidGraphicOperation);
    w.RowPointer(0)[2] = 3;
    w.RowPointer(1)[0] = 1;
    w.Finish();
    ASSERT_EQ(target.Width(), 3);
    EXPECT_EQ(target.ScanLine(0)[2], 3);
    EXPECT_EQ(target.ScanLine(1)[0], 1);
    EXPECT_EQ(target.Palette()[1].rgbRed, 128);
}
