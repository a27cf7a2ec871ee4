// TColor32 helpers, blending arithmetic and the TBitmap32 container.
#include "platform/graphics32/GR32.h"
#include "platform/graphics32/GR32_Blend.h"

#include <gtest/gtest.h>

#include <functional>
#include <utility>

#include <QPainter>

#include <cmath>

namespace {

// Checks packed 32-bit colour arithmetic and the bitmap container that holds such pixels against
// exact expected values. The colour and blend tests call free functions on literals, while the
// bitmap tests build small pictures, change them and read single pixels back. Numbered supplies
// small pictures in which red holds the column and green the row, so a pixel that lands in the
// wrong place shows up as a wrong value. Its alpha starts at 100, so a lost alpha shows too. The
// tests build their own bitmaps and share no state, so they can run in any order.
TBitmap32 Numbered(int w, int h)
{
    TBitmap32 b(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            b.SetPixel(x, y, Color32(uint8_t(x), uint8_t(y), uint8_t(x * 16 + y), uint8_t(100 + x + y)));
    return b;
}

} // namespace

TEST(Graphics32Color, ComponentsAndClassLibraryColours)
{
    // Four different bytes, so two swapped channels cannot go unnoticed. Alpha is the top byte,
    // then red, green and blue.
    const TColor32 c = Color32(0x12, 0x34, 0x56, 0x78);
    EXPECT_EQ(c, 0x78123456u);
    EXPECT_EQ(RedComponent(c), 0x12);
    EXPECT_EQ(GreenComponent(c), 0x34);
    EXPECT_EQ(BlueComponent(c), 0x56);
    EXPECT_EQ(AlphaComponent(c), 0x78);
    EXPECT_EQ(SetAlpha(c, 0), 0x00123456u);
    EXPECT_EQ(Gray32(0x7F), 0xFF7F7F7Fu);
    EXPECT_EQ(Intensity(Gray32(200)), 200);
    EXPECT_EQ(Intensity(Color32(255, 0, 0)), 60); // 255 * 61 / 256
    // Intensity truncates: 255 * 61 / 256 is 60.76 and gives 60. A green weight of 174 gives 173.3
    // and so 173.
    EXPECT_EQ(Intensity(Color32(0, 255, 0)), 173);
    // TColor keeps red in its low byte.
    EXPECT_EQ(Color32(clRed), 0xFFFF0000u);
    EXPECT_EQ(Color32(clBlue), 0xFF0000FFu);
    EXPECT_EQ(Color32(TColor(0x00563412)), 0xFF123456u);
    EXPECT_EQ(WinColor(0x80123456u), RGB(0x12, 0x34, 0x56));
    // A system colour is an index, not an RGB value, so it has to be looked up before its bytes
    // mean anything.
    EXPECT_EQ(Color32(clBtnFace), Color32(ColorToRGB(clBtnFace)));
}

TEST(Graphics32Color, HslConversions)
{
    float h, s, l;
    RGBtoHSL(Color32(255, 0, 0), h, s, l);
    EXPECT_FLOAT_EQ(h, 0);
    EXPECT_FLOAT_EQ(s, 1);
    EXPECT_FLOAT_EQ(l, 0.5f);
    RGBtoHSL(Color32(0, 0, 255), h, s, l);
    // Hue is a fraction of a full turn: blue at 240 degrees is 2/3.
    EXPECT_NEAR(h, 2.0 / 3, 1e-6);
    // A grey has no meaningful hue, so only saturation and lightness are checked: 51 / 255 = 0.2.
    RGBtoHSL(Gray32(51), h, s, l);
    EXPECT_FLOAT_EQ(s, 0);
    EXPECT_NEAR(l, 0.2, 1e-6);
    EXPECT_EQ(HSLtoRGB(1.0f / 3, 1, 0.5f), Color32(0, 255, 0));
    // The hue wraps: 1 is 0 and -0.5 is 0.5.
    EXPECT_EQ(HSLtoRGB(1, 1, 0.5f), HSLtoRGB(0, 1, 0.5f));
    EXPECT_EQ(HSLtoRGB(-0.5f, 1, 0.5f), HSLtoRGB(0.5f, 1, 0.5f));
    EXPECT_EQ(AlphaComponent(HSLtoRGB(0, 0, 0, 7)), 7);
    // The round trip must be exact to the byte, including white and black, where saturation
    // carries no information.
    for (TColor32 c : {Color32(12, 200, 77), Color32(255, 255, 255), Color32(0, 0, 0), Color32(90, 20, 180)}) {
        RGBtoHSL(c, h, s, l);
        EXPECT_EQ(HSLtoRGB(h, s, l), c);
    }
}

TEST(Graphics32Blend, Div255RoundsToNearest)
{
    // 255 * 255 = 65025 is the largest product of two bytes, so the loop covers every value that
    // one multiplication of channel and alpha can yield. A tie cannot occur because 255 is odd.
    for (uint32_t x = 0; x <= 255 * 255; ++x)
        ASSERT_EQ(Div255(x), uint32_t(std::lround(x / 255.0))) << x;
}

TEST(Graphics32Blend, ValuesWorkedOutByHand)
{
    // Blend 50 % (128) of (200, 100, 0) over opaque (0, 0, 255):
    // red 200*128/255 = 100.4, green 50.2, blue 255*127/255 = 127; alpha 128 + 255*127/255 = 255.
    EXPECT_EQ(BlendReg(Color32(200, 100, 0, 128), Color32(0, 0, 255)), Color32(100, 50, 127, 255));
    // Merge over a half-transparent background: Ra = 128 + 128*127/255 = 191.75;
    // red 200*128*255 / (128*255 + 128*127) = 133.5, green 66.75, blue 255*128*127/48896 = 84.8.
    EXPECT_EQ(MergeReg(Color32(200, 100, 0, 128), Color32(0, 0, 255, 128)), Color32(134, 67, 85, 192));
    // Master alpha 128 halves an opaque white over black: 255*128/255 = 128.
    EXPECT_EQ(BlendRegEx(clWhite32, clBlack32, 128), Color32(128, 128, 128, 255));
    // Merging divides by the resulting alpha, so white stays white at half coverage. Blending over
    // the same pixel would darken it to 128.
    EXPECT_EQ(MergeRegEx(clWhite32, Color32(0, 0, 0, 0), 128), Color32(255, 255, 255, 128));

    // Both alphas lie strictly between 0 and 255, so the cases below reach the special values only
    // where they set them.
    const TColor32 f = Color32(1, 2, 3, 77), b = Color32(200, 150, 100, 200);
    EXPECT_EQ(BlendReg(SetAlpha(f, 0), b), b);
    EXPECT_EQ(BlendReg(SetAlpha(f, 255), b), SetAlpha(f, 255));
    EXPECT_EQ(MergeReg(SetAlpha(f, 0), b), b);
    EXPECT_EQ(MergeReg(f, SetAlpha(b, 0)), f); // nothing beneath: the foreground as it is
    // Over an opaque background the merged alpha is 255 again, so the division drops out and both
    // formulas agree.
    EXPECT_EQ(MergeReg(f, SetAlpha(b, 255)), BlendReg(f, SetAlpha(b, 255)));
    EXPECT_EQ(BlendRegEx(f, b, 0), b);
    EXPECT_EQ(BlendRegEx(f, b, 255), BlendReg(f, b));
}

TEST(Graphics32Bitmap, SizeAndLimits)
{
    TBitmap32 b(3, 2);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Height(), 2);
    EXPECT_EQ(b.Bits()[5], 0u); // new pixels are transparent black
    b.Clear(0x11223344);
    b.SetSize(3, 2); // same size keeps the pixels
    EXPECT_EQ(b.Pixel(2, 1), 0x11223344u);
    // Still six pixels, but another shape: an equal pixel count must not pass for an equal size,
    // so the old contents go.
    b.SetSize(2, 3);
    EXPECT_EQ(b.Pixel(1, 2), 0u);
    EXPECT_EQ(b.ScanLine(1), b.Bits() + 2); // rows without padding
    // One unusable side empties the whole bitmap; the height does not stay at 10.
    b.SetSize(-5, 10);
    EXPECT_TRUE(b.Empty());
    EXPECT_EQ(b.Width(), 0);
    EXPECT_EQ(b.Height(), 0);
    // The pixel count, 1.6 billion, still fits in a signed 32-bit int, but at four bytes each the
    // 6.4 billion bytes do not. The next size overflows even a signed 64-bit byte count.
    EXPECT_THROW(b.SetSize(40000, 40000), EOutOfMemory);
    EXPECT_THROW(b.SetSize(0x7FFFFFFF, 0x7FFFFFFF), EOutOfMemory);
    EXPECT_TRUE(b.Empty()); // a refused size leaves the bitmap as it was
    b.Clear();
    EXPECT_NO_THROW(b.Rotate90());
}

