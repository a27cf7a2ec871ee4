// Stretched drawing through the resamplers, and affine transforms.
#include "platform/graphics32/GR32.h"
#include "platform/graphics32/GR32_Resamplers.h"
#include "platform/graphics32/GR32_Transforms.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>

namespace {

const TStretchFilter kFilters[] = {sfNearest, sfLinear, sfSpline, sfLanczos, sfMitchell};

TBitmap32 Noise(int w, int h, unsigned seed = 1)
{
    std::mt19937 rng(seed);
    TBitmap32 b(w, h);
    for (int i = 0; i < w * h; ++i)
        b.Bits()[i] = rng();
    return b;
}

bool SamePixels(const TBitmap32& a, const TBitmap32& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height())
        return false;
    return std::equal(a.Bits(), a.Bits() + size_t(a.Width()) * a.Height(), b.Bits());
}

TBitmap32 Stretched(const TBitmap32& src, int w, int h, TStretchFilter filter)
{
    TBitmap32 s = src;
    s.SetStretchFilter(filter);
    TBitmap32 dst(w, h);
    dst.Draw(TRect{0, 0, w, h}, s.BoundsRect(), s);
    return dst;
}

} // namespace

TEST(Graphics32Resample, OneToOneIsACopy)
{
    const TBitmap32 src = Noise(37, 23);
    for (TStretchFilter f : kFilters) {
        EXPECT_TRUE(SamePixels(Stretched(src, 37, 23, f), src)) << int(f);
        // A part drawn at the same size elsewhere: a shifted copy.
        TBitmap32 s = src;
        s.SetStretchFilter(f);
        TBitmap32 dst(20, 20);
        dst.Draw(TRect{3, 4, 13, 19}, TRect{5, 2, 15, 17}, s);
        EXPECT_EQ(dst.Pixel(3, 4), src.Pixel(5, 2));
        EXPECT_EQ(dst.Pixel(12, 18), src.Pixel(14, 16));
        EXPECT_EQ(dst.Pixel(13, 4), 0u);
        // Only one direction stretched: the other stays exact. Rows of one colour each stay
        // those colours when widened, columns when heightened.
        TBitmap32 rows(37, 23), cols(37, 23);
        for (int y = 0; y < 23; ++y)
            for (int x = 0; x < 37; ++x) {
                rows.SetPixel(x, y, src.Pixel(0, y));
                cols.SetPixel(x, y, src.Pixel(x, 0));
            }
        const TBitmap32 wide = Stretched(rows, 80, 23, f);
        const TBitmap32 tall = Stretched(cols, 37, 61, f);
        for (int y = 0; y < 23; ++y)
            ASSERT_EQ(wide.Pixel(int(y * 3.4), y), src.Pixel(0, y)) << int(f);
        for (int x = 0; x < 37; ++x)
            ASSERT_EQ(tall.Pixel(x, int(x * 1.6)), src.Pixel(x, 0)) << int(f);
    }
}

TEST(Graphics32Resample, ConstantPicturesStayConstant)
{
    for (TColor32 c : {Color32(10, 200, 77, 128), Color32(255, 255, 255, 0), Color32(3, 2, 1, 255)}) {
        TBitmap32 src(97, 53);
        src.Clear(c);
        for (TStretchFilter f : kFilters)
            for (auto [w, h] : {std::pair{31, 17}, std::pair{250, 140}, std::pair{1, 1}, std::pair{97, 5}}) {
                const TBitmap32 out = Stretched(src, w, h, f);
                for (int i = 0; i < w * h; ++i)
                    ASSERT_EQ(out.Bits()[i], c) << int(f) << " " << w << "x" << h << " at " << i;
            }
    }
}