TEST(Graphics32Bitmap, NewSizeInReusedMemoryIsZeroed)
{
    TBitmap32 b(40, 30);
    b.Clear(0x11223344);
    // 41 * 29 = 1189 pixels against 1200 before, so old values could show through if only newly
    // allocated memory were cleared.
    b.SetSize(41, 29); // fits in the memory it has
    for (int y = 0; y < 29; ++y)
        for (int x = 0; x < 41; ++x)
            ASSERT_EQ(b.Pixel(x, y), 0u) << x << "," << y;
}

// A view keeps a picture it resampled as long as the picture's change stamp stays the same, so
// every way of changing the pixels must move it, and reading must not.
TEST(Graphics32Bitmap, ChangeStampMovesWithEveryChange)
{
    TBitmap32 other(4, 4);
    // Several entries, such as the turns of an all-zero square, leave every pixel value as it was.
    // The stamp must move all the same: it records that a change was possible, not that values
    // differ.
    const std::pair<const char*, std::function<void(TBitmap32&)>> changes[] = {
        {"Bits", [](TBitmap32& b) { b.Bits()[0] = 1; }},
        {"ScanLine", [](TBitmap32& b) { b.ScanLine(1)[0] = 1; }},
        {"SetPixel", [](TBitmap32& b) { b.SetPixel(1, 1, 1); }},
        {"Clear", [](TBitmap32& b) { b.Clear(2); }},
        {"FillRect", [](TBitmap32& b) { b.FillRect(0, 0, 2, 2, 3); }},
        {"SetSize", [](TBitmap32& b) { b.SetSize(5, 3); }},
        {"copy", [&](TBitmap32& b) { b = other; }},
        {"move into", [&](TBitmap32& b) { b = TBitmap32(4, 4); }},
        {"move from", [](TBitmap32& b) { TBitmap32 taken(std::move(b)); }},
        {"Rotate90", [](TBitmap32& b) { b.Rotate90(); }},
        {"Rotate180", [](TBitmap32& b) { b.Rotate180(); }},
        {"FlipHorz", [](TBitmap32& b) { b.FlipHorz(); }},
        {"Draw", [&](TBitmap32& b) { b.Draw(0, 0, other); }},
        {"View", [](TBitmap32& b) { b.View().setPixel(0, 0, 5); }},
        {"FromQImage", [](TBitmap32& b) { b.FromQImage(QImage(2, 2, QImage::Format_RGB32)); }},
    };
    for (const auto& [name, change] : changes) {
        SCOPED_TRACE(name);
        TBitmap32 b(4, 4);
        const uint64_t before = b.ChangeStamp();
        // The const reference picks the read-only overloads. Calling the same methods on b itself
        // would pick the writable ones, which count as changes.
        const TBitmap32& reader = b;
        (void)reader.Pixel(1, 1);
        (void)reader.ScanLine(0);
        (void)reader.View();
        EXPECT_EQ(b.ChangeStamp(), before);
        change(b);
        EXPECT_NE(b.ChangeStamp(), before);
    }
}

TEST(Graphics32Bitmap, CheckedPixelsAndRectangles)
{
    TBitmap32 b(6, 5);
    b.SetOuterColor(0xDEADBEEF);
    EXPECT_EQ(b.PixelS(-1, 0), 0xDEADBEEFu);
    EXPECT_EQ(b.PixelS(6, 0), 0xDEADBEEFu);
    EXPECT_EQ(b.PixelS(0, 5), 0xDEADBEEFu);
    // Column 6 of row 1 would be index 12, which is pixel (0, 2), so a check of the index alone
    // would not catch it. Columns need their own test.
    b.SetPixelS(6, 1, 1);
    b.SetPixelS(-1, 1, 1);
    b.SetPixelS(5, 4, 7);
    EXPECT_EQ(b.PixelS(5, 4), 7u);

    b.Clear(clBlack32);
    b.FillRectS(-3, -3, 2, 2, clWhite32); // clipped at the top-left
    b.FrameRectS(1, 1, 5, 4, 0xFF00FF00); // right and bottom edges excluded
    // W is white, G green and a dot black. The frame is drawn after the fill, so the shared pixel
    // (1, 1) is green.
    const char* expected[] = {
        "WW....",
        "WGGGG.",
        ".G..G.",
        ".GGGG.",
        "......",
    };
    for (int y = 0; y < 5; ++y)
        for (int x = 0; x < 6; ++x) {
            const TColor32 want = expected[y][x] == 'W' ? clWhite32 : expected[y][x] == 'G' ? 0xFF00FF00 : clBlack32;
            EXPECT_EQ(b.Pixel(x, y), want) << x << "," << y;
        }
    b.FillRectS(4, 4, 2, 2, clWhite32); // corners out of order: nothing
    b.FrameRectS(100, 100, 200, 200, clWhite32);
    // The far corner is cut back to the bitmap, which leaves just the last pixel to fill.
    b.FillRect(5, 4, 1000000, 1000000, 0x12345678);
    EXPECT_EQ(b.Pixel(5, 4), 0x12345678u);
}