TEST(Graphics32Resample, RampsStayRamps)
{
    // Symmetric kernels reproduce a linear ramp; at a third of the size output column i sits over
    // source column 3i + 1, and across the band boundaries of the threaded path.
    TBitmap32 src(768, 900);
    for (int y = 0; y < 900; ++y)
        for (int x = 0; x < 768; ++x)
            src.SetPixel(x, y, Color32(uint8_t(x / 3), uint8_t(y / 4), 0, 255));
    TBitmap32 ramp(600, 600);
    for (int y = 0; y < 600; ++y)
        for (int x = 0; x < 600; ++x)
            ramp.SetPixel(x, y, Color32(uint8_t(x % 200), uint8_t(y % 200), 9, 255));
    for (TStretchFilter f : {sfLinear, sfLanczos, sfMitchell, sfSpline}) {
        const TBitmap32 out = Stretched(ramp, 200, 200, f);
        for (int y = 2; y < 64; ++y)
            for (int x = 2; x < 64; ++x) // away from the edges and the wrap of the ramp
                ASSERT_EQ(out.Pixel(x, y), Color32(uint8_t(3 * x + 1), uint8_t(3 * y + 1), 9, 255))
                    << int(f) << " " << x << "," << y;
        // A large job, so the rows are split among threads: still smooth and monotonic.
        const TBitmap32 big = Stretched(src, 256, 300, f);
        for (int y = 1; y < 300; ++y)
            ASSERT_GE(GreenComponent(big.Pixel(100, y)), GreenComponent(big.Pixel(100, y - 1))) << int(f) << " " << y;
    }
}

TEST(Graphics32Resample, ThreadedTilesMatchOneThread)
{
    // A job this large is cut into tiles on several threads; small windows of the same stretch,
    // each done on one thread, must give the very same pixels, across tile edges too.
    const TBitmap32 src = Noise(1536, 1800, 11);
    for (TStretchFilter f : {sfLanczos, sfLinear}) {
        const TBitmap32 big = Stretched(src, 512, 600, f);
        TBitmap32 s = src;
        s.SetStretchFilter(f);
        for (auto [x0, y0] : {std::pair{0, 0}, std::pair{37, 81}, std::pair{200, 250}, std::pair{412, 500}}) {
            TBitmap32 part(100, 100);
            part.Draw(TRect{-x0, -y0, 512 - x0, 600 - y0}, s.BoundsRect(), s);
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 100; ++x)
                    ASSERT_EQ(part.Pixel(x, y), big.Pixel(x0 + x, y0 + y)) << int(f) << " " << x0 + x << "," << y0 + y;
        }
    }
}

TEST(Graphics32Resample, LinearValuesWorkedOutByHand)
{
    // Two pixels, 0 and 200, doubled: output centres fall at -0.25, 0.25, 0.75 and 1.25 source
    // pixels, so the values are 0 (edge repeated), 50, 150 and 200.
    TBitmap32 src(2, 1);
    src.SetPixel(0, 0, Gray32(0));
    src.SetPixel(1, 0, Gray32(200));
    const TBitmap32 out = Stretched(src, 4, 1, sfLinear);
    EXPECT_EQ(out.Pixel(0, 0), Gray32(0));
    EXPECT_EQ(out.Pixel(1, 0), Gray32(50));
    EXPECT_EQ(out.Pixel(2, 0), Gray32(150));
    EXPECT_EQ(out.Pixel(3, 0), Gray32(200));

    // Shifted by half a pixel: the target pixel 1 sits between the two source pixels; pixel 2
    // lies past the source's edge and keeps what it had.
    src.SetStretchFilter(sfLinear);
    TAffineTransformation t;
    t.SrcRect = TFloatRect{0, 0, 2, 1};
    t.Translate(0.5, 0);
    TBitmap32 dst(3, 1);
    dst.Clear(0x12345678);
    Transform(dst, src, t);
    EXPECT_EQ(dst.Pixel(0, 0), Gray32(0));
    EXPECT_EQ(dst.Pixel(1, 0), Gray32(100));
    EXPECT_EQ(dst.Pixel(2, 0), 0x12345678u);
}

TEST(Graphics32Resample, StraightAlphaKeepsColoursClean)
{
    // Opaque red beside transparent blue, shrunk to one pixel: half covered and red, not purple.
    TBitmap32 src(2, 1);
    src.SetPixel(0, 0, Color32(255, 0, 0, 255));
    src.SetPixel(1, 0, Color32(0, 0, 255, 0));
    const TColor32 c = Stretched(src, 1, 1, sfLinear).Pixel(0, 0);
    EXPECT_NEAR(AlphaComponent(c), 128, 1);
    EXPECT_GE(RedComponent(c), 250);
    EXPECT_LE(BlueComponent(c), 2);
}