TEST(Graphics32Bitmap, ViewAliasesTheBits)
{
    TBitmap32 b = Numbered(7, 4);
    QImage v = b.View();
    ASSERT_EQ(v.format(), QImage::Format_ARGB32);
    EXPECT_EQ(v.width(), 7);
    EXPECT_EQ(v.height(), 4);
    EXPECT_EQ(v.bytesPerLine(), 28);
    EXPECT_EQ(v.constBits(), reinterpret_cast<const uchar*>(b.Bits()));
    EXPECT_EQ(v.pixel(3, 2), b.Pixel(3, 2));
    // QImage makes a private copy on writing when its buffer is read-only or shared. The view must
    // therefore wrap writable memory, or this write would never reach the bitmap.
    v.setPixel(1, 1, 0x80112233);
    EXPECT_EQ(v.constBits(), reinterpret_cast<const uchar*>(b.Bits())); // written in place, not copied
    EXPECT_EQ(b.Pixel(1, 1), 0x80112233u);
    {
        // The inner scope destroys the painter, which ends painting before the pixel is read.
        QPainter p(&v);
        p.fillRect(QRect(0, 3, 7, 1), QColor(10, 20, 30));
    }
    EXPECT_EQ(b.Pixel(6, 3), Color32(10, 20, 30));

    const TBitmap32& cb = b;
    const QImage cv = cb.View();
    EXPECT_EQ(cv.constBits(), reinterpret_cast<const uchar*>(b.Bits()));
    EXPECT_TRUE(TBitmap32().View().isNull());
}

TEST(Graphics32Bitmap, FromQImage)
{
    // A row takes 9 bytes but QImage pads it to 12, so the source has to be read row by row and
    // not as one run.
    QImage rgb(3, 2, QImage::Format_RGB888);
    rgb.fill(QColor(1, 2, 3));
    TBitmap32 b;
    b.FromQImage(rgb);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Pixel(2, 1), Color32(1, 2, 3, 255));

    QImage pre(2, 1, QImage::Format_ARGB32_Premultiplied);
    // Undoing the premultiplication gives 50 * 255 / 128 = 99.6 and 100 * 255 / 128 = 199.2; the
    // tolerance of 1 allows for rounding.
    pre.setPixel(0, 0, qRgba(50, 100, 0, 128)); // premultiplied bytes: straight colour about twice that
    b.FromQImage(pre);
    EXPECT_EQ(AlphaComponent(b.Pixel(0, 0)), 128);
    EXPECT_NEAR(RedComponent(b.Pixel(0, 0)), 100, 1);
    EXPECT_NEAR(GreenComponent(b.Pixel(0, 0)), 199, 1);

    b.FromQImage(QImage());
    EXPECT_TRUE(b.Empty());
}

TEST(Graphics32Bitmap, QuarterTurnsAndFlips)
{
    // The sides differ, so a turn that forgets to swap width and height is caught.
    const TBitmap32 src = Numbered(3, 2);
    TBitmap32 b = src;
    b.Rotate90(); // clockwise: the top row becomes the right column
    ASSERT_EQ(b.Width(), 2);
    ASSERT_EQ(b.Height(), 3);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(b.Pixel(1 - y, x), src.Pixel(x, y));
    b.Rotate270();
    EXPECT_EQ(std::vector<TColor32>(b.Bits(), b.Bits() + 6), std::vector<TColor32>(src.Bits(), src.Bits() + 6));
    // Source (x, y) goes to (y, 2 - x): the top right pixel (2, 0) arrives at (0, 0).
    b.Rotate270(); // counter-clockwise: the top row becomes the left column, read upwards
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(b.Pixel(y, 2 - x), src.Pixel(x, y));

    b = src;
    b.Rotate180();
    EXPECT_EQ(b.Pixel(0, 0), src.Pixel(2, 1));
    b = src;
    b.FlipHorz();
    EXPECT_EQ(b.Pixel(0, 1), src.Pixel(2, 1));
    b = src;
    b.FlipVert();
    EXPECT_EQ(b.Pixel(2, 0), src.Pixel(2, 1));
}

TEST(Graphics32Bitmap, CopiesKeepTheSettings)
{
    TBitmap32 a(2, 2);
    a.SetDrawMode(dmBlend);
    a.SetCombineMode(cmMerge);
    a.SetMasterAlpha(9);
    a.SetStretchFilter(sfLanczos);
    a.SetOuterColor(5);
    TBitmap32 b;
    // The settings travel with the pixels because Draw takes draw mode and master alpha from the
    // source bitmap.
    b.Assign(a);
    EXPECT_EQ(b.DrawMode(), dmBlend);
    EXPECT_EQ(b.CombineMode(), cmMerge);
    EXPECT_EQ(b.MasterAlpha(), 9);
    EXPECT_EQ(b.StretchFilter(), sfLanczos);
    EXPECT_EQ(b.OuterColor(), 5u);
    EXPECT_EQ(b.Width(), 2);
}