TEST(Graphics32Resample, ClippingAndOddRectangles)
{
    const TBitmap32 src = Noise(40, 30, 7);
    for (TStretchFilter f : kFilters) {
        TBitmap32 s = src;
        s.SetStretchFilter(f);
        TBitmap32 full(100, 80), part(60, 50);
        full.Draw(TRect{0, 0, 100, 80}, s.BoundsRect(), s);
        // The same rectangle seen through a smaller target: the visible part matches.
        part.Draw(TRect{-20, -10, 80, 70}, s.BoundsRect(), s);
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 60; ++x)
                ASSERT_EQ(part.Pixel(x, y), full.Pixel(x + 20, y + 10)) << int(f);
        // Far larger than the target, and source rectangles partly or wholly outside the source.
        TBitmap32 d(50, 50);
        d.Draw(TRect{-100000, -100000, 100000, 100000}, s.BoundsRect(), s);
        d.Draw(TRect{0, 0, 50, 50}, TRect{-40, -30, 40, 30}, s);
        d.Clear(0x01020304);
        d.Draw(TRect{0, 0, 50, 50}, TRect{100, 100, 140, 130}, s);
        EXPECT_EQ(d.Pixel(25, 25), 0x01020304u);
        d.Draw(TRect{10, 10, 0, 0}, s.BoundsRect(), s);
        d.Draw(TRect{0, 0, 50, 50}, TRect{5, 5, 5, 9}, s);
        EXPECT_EQ(d.Pixel(25, 25), 0x01020304u);
        // A source rectangle hanging over the left edge draws only where the source is.
        d.Draw(TRect{0, 0, 50, 50}, TRect{-40, 0, 40, 30}, s);
        EXPECT_EQ(d.Pixel(10, 25), 0x01020304u);
        EXPECT_NE(d.Pixel(40, 25), 0x01020304u);
        // A bitmap stretched onto itself reads the pixels as they were; taps stop at the source
        // rectangle, so it is the same as stretching a cut-out copy.
        TBitmap32 self = s;
        self.Draw(TRect{0, 0, 40, 30}, TRect{0, 0, 20, 15}, self);
        TBitmap32 quarter(20, 15);
        quarter.Draw(0, 0, src);
        EXPECT_TRUE(SamePixels(self, Stretched(quarter, 40, 30, f))) << int(f);
    }
}

TEST(Graphics32Resample, AbsurdShapesStayCheap)
{
    // A long strip shrunk to a few pixels would need enormous weight tables; it is sampled.
    for (int len : {1000000, 4000000}) {
        TBitmap32 strip(len, 1);
        strip.Clear(Color32(5, 6, 7, 8));
        strip.SetStretchFilter(sfLanczos);
        TBitmap32 dot(3, 2);
        dot.Draw(dot.BoundsRect(), strip.BoundsRect(), strip);
        EXPECT_EQ(dot.Pixel(2, 1), Color32(5, 6, 7, 8)) << len;
        strip.Rotate90();
        TBitmap32 col(2, 3);
        col.Draw(col.BoundsRect(), strip.BoundsRect(), strip);
        EXPECT_EQ(col.Pixel(1, 2), Color32(5, 6, 7, 8)) << len;
    }
    // Rectangles whose sizes do not fit in 32 bits.
    TBitmap32 src(4, 4), dst(8, 8);
    src.Clear(clWhite32);
    src.SetStretchFilter(sfLinear);
    dst.Draw(TRect{-2000000000, -2000000000, 2000000000, 2000000000}, src.BoundsRect(), src);
    EXPECT_EQ(dst.Pixel(3, 3), clWhite32);
    dst.Clear(0);
    dst.Draw(dst.BoundsRect(), TRect{-2000000000, -2000000000, 2000000000, 2000000000}, src);
    EXPECT_EQ(dst.Pixel(3, 3), 0u);
}

TEST(Graphics32Resample, BlendModeAndMasterAlphaWhenStretching)
{
    TBitmap32 src(2, 2);
    src.Clear(Color32(200, 100, 0, 128));
    src.SetDrawMode(dmBlend);
    src.SetStretchFilter(sfLanczos);
    TBitmap32 dst(6, 6);
    dst.Clear(Color32(0, 0, 255));
    dst.Draw(TRect{0, 0, 6, 6}, src.BoundsRect(), src);
    EXPECT_EQ(dst.Pixel(3, 3), Color32(100, 50, 127, 255));
    src.SetCombineMode(cmMerge);
    src.SetMasterAlpha(0);
    dst.Clear(Color32(0, 0, 255));
    dst.Draw(TRect{0, 0, 6, 6}, src.BoundsRect(), src);
    EXPECT_EQ(dst.Pixel(3, 3), Color32(0, 0, 255));
}