TEST(Graphics32Bitmap, DrawCombinesAndClips)
{
    TBitmap32 dst(4, 3);
    dst.Clear(Color32(0, 0, 255));
    TBitmap32 src(3, 3);
    src.Clear(Color32(200, 100, 0, 128));

    TBitmap32 opaque = dst;
    // Source columns 0 and 1 land on columns 2 and 3, source rows 1 and 2 on rows 0 and 1. Row 2
    // and column 1 therefore keep their blue.
    opaque.Draw(2, -1, src); // opaque draw mode copies, alpha and all
    EXPECT_EQ(opaque.Pixel(3, 0), Color32(200, 100, 0, 128));
    EXPECT_EQ(opaque.Pixel(3, 2), Color32(0, 0, 255));
    EXPECT_EQ(opaque.Pixel(1, 0), Color32(0, 0, 255));

    src.SetDrawMode(dmBlend);
    TBitmap32 blended = dst;
    // Only source column 2 is visible, on target column 0, in rows 1 and 2.
    blended.Draw(-2, 1, src);
    EXPECT_EQ(blended.Pixel(0, 1), Color32(100, 50, 127, 255));
    EXPECT_EQ(blended.Pixel(1, 2), Color32(0, 0, 255));
    EXPECT_EQ(blended.Pixel(0, 0), Color32(0, 0, 255));

    src.SetMasterAlpha(0);
    TBitmap32 none = dst;
    none.Draw(0, 0, src);
    EXPECT_EQ(none.Pixel(0, 0), Color32(0, 0, 255));

    // Far-off positions draw nothing and do not wrap round.
    src.SetMasterAlpha(255);
    blended.Draw(0x7FFFFFF0, 0x7FFFFFF0, src);
    blended.Draw(-0x7FFFFFF0, 0, src);
    EXPECT_EQ(blended.Pixel(3, 0), Color32(0, 0, 255));

    // A bitmap drawn onto itself reads its pixels before they change.
    TBitmap32 self = Numbered(4, 1);
    const TBitmap32 before = self;
    // Copying in place from left to right would smear pixel 0 over the whole row, so pixel 3 would
    // no longer equal the old pixel 2.
    self.Draw(1, 0, self);
    EXPECT_EQ(self.Pixel(1, 0), before.Pixel(0, 0));
    EXPECT_EQ(self.Pixel(3, 0), before.Pixel(2, 0));
}

TEST(Graphics32Bitmap, ClassLibraryBitmaps)
{
    // 24 bits: opaque.
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(3, 2);
    uint8_t* row = bmp.ScanLine(1);
    row[6] = 0x30; // blue of pixel (2, 1)
    row[7] = 0x20;
    row[8] = 0x10;
    TBitmap32 b;
    b.Assign(bmp);
    EXPECT_EQ(b.Width(), 3);
    EXPECT_EQ(b.Pixel(2, 1), Color32(0x10, 0x20, 0x30, 255));
    EXPECT_EQ(b.Pixel(0, 0), Color32(0, 0, 0, 255));

    // 32 bits: the fourth byte is the alpha, both ways.
    TBitmap b32;
    b32.SetPixelFormat(pf32bit);
    b32.SetSize(2, 2);
    // Four bytes in is pixel (1, 0); its bytes run blue, green, red, alpha.
    uint8_t* p = b32.ScanLine(0) + 4;
    p[0] = 1, p[1] = 2, p[2] = 3, p[3] = 4;
    b.Assign(b32);
    EXPECT_EQ(b.Pixel(1, 0), Color32(3, 2, 1, 4));
    // One non-zero fourth byte makes the channel count as alpha for the whole picture, so this
    // untouched pixel stays transparent.
    EXPECT_EQ(b.Pixel(0, 1), 0u);
    TBitmap back;
    b.SetPixel(0, 1, Color32(9, 8, 7, 6));
    b.AssignTo(back);
    EXPECT_EQ(back.PixelFormat(), pf32bit);
    ASSERT_EQ(back.Width(), 2);
    ASSERT_EQ(back.Height(), 2);
    const uint8_t* q = back.ScanLine(1);
    EXPECT_EQ(q[0], 7);
    EXPECT_EQ(q[1], 8);
    EXPECT_EQ(q[2], 9);
    EXPECT_EQ(q[3], 6);
    EXPECT_EQ(back.ScanLine(0)[7], 4);

    // A fourth byte that is 0 everywhere is no alpha at all (most 32-bit BMP files): opaque.
    TBitmap noAlpha;
    noAlpha.SetPixelFormat(pf32bit);
    noAlpha.SetSize(2, 1);
    // Only a blue byte is set, so no fourth byte in the picture differs from 0 and both pixels
    // become opaque.
    noAlpha.ScanLine(0)[4] = 0x40;
    b.Assign(noAlpha);
    EXPECT_EQ(b.Pixel(0, 0), Color32(0, 0, 0, 255));
    EXPECT_EQ(b.Pixel(1, 0), Color32(0, 0, 0x40, 255));

    // Palette formats go through their palette; an index past the palette reads black.
    TBitmap b8;
    b8.SetPixelFormat(pf8bit);
    b8.SetSize(5, 1);
    b8.Palette().assign(2, TRGBQuad{});
    // Palette entries are stored blue, green, red. The fourth byte is not used as alpha: the pixel
    // comes out opaque.
    b8.Palette()[1] = TRGBQuad{0x33, 0x22, 0x11, 0};
    b8.ScanLine(0)[0] = 1;
    b8.ScanLine(0)[1] = 200;
    b.Assign(b8);
    EXPECT_EQ(b.Pixel(0, 0), Color32(0x11, 0x22, 0x33));
    EXPECT_EQ(b.Pixel(1, 0), clBlack32);

    TBitmap b4;
    b4.SetPixelFormat(pf4bit);
    b4.SetSize(3, 1);
    b4.Palette().assign(16, TRGBQuad{});
    b4.Palette()[5] = TRGBQuad{0, 0, 0xFF, 0};
    b4.Palette()[10] = TRGBQuad{0xFF, 0, 0, 0};
    b4.ScanLine(0)[0] = 0x5A; // first pixel in the high nibble
    // With an odd width the last byte holds one pixel, in its high nibble; the low nibble is
    // padding.
    b4.ScanLine(0)[1] = 0xA0;
    b.Assign(b4);
    EXPECT_EQ(b.Pixel(0, 0), Color32(0xFF, 0, 0));
    EXPECT_EQ(b.Pixel(1, 0), Color32(0, 0, 0xFF));
    EXPECT_EQ(b.Pixel(2, 0), Color32(0, 0, 0xFF));

    TBitmap b1;
    b1.SetPixelFormat(pf1bit);
    b1.SetSize(10, 1);
    b1.Palette() = {TRGBQuad{0, 0, 0, 0}, TRGBQuad{0xFF, 0xFF, 0xFF, 0}};
    b1.ScanLine(0)[0] = 0x80; // most significant bit first
    // Ten pixels need a second byte. 0x40 is its second bit from the top, so pixel 8 + 1 = 9.
    b1.ScanLine(0)[1] = 0x40;
    b.Assign(b1);
    EXPECT_EQ(b.Pixel(0, 0), clWhite32);
    EXPECT_EQ(b.Pixel(1, 0), clBlack32);
    EXPECT_EQ(b.Pixel(9, 0), clWhite32);

    TBitmap b16;
    b16.SetPixelFormat(pf16bit);
    b16.SetSize(1, 1);
    // The low byte comes first. Five set bits must widen to 255, not to the 248 that a plain shift
    // would give.
    b16.ScanLine(0)[0] = 0x1F; // 5-6-5: pure blue
    b16.ScanLine(0)[1] = 0x00;
    b.Assign(b16);
    EXPECT_EQ(b.Pixel(0, 0), Color32(0, 0, 255));
    TBitmap b15;
    b15.SetPixelFormat(pf15bit);
    b15.SetSize(1, 1);
    b15.ScanLine(0)[0] = 0x00; // 5-5-5: pure red
    // 0x7C00 sets the five red bits of 5-5-5. Read as 5-6-5 it would be red 15 and green 32, so
    // the two formats must be told apart.
    b15.ScanLine(0)[1] = 0x7C;
    b.Assign(b15);
    EXPECT_EQ(b.Pixel(0, 0), Color32(255, 0, 0));

    TBitmap empty;
    // Assigning an empty bitmap must drop the one-pixel picture left from the previous step.
    b.Assign(empty);
    EXPECT_TRUE(b.Empty());
}