TEST(Graphics32Transform, MatrixOperations)
{
    TAffineTransformation t;
    t.Translate(10, 20);
    EXPECT_DOUBLE_EQ(t.Transform({1, 2}).X, 11);
    t.Clear();
    t.Rotate(90); // counter-clockwise on screen: right becomes up
    const TFloatPoint p = t.Transform({1, 0});
    EXPECT_EQ(p.X, 0);
    EXPECT_EQ(p.Y, -1);
    t.Clear();
    t.Rotate(5, 5, 180);
    EXPECT_EQ(t.Transform({6, 5}).X, 4);
    t.Clear();
    t.Translate(-3, 4);
    t.Rotate(33);
    t.Scale(2, 0.5);
    const TFloatPoint q = t.ReverseTransform(t.Transform({7.25, -1.5}));
    EXPECT_NEAR(q.X, 7.25, 1e-12);
    EXPECT_NEAR(q.Y, -1.5, 1e-12);
    t.Clear();
    t.SrcRect = TFloatRect{0, 0, 4, 2};
    t.Rotate(90);
    const TFloatRect b = t.GetTransformedBounds();
    EXPECT_EQ(b.Left, 0);
    EXPECT_EQ(b.Top, -4);
    EXPECT_EQ(b.Right, 2);
    EXPECT_EQ(b.Bottom, 0);
    t.Scale(0, 1);
    EXPECT_FALSE(t.Invertible());
}

TEST(Graphics32Transform, QuarterTurnIsExact)
{
    const TBitmap32 src = Noise(5, 3, 3);
    for (TStretchFilter f : kFilters) {
        TBitmap32 s = src;
        s.SetStretchFilter(f);
        TAffineTransformation t;
        t.SrcRect = TFloatRect{0, 0, 5, 3};
        t.Translate(-(5 - 1) / 2.0, -(3 - 1) / 2.0);
        t.Rotate(90);
        t.Translate((3 - 1) / 2.0, (5 - 1) / 2.0);
        TBitmap32 dst(3, 5);
        Transform(dst, s, t);
        TBitmap32 expected = src;
        expected.Rotate270();
        EXPECT_TRUE(SamePixels(dst, expected)) << int(f);
    }
}

TEST(Graphics32Transform, FreeRotationLeavesTheCornersAndMerges)
{
    // The free rotation of the effects: background transparent white, source merged over it.
    TBitmap32 src(40, 40);
    src.Clear(Color32(10, 20, 30));
    src.SetDrawMode(dmBlend);
    src.SetCombineMode(cmMerge);
    src.SetStretchFilter(sfLanczos);
    TAffineTransformation t;
    t.SrcRect = TFloatRect{0, 0, 40, 40};
    t.Translate(-19.5, -19.5);
    t.Rotate(0, 0, 45);
    t.Scale(0.7, 0.7);
    t.Translate(19.5, 19.5);
    TBitmap32 dst(40, 40);
    dst.Clear(0x00FFFFFF);
    Transform(dst, src, t);
    EXPECT_EQ(dst.Pixel(0, 0), 0x00FFFFFFu);
    EXPECT_EQ(dst.Pixel(39, 39), 0x00FFFFFFu);
    EXPECT_EQ(dst.Pixel(20, 20), Color32(10, 20, 30));
    EXPECT_EQ(dst.Pixel(20, 2), Color32(10, 20, 30)); // the tip of the diamond

    // Singular and absurd transformations draw nothing.
    TBitmap32 before = dst;
    t.Scale(0, 0);
    Transform(dst, src, t);
    t.Clear();
    t.Translate(1e300, 1e300);
    Transform(dst, src, t);
    t.Clear();
    t.Rotate(std::nan(""));
    Transform(dst, src, t);
    EXPECT_TRUE(SamePixels(dst, before));
}

TEST(Graphics32Transform, LargeRotationUsesThreadsSafely)
{
    TBitmap32 src(900, 700);
    src.Clear(Color32(1, 2, 3, 200));
    src.SetStretchFilter(sfLanczos);
    TAffineTransformation t;
    t.SrcRect = TFloatRect{0, 0, 900, 700};
    t.Rotate(450, 350, 10);
    TBitmap32 dst(900, 700);
    Transform(dst, src, t);
    EXPECT_EQ(dst.Pixel(450, 350), Color32(1, 2, 3, 200));
    EXPECT_EQ(dst.Pixel(0, 699), 0u);
}
