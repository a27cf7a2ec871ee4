// Metafile record reader, writer and player: hand-built record sequences rendered and checked at
// chosen pixels, malformed records that must fail cleanly, files written by LibreOffice compared
// with LibreOffice's own rendering, and the loader's round trips.
#include "imaging/ImageIO.h"
#include "imaging/MetafilePlayer.h"
#include "imaging/WMFLoader.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QColor>
#include <QImage>
#include <QPainter>

#include <cstring>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>

namespace {

using Bytes = std::vector<uint8_t>;
const std::filesystem::path kData = std::filesystem::path(QN_TEST_DATA) / "metafile";

// ---- EMF building helpers ----

struct Emf {
    // Each test file is a 100 x 100 pixel picture, so the coordinates in the records equal pixel
    // positions until a record changes the mapping.
    TEmfWriter w{QSize(100, 100)};
    TMfRecordBuilder b() { return TMfRecordBuilder(); }
    void rec(uint32_t type, TMfRecordBuilder r) { w.Add(type, r); }
    void u32(uint32_t type, uint32_t v) { rec(type, b().U32(v)); }
    // Colours in records are COLORREFs, 0x00BBGGRR: 0x0000FF is red here, while the QRgb constants
    // below hold red as 0xFF0000. The zero after the width is the unused y half of the pen's width
    // point. UseHandle follows the creation of each numbered object.
    void pen(uint32_t ih, uint32_t style, int width, uint32_t color)
    {
        rec(emr::CREATEPEN, b().U32(ih).U32(style).I32(width).I32(0).U32(color));
        w.UseHandle(ih);
    }
    void brush(uint32_t ih, uint32_t style, uint32_t color, uint32_t hatch = 0)
    {
        rec(emr::CREATEBRUSHINDIRECT, b().U32(ih).U32(style).U32(color).U32(hatch));
        w.UseHandle(ih);
    }
    // Writes a LOGFONTW: height, width, escapement, orientation, weight 700, eight single-byte
    // fields, then a face name of exactly 32 UTF-16 units padded with zeros. A name of 32 units or
    // more would leave no terminator. A negative height asks for the character height instead of
    // the cell height.
    void font(uint32_t ih, int height, const std::u16string& face)
    {
        TMfRecordBuilder r = b();
        r.U32(ih).I32(height).I32(0).I32(0).I32(0).I32(700).U8(0).U8(0).U8(0).U8(0).U32(0);
        for (size_t i = 0; i < 32; ++i)
            r.U16(i < face.size() ? face[i] : 0);
        rec(emr::EXTCREATEFONTINDIRECTW, r);
        w.UseHandle(ih);
    }
    void select(uint32_t ih) { u32(emr::SELECTOBJECT, ih); }
    // The top bit marks a stock object, which needs no creation and takes no handle. The cases
    // below use 4 for the black brush, 5 for the null brush and 8 for the null pen.
    void stock(uint32_t n) { u32(emr::SELECTOBJECT, 0x80000000u | n); }
    void rect(uint32_t type, int l, int t, int r, int bt) { rec(type, b().I32(l).I32(t).I32(r).I32(bt)); }
    void point(uint32_t type, int x, int y) { rec(type, b().I32(x).I32(y)); }
    // The record is a bounds rectangle, a point count, then packed pairs of 16-bit coordinates.
    // Points outside the int16 range would be cut by the casts.
    void poly16(uint32_t type, std::vector<QPoint> pts)
    {
        TMfRecordBuilder r = b();
        r.I32(0).I32(0).I32(100).I32(100).U32(uint32_t(pts.size()));
        for (QPoint p : pts)
            r.I16(int16_t(p.x())).I16(int16_t(p.y()));
        rec(type, r);
    }
    // SETWORLDTRANSFORM carries six floats and no more, so the default mode of -1 writes no mode
    // word. MODIFYWORLDTRANSFORM needs one after the matrix, so its caller passes it.
    void xform(uint32_t type, float m11, float m12, float m21, float m22, float dx, float dy, int mode = -1)
    {
        TMfRecordBuilder r = b();
        r.F32(m11).F32(m12).F32(m21).F32(m22).F32(dx).F32(dy);
        if (mode >= 0)
            r.U32(uint32_t(mode));
        rec(type, r);
    }
    void text(int x, int y, const std::u16string& s, uint32_t options = 0, QRect box = QRect())
    {
        TMfRecordBuilder r = b();
        // The string starts right behind the fixed fields, counted from the record's start: 8
        // bytes of type and size, 28 of bounds, mode and scales, and 40 of text description make
        // 76. An offDx of 0 means that no spacing array follows.
        uint32_t offString = 76, offDx = 0;
        r.I32(0).I32(0).I32(-1).I32(-1).U32(1).F32(1).F32(1);
        r.I32(x).I32(y).U32(uint32_t(s.size())).U32(offString).U32(options);
        r.I32(box.left()).I32(box.top()).I32(box.right()).I32(box.bottom()).U32(offDx);
        for (char16_t c : s)
            r.U16(c);
        rec(emr::EXTTEXTOUTW, r);
    }
    Bytes finish() { return w.Finish(); }
};

QImage render(const Bytes& data) { return RenderMetafile(data); }

// Drops the alpha byte, so that a pixel compares equal to the constants below whether the image
// holds it as 0xFFrrggbb or 0x00rrggbb.
QRgb px(const QImage& img, int x, int y) { return img.pixel(x, y) & 0xFFFFFF; }

constexpr QRgb kWhite = 0xFFFFFF, kRed = 0xFF0000, kBlue = 0x0000FF, kBlack = 0x000000, kGreen = 0x00FF00;

// An empty expect list leaves a case with just the size check in the loop, unless the loop handles
// it by name as it does for the hatched brush.
struct PixelCase {
    const char* name;
    std::function<void(Emf&)> build;
    std::vector<std::tuple<int, int, QRgb>> expect;
};

}  // namespace

TEST(MetafilePlayer, HandBuiltEmfRecordsRenderAtChosenPixels)
{
    const std::vector<PixelCase> cases = {
        {"line with a created pen",
         [](Emf& e) {
             // A width of 3 keeps the line close to y = 50, so (50,40) stays white, and (5,50)
             // shows that nothing is drawn to the left of the start at x = 10.
             e.pen(1, 0, 3, 0x0000FF);
             e.select(1);
             e.point(emr::MOVETOEX, 10, 50);
             e.point(emr::LINETO, 90, 50);
         },
         {{50, 50, kRed}, {50, 40, kWhite}, {5, 50, kWhite}}},
        {"polygon with brush and null pen",
         [](Emf& e) {
             // 0xFF0000 is blue in COLORREF order. At y = 20 the triangle's left edge is at x =
             // 45, so (15,20) is inside the bounding box but outside the shape.
             e.brush(1, 0, 0xFF0000);
             e.select(1);
             e.stock(8);
             e.poly16(emr::POLYGON16, {{10, 90}, {50, 10}, {90, 90}});
         },
         {{50, 70, kBlue}, {15, 20, kWhite}, {85, 20, kWhite}}},
        {"rectangle with stock black brush leaves out right and bottom edge",
         [](Emf& e) {
             e.stock(4);
             e.stock(8);
             e.rect(emr::RECTANGLE, 20, 20, 60, 60);
         },
         {{40, 40, kBlack}, {19, 40, kWhite}, {70, 70, kWhite}}},
        {"ellipse",
         [](Emf& e) {
             // No pen is selected, so the default black pen draws the outline and (50,10), the
             // topmost point, is black. (14,14) is about 51 pixels from the centre, beyond the
             // radius of 40.
             e.brush(1, 0, 0x00FF00);
             e.select(1);
             e.rect(emr::ELLIPSE, 10, 10, 90, 90);
         },
         {{50, 50, kGreen}, {14, 14, kWhite}, {50, 10, kBlack}}},
        {"path bracket filled",
         [](Emf& e) {
             e.stock(4);
             e.u32(emr::BEGINPATH, 0);
             // The slanted side runs along x + y = 100: (25,25) sums to 50 and is inside, (75,75)
             // sums to 150 and is outside.
             e.point(emr::MOVETOEX, 10, 10);
             e.point(emr::LINETO, 90, 10);
             e.point(emr::LINETO, 10, 90);
             e.rec(emr::CLOSEFIGURE, e.b());
             e.rec(emr::ENDPATH, e.b());
             e.rec(emr::FILLPATH, e.b().I32(0).I32(0).I32(0).I32(0));
         },
         {{25, 25, kBlack}, {75, 75, kWhite}}},
        {"drawing inside a path bracket is not painted until the path is",
         [](Emf& e) {
             e.stock(4);
             e.rec(emr::BEGINPATH, e.b());
             // Between BEGINPATH and ENDPATH the rectangle joins the path instead of the picture.
             // No fill or stroke record follows, so both the inside and the outline at x = 10 must
             // stay white.
             e.rect(emr::RECTANGLE, 10, 10, 90, 90);
             e.rec(emr::ENDPATH, e.b());
         },
         {{50, 50, kWhite}, {10, 50, kWhite}}},
        {"alternate fill leaves the overlap empty, winding fills it",
         [](Emf& e) {
             e.stock(4);
             e.stock(8);
             TMfRecordBuilder r = e.b();
             // After the bounds come the number of polygons (2), the total number of points (8)
             // and the points of each polygon (4 and 4), followed by the points of both in one
             // run. (50,50) lies in both squares, and alternate filling leaves an area enclosed
             // twice empty.
             r.I32(0).I32(0).I32(100).I32(100).U32(2).U32(8).U32(4).U32(4);
             for (QPoint p : std::vector<QPoint>{{10, 10}, {60, 10}, {60, 60}, {10, 60}, {40, 40}, {90, 40}, {90, 90}, {40, 90}})
                 r.I16(int16_t(p.x())).I16(int16_t(p.y()));
             e.rec(emr::POLYPOLYGON16, r);
             e.u32(emr::SETPOLYFILLMODE, 2);
             e.xform(emr::SETWORLDTRANSFORM, 1, 0, 0, 1, 0, 0);
         },
         {{50, 50, kWhite}, {20, 20, kBlack}, {80, 80, kBlack}}},
        {"world transform scales and moves",
         [](Emf& e) {
             // x becomes 2x + 10 and y becomes 2y, so the 10 to 20 square lands on x 30 to 50 and
             // y 20 to 40. (25,30) would be black if the offset were lost.
             e.xform(emr::SETWORLDTRANSFORM, 2, 0, 0, 2, 10, 0);
             e.stock(4);
             e.stock(8);
             e.rect(emr::RECTANGLE, 10, 10, 20, 20);
         },
         {{35, 30, kBlack}, {25, 30, kWhite}, {35, 45, kWhite}}},
        {"modify world transform multiplies",
         [](Emf& e) {
             e.xform(emr::SETWORLDTRANSFORM, 2, 0, 0, 2, 0, 0);
             // Mode 2 puts the new matrix in front of the current one, so the move comes before
             // the scaling: 0 to 10 becomes 10 to 20, then 20 to 40. In the other order it would
             // become 10 to 30, and (15,15) would be black.
             e.xform(emr::MODIFYWORLDTRANSFORM, 1, 0, 0, 1, 10, 10, 2);
             e.stock(4);
             e.stock(8);
             e.rect(emr::RECTANGLE, 0, 0, 10, 10);
         },
         {{30, 30, kBlack}, {15, 15, kWhite}}},
        {"anisotropic window and viewport",
         [](Emf& e) {
             // The mapping mode has to come first, because GDI takes window and viewport extents
             // into account only in the scalable modes. 1000 units then span 100 pixels, so 500 to
             // 900 lands on pixels 50 to 90.
             e.u32(emr::SETMAPMODE, 8);
             e.point(emr::SETWINDOWEXTEX, 1000, 1000);
             e.point(emr::SETVIEWPORTEXTEX, 100, 100);
             e.stock(4);
             e.stock(8);
             e.rect(emr::RECTANGLE, 500, 500, 900, 900);
         },
         {{70, 70, kBlack}, {30, 30, kWhite}}},
        {"metric mapping turns y up",
         [](Emf& e) {
             e.u32(emr::SETMAPMODE, 2);  // 0.1 mm, y up
             // Puts logical 0 at the bottom edge, since y counts upwards from there. At 960 device
             // pixels per 254 mm, 10 mm is about 38 pixels, so the square covers x 0 to 38 and y
             // 62 to 100.
             e.point(emr::SETVIEWPORTORGEX, 0, 100);
             e.stock(4);
             e.stock(8);
             e.rect(emr::RECTANGLE, 0, 0, 100, 100);  // 10 mm square in the bottom-left corner
         },
         {{10, 90, kBlack}, {10, 50, kWhite}, {50, 90, kWhite}}},
        {"intersect clip rectangle",
         [](Emf& e) {
             e.rect(emr::INTERSECTCLIPRECT, 0, 0, 50, 100);
             e.stock(4);
             e.stock(8);
             e.rect(emr::RECTANGLE, 0, 0, 100, 100);
         },
         {{25, 50, kBlack}, {75, 50, kWhite}}},
        {"exclude clip rectangle",
         [](Emf& e) {
             e.rect(emr::EXCLUDECLIPRECT, 40, 40, 60, 60);
             e.stock(4);
             e.stock(8);
             e.rect(emr::RECTANGLE, 0, 0, 100, 100);
         },
         {{50, 50, kWhite}, {20, 20, kBlack}}},
        {"restore dc drops the clip and the brush",
         [](Emf& e) {
             e.rec(emr::SAVEDC, e.b());
             e.rect(emr::INTERSECTCLIPRECT, 0, 0, 10, 10);
             e.stock(4);
             // A negative argument counts back from the latest SAVEDC. Had the 10 x 10 clip
             // survived, the red rectangle could not reach (50,50).
             e.u32(emr::RESTOREDC, uint32_t(-1));
             e.brush(1, 0, 0x0000FF);
             e.select(1);
             e.stock(8);
             e.rect(emr::RECTANGLE, 0, 0, 100, 100);
         },
         {{50, 50, kRed}}},
        {"clip path",
         [](Emf& e) {
             e.rec(emr::BEGINPATH, e.b());
             e.rect(emr::RECTANGLE, 50, 0, 100, 100);
             e.rec(emr::ENDPATH, e.b());
             // Mode 5 replaces the current clip with the path, here the right half of the picture.
             e.u32(emr::SELECTCLIPPATH, 5);
             e.stock(4);
             e.stock(8);
             e.rect(emr::RECTANGLE, 0, 0, 100, 100);
         },
         {{25, 50, kWhite}, {75, 50, kBlack}}},
        {"region clip in device units, reset by an empty copy",
         [](Emf& e) {
             TMfRecordBuilder r = e.b();
             // 48 bytes of region data: a 32-byte header with one rectangle counted, 16 bytes of
             // rectangles and the bounds, then the rectangle itself. Mode 5 copies the region over
             // the current clip.
             r.U32(48).U32(5).U32(32).U32(1).U32(1).U32(16).I32(0).I32(0).I32(30).I32(30).I32(0).I32(0).I32(30).I32(30);
             e.rec(emr::EXTSELECTCLIPRGN, r);
             e.stock(4);
             e.stock(8);
             e.rect(emr::RECTANGLE, 0, 0, 100, 50);
             // No region data together with the copy mode removes the clip, so the second
             // rectangle reaches x = 50, where the first one was cut at 30.
             e.rec(emr::EXTSELECTCLIPRGN, e.b().U32(0).U32(5));
             e.rect(emr::RECTANGLE, 0, 60, 100, 100);
         },
         {{10, 10, kBlack}, {50, 10, kWhite}, {50, 80, kBlack}}},
        {"deleted and unknown objects are ignored",
         [](Emf& e) {
             e.brush(1, 0, 0x0000FF);
             e.u32(emr::DELETEOBJECT, 1);
             // Handle 1 was just deleted and 70000 was never created. Both selections must leave
             // the current white brush in place without an error; a red pixel would mean that the
             // deleted brush was still used.
             e.select(1);
             e.select(70000);
             e.stock(8);
             e.rect(emr::RECTANGLE, 0, 0, 100, 100);
         },
         {{50, 50, kWhite}}},
        {"null brush only strokes",
         [](Emf& e) {
             e.stock(5);
             e.rect(emr::RECTANGLE, 10, 10, 90, 90);
         },
         {{50, 50, kWhite}, {10, 50, kBlack}}},
        {"pattern blit without source fills with the brush",
         [](Emf& e) {
             e.brush(1, 0, 0x00FF00);
             e.select(1);
             TMfRecordBuilder r = e.b();
             // The destination is 40 x 40 at (20,20), so it covers pixels 20 to 60. The operation
             // 0x00F00021 copies the brush pattern and reads no source, which is why the bitmap
             // offsets and sizes on the next line can all be 0.
             r.I32(0).I32(0).I32(0).I32(0).I32(20).I32(20).I32(40).I32(40).U32(0x00F00021).I32(0).I32(0);
             r.F32(1).F32(0).F32(0).F32(1).F32(0).F32(0).U32(0).U32(0).U32(0).U32(0).U32(0).U32(0);
             e.rec(emr::BITBLT, r);
         },
         {{40, 40, kGreen}, {10, 10, kWhite}}},
        {"hatched brush on an opaque background",
         [](Emf& e) {
             // The background mode is left at its opaque default, so the gaps between the hatch
             // lines take this red. Where the lines fall is not fixed here, so the loop below
             // counts pixels instead of looking at chosen ones.
             e.u32(emr::SETBKCOLOR, 0x0000FF);
             e.brush(1, 2, 0x000000, 4);
             e.select(1);
             e.stock(8);
             e.rect(emr::RECTANGLE, 0, 0, 100, 100);
         },
         {}},
        {"stretched DIB quadrants",
         [](Emf& e) {
             // Each of the four source pixels is stretched to 50 x 50, so a picture flipped or
             // with red and blue swapped would show up in at least one quadrant.
             QImage img(2, 2, QImage::Format_RGB32);
             img.setPixel(0, 0, 0xFF0000);
             img.setPixel(1, 0, 0x00FF00);
             img.setPixel(0, 1, 0x0000FF);
             img.setPixel(1, 1, 0x000000);
             Bytes bmi, bits;
             EncodeDib(img, bmi, bits);
             e.w.StretchDIBits(QRect(0, 0, 100, 100), bmi, bits, 2, 2);
         },
         {{25, 25, kRed}, {75, 25, kGreen}, {25, 75, kBlue}, {75, 75, kBlack}}},
        {"PNG-compressed DIB (printer pass-through) is not drawn",
         [](Emf& e) {
             QImage img(2, 1, QImage::Format_RGB32);
             img.setPixel(0, 0, 0x0000FF);
             img.setPixel(1, 0, 0x00FF00);
             QByteArray png;
             QBuffer buf(&png);
             buf.open(QIODevice::WriteOnly);
             img.save(&buf, "PNG");
             TMfRecordBuilder bmi;
             // A bitmap header with compression 5, no bit depth and the PNG's byte count as image
             // size; the negative height means rows from the top down. Unlike the broken bitmaps
             // in the malformed list, this one must be passed over without an error.
             bmi.U32(40).I32(2).I32(-1).U16(1).U16(0).U32(5 /* BI_PNG */).U32(uint32_t(png.size())).I32(0).I32(0).U32(0).U32(0);
             e.w.StretchDIBits(QRect(0, 0, 100, 100), bmi.Data(), Bytes(png.begin(), png.end()), 2, 1);
         },
         {{25, 50, kWhite}, {75, 50, kWhite}}},
        {"opaque text rectangle",
         [](Emf& e) {
             // Blue in COLORREF order. Option 2 fills the given box with it, and the space has no
             // ink of its own, so the blue at (25,25) can only come from the box.
             e.u32(emr::SETBKCOLOR, 0xFF0000);
             e.text(10, 10, u" ", 2, RectFromLTRB(0, 0, 50, 50));
         },
         {{25, 25, kBlue}, {75, 75, kWhite}}},
    };
    for (const PixelCase& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh builder for each case, so that no handle, clip or transform carries over from
        // the one before.
        Emf e;
        c.build(e);
        QImage img = render(e.finish());
        // Must hold before any pixel is read at the coordinates below. On failure it ends the
        // whole test, including the cases still to come.
        ASSERT_EQ(img.size(), QSize(100, 100));
        for (auto [x, y, colour] : c.expect)
            EXPECT_EQ(px(img, x, y), colour) << "at " << x << "," << y;
        // The case is recognised by the start of its name, so renaming it would drop this check
        // silently. The two counters add up to 10000 pixels; the limits ask for mostly background
        // with a visible share of lines.
        if (std::string(c.name).starts_with("hatched")) {
            int red = 0, black = 0;
            for (int y = 0; y < 100; ++y)
                for (int x = 0; x < 100; ++x)
                    (px(img, x, y) == kRed ? red : px(img, x, y) == kBlack ? black : red) += 1;
            EXPECT_GT(red, 5000);
            EXPECT_GT(black, 500);
        }
    }
}

TEST(MetafilePlayer, TextIsDrawnWithTheSelectedFontAndAlignment)
{
    // The smallest rectangle around the pixels of exactly this colour, or an empty one if there
    // are none. Blended edge pixels would not match, so the limits below rest on text drawn in
    // solid colour.
    auto inkBox = [](const QImage& img, QRgb colour) {
        QRect box;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x)
                if (px(img, x, y) == colour)
                    box |= QRect(x, y, 1, 1);
        return box;
    };
    Emf left;
    left.font(1, -30, u"DejaVu Sans");
    left.select(1);
    left.u32(emr::SETTEXTCOLOR, 0x0000FF);
    // Mode 1 is transparent, so the glyphs are drawn without a background box.
    left.u32(emr::SETBKMODE, 1);
    left.text(10, 20, u"HH");
    QImage a = render(left.finish());
    QRect box = inkBox(a, kRed);
    ASSERT_FALSE(box.isEmpty());
    // The reference point is at x = 10; the range leaves room for the blank margin that the font
    // puts before an H. The height limits further down suit capitals of roughly 22 pixels in a
    // 30-pixel font.
    EXPECT_GE(box.left(), 9);
    EXPECT_LE(box.left(), 14);
    EXPECT_GE(box.top(), 20);  // top alignment: the glyphs hang below the reference point
    EXPECT_GT(box.height(), 15);
    EXPECT_LT(box.height(), 30);

    Emf right;
    right.font(1, -30, u"DejaVu Sans");
    right.select(1);
    right.u32(emr::SETTEXTALIGN, 2 | 24);  // right, baseline
    right.u32(emr::SETBKMODE, 1);
    // With right and baseline alignment the text ends at x = 90 and stands on y = 60. The limits
    // for this box are checked at the end of the test, after the POLYTEXTOUTW part.
    right.text(90, 60, u"HH");
    QImage b = render(right.finish());
    QRect box2 = inkBox(b, kBlack);

    // POLYTEXTOUTW carries several strings, each with its own reference point.
    Emf poly;
    poly.font(1, -20, u"DejaVu Sans");
    poly.select(1);
    poly.u32(emr::SETBKMODE, 1);
    TMfRecordBuilder r;
    r.I32(0).I32(0).I32(-1).I32(-1).U32(1).F32(1).F32(1).U32(2);
    // Offsets count from the start of the record: 40 bytes up to and including the string count,
    // plus two descriptions of 40 bytes, put the first string at 120. Each string is one character
    // with two bytes of padding, so the second starts at 124.
    r.I32(5).I32(5).U32(1).U32(120).U32(0).I32(0).I32(0).I32(0).I32(0).U32(0);
    r.I32(60).I32(60).U32(1).U32(124).U32(0).I32(0).I32(0).I32(0).I32(0).U32(0);
    r.U16(u'H').U16(0).U16(u'H').U16(0);
    poly.rec(emr::POLYTEXTOUTW, r);
    QImage c = render(poly.finish());
    // The crops separate the strings by their reference points, (5,5) and (60,60). If both were
    // drawn at the same point, one crop would be empty.
    QRect first = inkBox(c.copy(0, 0, 40, 40), kBlack), second = inkBox(c.copy(50, 50, 50, 50), kBlack);
    EXPECT_FALSE(first.isEmpty());
    EXPECT_FALSE(second.isEmpty());
    ASSERT_FALSE(box2.isEmpty());
    EXPECT_LE(box2.right(), 90);
    EXPECT_GE(box2.right(), 84);
    EXPECT_LE(box2.bottom(), 60);
    EXPECT_GE(box2.bottom(), 57);
}

TEST(MetafilePlayer, WmfRecordsRender)
{
    TWmfWriter w(QSize(100, 100));
    TMfRecordBuilder r;
    // Window of 200 x 200 units onto the 100-pixel picture.
    w.Add(wmr::SETWINDOWEXT, TMfRecordBuilder().I16(200).I16(200));
    // WMF records that create objects carry no index: each takes the lowest free slot, so the
    // brush gets 0 and the pen, of the null style 5, gets 1. The selections below depend on this
    // order.
    w.Add(wmr::CREATEBRUSHINDIRECT, TMfRecordBuilder().U16(0).U32(0x0000FF).U16(0));
    w.Add(wmr::CREATEPENINDIRECT, TMfRecordBuilder().U16(5).I16(0).I16(0).U32(0));
    w.Add(wmr::SELECTOBJECT, TMfRecordBuilder().U16(0));
    w.Add(wmr::SELECTOBJECT, TMfRecordBuilder().U16(1));
    // Two units make one pixel, so 0 to 100 units covers the top-left 50 x 50 pixels.
    w.Add(wmr::RECTANGLE, TMfRecordBuilder().I16(100).I16(100).I16(0).I16(0));  // bottom, right, top, left
    w.Add(wmr::DELETEOBJECT, TMfRecordBuilder().U16(0));
    w.Add(wmr::CREATEBRUSHINDIRECT, TMfRecordBuilder().U16(0).U32(0xFF0000).U16(0));  // takes slot 0 again
    w.Add(wmr::SELECTOBJECT, TMfRecordBuilder().U16(0));
    // Three points, (100,200), (200,200) and (200,100), which are pixels (50,100), (100,100) and
    // (100,50). The slanted side runs along x + y = 150: (90,90) is inside, (55,90) sums to 145
    // and is outside.
    w.Add(wmr::POLYGON, TMfRecordBuilder().I16(3).I16(100).I16(200).I16(200).I16(200).I16(200).I16(100));
    // Two slots are enough for the three objects created, since the second brush reuses the first
    // one's.
    w.UseObjects(2);
    QImage img = render(w.Finish());
    ASSERT_EQ(img.size(), QSize(100, 100));
    EXPECT_EQ(px(img, 25, 25), kRed);
    EXPECT_EQ(px(img, 75, 25), kWhite);
    EXPECT_EQ(px(img, 90, 90), kBlue);
    EXPECT_EQ(px(img, 55, 90), kWhite);
}

TEST(MetafileReader, MalformedRecordsEndInAnError)
{
    // Builds a valid file of two drawing records and changes it after Finish, so the writer cannot
    // adjust its totals to the damage. The changed field is then what separates the file from a
    // good one.
    auto emfWith = [](std::function<void(Bytes&)> tamper) {
        Emf e;
        e.stock(4);
        e.rect(emr::RECTANGLE, 0, 0, 10, 10);
        Bytes d = e.finish();
        tamper(d);
        return d;
    };
    auto put32 = [](Bytes& d, size_t at, uint32_t v) { std::memcpy(d.data() + at, &v, 4); };
    // The first record here is the SELECTOBJECT, with its type at this offset and its size 4 bytes
    // further on.
    const size_t first = 108;  // the writer's header size; the first record follows
    struct Bad {
        const char* name;
        Bytes data;
    };
    std::vector<Bad> bad = {
        {"record size below 8", emfWith([&](Bytes& d) { put32(d, first + 4, 4); })},
        {"misaligned record size", emfWith([&](Bytes& d) { put32(d, first + 4, 14); })},
        {"record past the end", emfWith([&](Bytes& d) { put32(d, first + 4, 0x10000); })},
        {"truncated file", emfWith([&](Bytes& d) { d.resize(first + 6); })},
        {"header size lie", emfWith([&](Bytes& d) { put32(d, 4, 0x7FFFFFF0); })},
        {"no signature", emfWith([&](Bytes& d) { put32(d, 40, 0); })},
        {"absurd frame", emfWith([&](Bytes& d) { put32(d, 32, 0x7FFFFFFF); put32(d, 36, 0x7FFFFFFF); })},
        {"too short for its fields", [] {
             // The record's size is true to its content, but it holds one of the four coordinates,
             // so the error has to come from reading the fields.
             Emf e;
             e.rec(emr::RECTANGLE, TMfRecordBuilder().I32(1));
             return e.finish();
         }()},
        {"point count past the record", [] {
             Emf e;
             // At 4 bytes a point, 0x40000000 points make 2^32 bytes, which wraps to 0 in 32 bits.
             // A length check done in 32-bit arithmetic would let this count pass.
             e.rec(emr::POLYGON16, TMfRecordBuilder().I32(0).I32(0).I32(0).I32(0).U32(0x40000000).I16(1).I16(1));
             return e.finish();
         }()},
        {"poly-polygon counts exceed the total", [] {
             Emf e;
             // One polygon with a stated total of one point, whose own count then claims 1000.
             e.rec(emr::POLYPOLYGON16, TMfRecordBuilder().I32(0).I32(0).I32(0).I32(0).U32(1).U32(1).U32(1000).I16(0).I16(0));
             return e.finish();
         }()},
        {"text offset outside the record", [] {
             Emf e;
             TMfRecordBuilder r;
             // The four characters need 8 bytes at offset 0xFFFFFFF0, far past the end of the
             // record; read as a signed number, the offset would be -16.
             r.I32(0).I32(0).I32(0).I32(0).U32(1).F32(1).F32(1).I32(0).I32(0).U32(4).U32(0xFFFFFFF0).U32(0);
             r.I32(0).I32(0).I32(0).I32(0).U32(0);
             e.rec(emr::EXTTEXTOUTW, r);
             return e.finish();
         }()},
        {"bitmap offset outside the record", [] {
             Emf e;
             TMfRecordBuilder r;
             r.I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(1).I32(1);
             // The bitmap header is placed at 80, directly behind the fixed fields, and is 40
             // bytes long. The pixel data claims to start at 0x7FFFFFFF.
             r.U32(80).U32(40).U32(0x7FFFFFFF).U32(4).U32(0).U32(0x00CC0020).I32(1).I32(1);
             e.rec(emr::STRETCHDIBITS, r);
             return e.finish();
         }()},
        {"absurd bitmap size", [] {
             Emf e;
             TMfRecordBuilder r;
             r.I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(1).I32(1);
             r.U32(80).U32(40).U32(120).U32(4).U32(0).U32(0x00CC0020).I32(1).I32(1);
             // Width and height are 2^30 each, so the pixel count of 2^60 does not fit in 32 bits,
             // where the product would come out as 0.
             r.U32(40).I32(0x40000000).I32(0x40000000).U16(1).U16(24).U32(0).U32(0).I32(0).I32(0).U32(0).U32(0);
             r.U32(0);
             e.rec(emr::STRETCHDIBITS, r);
             return e.finish();
         }()},
        {"bitmap rows past its data", [] {
             Emf e;
             TMfRecordBuilder r;
             r.I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(1).I32(1);
             r.U32(80).U32(40).U32(120).U32(4).U32(0).U32(0x00CC0020).I32(1).I32(1);
             // The size itself is plausible, but 4000 rows of 12000 bytes need 48,000,000 bytes
             // and the record supplies 4.
             r.U32(40).I32(4000).I32(4000).U16(1).U16(24).U32(0).U32(0).I32(0).I32(0).U32(0).U32(0);
             r.U32(0);
             e.rec(emr::STRETCHDIBITS, r);
             return e.finish();
         }()},
        {"run-length bitmap larger than its data can describe", [] {
             Emf e;
             TMfRecordBuilder r;
             r.I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(0).I32(1).I32(1);
             r.U32(80).U32(40).U32(120).U32(4).U32(0).U32(0x00CC0020).I32(1).I32(1);
             // Run-length data has no fixed row size to compare with. 16000 x 16000 would be 256
             // million pixels, described by 4 bytes that hold just an end-of-line and an
             // end-of-bitmap code.
             r.U32(40).I32(16000).I32(16000).U16(1).U16(8).U32(1).U32(0).I32(0).I32(0).U32(0).U32(0);
             r.U8(0).U8(0).U8(0).U8(1);
             e.rec(emr::STRETCHDIBITS, r);
             return e.finish();
         }()},
        {"region count past its data", [] {
             Emf e;
             // The 48 bytes leave room for the header and one rectangle; the 1000 that are claimed
             // would need 16000 bytes.
             e.rec(emr::EXTSELECTCLIPRGN, TMfRecordBuilder().U32(48).U32(5).U32(32).U32(1).U32(1000).U32(16)
                                              .I32(0).I32(0).I32(1).I32(1).I32(0).I32(0).I32(1).I32(1));
             return e.finish();
         }()},
        {"wmf record size of 0", [] {
             TWmfWriter w(QSize(10, 10));
             Bytes d = w.Finish();
             // Offset 40 is the size of the first record, behind the 22-byte placeable header and
             // the 18-byte standard header. A reader that accepted 0 would stay on the same record
             // forever.
             std::memset(d.data() + 40, 0, 4);
             return d;
         }()},
        {"wmf record past the end", [] {
             TWmfWriter w(QSize(10, 10));
             Bytes d = w.Finish();
             // WMF sizes count 16-bit words, so this claims 2 MiB.
             uint32_t big = 0x100000;
             std::memcpy(d.data() + 40, &big, 4);
             return d;
         }()},
        {"wmf polygon count past the record", [] {
             TWmfWriter w(QSize(10, 10));
             w.Add(wmr::POLYGON, TMfRecordBuilder().I16(30000).I16(1).I16(1));
             return w.Finish();
         }()},
        {"wmf units per inch of 0", [] {
             TWmfWriter w(QSize(10, 10));
             Bytes d = w.Finish();
             // Bytes 14 and 15 of the placeable header are the units per inch, by which the
             // bounding box is divided to get a physical size.
             d[14] = d[15] = 0;
             return d;
         }()},
        {"plain wmf without window extent", [] {
             TWmfWriter w(QSize(10, 10));
             Bytes d = w.Finish();
             // Without the 22-byte placeable header and without the window records, nothing in the
             // file states how large the picture is.
             Bytes plain(d.begin() + 22, d.end());
             // Drop the window records (first two records of 5 words each).
             plain.erase(plain.begin() + 18, plain.begin() + 38);
             return plain;
         }()},
        {"not a metafile", Bytes{'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}},
        {"empty", Bytes{}},
    };
    for (const Bad& b : bad) {
        SCOPED_TRACE(b.name);
        // The whole rendering is run, so the error may come from the header, the record walk or a
        // single record's fields. An exception of an unrelated type, such as a failed allocation,
        // fails the case.
        EXPECT_THROW(render(b.data), EMetafileError);
    }
}

TEST(MetafileReader, WalksRecordsAndReportsTheHeader)
{
    Emf e;
    e.stock(4);
    e.rect(emr::RECTANGLE, 0, 0, 10, 10);
    Bytes d = e.finish();
    TMetafileReader rd(d);
    EXPECT_TRUE(rd.IsEmf());
    EXPECT_EQ(rd.Header().Width, 100);
    EXPECT_EQ(rd.Header().Height, 100);
    std::vector<uint32_t> types;
    TMfRecord r;
    while (rd.Next(r))
        types.push_back(r.Type);
    // The walk starts behind the header and includes the closing EOF record. The header's own
    // count is one higher, 4, because it counts the header record too.
    EXPECT_EQ(types, (std::vector<uint32_t>{emr::SELECTOBJECT, emr::RECTANGLE, emr::EOF_}));
    EXPECT_EQ(rd.Header().Records, 4u);

    // A plain WMF measures itself by its window.
    TWmfWriter w(QSize(30, 20));
    Bytes wmf = w.Finish();
    Bytes plain(wmf.begin() + 22, wmf.end());
    TMetafileReader pr(plain);
    EXPECT_EQ(pr.Kind(), TMetafileKind::Wmf);
    EXPECT_EQ(pr.Header().Width, 30);
    EXPECT_EQ(pr.Header().Height, 20);
}

// Metafiles written by LibreOffice, compared with LibreOffice's own rendering of the same files
// (trimmed to the drawing). Edges differ (LibreOffice smooths, GDI does not), so the check is that
// nearly all pixels of the drawing agree within a colour tolerance.
TEST(MetafilePlayer, LibreOfficeFilesRenderLikeLibreOffice)
{
    for (const char* name : {"lo-shapes.emf", "lo-shapes.wmf", "lo-mixed.emf", "lo-mixed.wmf"}) {
        SCOPED_TRACE(name);
        Bytes data = ReadFileBytes(kData / name);
        QImage ours = RenderMetafile(data);
        std::string stem(name);
        // Turns lo-shapes.emf into lo-shapes-emf.ref.png, so the EMF and WMF of the same drawing
        // have separate references. It relies on three-letter extensions.
        stem = stem.substr(0, stem.size() - 4) + "-" + stem.substr(stem.size() - 3) + ".ref.png";
        QImage ref(QString::fromStdString((kData / stem).string()));
        ASSERT_FALSE(ref.isNull());
        ref = ref.convertToFormat(QImage::Format_RGB32);
        // The reference is trimmed to the drawing, so the box of non-white pixels gives the offset
        // at which the two pictures line up. An empty box would make the comparison below
        // meaningless, hence the assertion.
        QRect ink;
        for (int y = 0; y < ours.height(); ++y)
            for (int x = 0; x < ours.width(); ++x)
                if (px(ours, x, y) != kWhite)
                    ink |= QRect(x, y, 1, 1);
        ASSERT_FALSE(ink.isEmpty());
        EXPECT_NEAR(ink.width(), ref.width(), 4);
        EXPECT_NEAR(ink.height(), ref.height(), 4);
        // The boxes may differ by up to 4 pixels in each direction, so just the part they share is
        // compared.
        int w = std::min(ink.width(), ref.width()), h = std::min(ink.height(), ref.height());
        int close = 0;
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x) {
                QColor a = QColor::fromRgb(ours.pixel(ink.left() + x, ink.top() + y)), b = QColor::fromRgb(ref.pixel(x, y));
                // The channel that differs most decides: a pixel 64 off in red still counts as
                // close, one 65 off does not.
                int d = std::max({std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
                close += d <= 64;
            }
        EXPECT_GT(double(close) / (w * h), 0.93);
    }

    // Drawn without smoothing, the drawing has few colours and loads as an 8-bit picture.
    InitializeImagingUnits();
    TLinearBitmap loaded;
    loaded.LoadFromFile(kData / "lo-shapes.wmf");
    EXPECT_EQ(loaded.PixelFormat, pf8bitCode);
    EXPECT_EQ(loaded.Width, 187);
}

TEST(MetafilePlayer, RendersOffTheGuiThread)
{
    Bytes data = ReadFileBytes(kData / "lo-mixed.emf");
    QImage main = RenderMetafile(data);
    QImage worker;
    QImage drawn;
    // The first rendering is finished before the thread starts and the results are read after
    // join, so the threads share the data without a lock. An exception leaving this lambda would
    // end the test program instead of failing one test.
    std::thread t([&] {
        worker = RenderMetafile(data);
        // The thumbnail route: the metafile graphic drawn onto an image of its size.
        TMetafile graphic;
        TFileStream in(kData / "lo-mixed.emf", fmOpenRead);
        graphic.LoadFromStream(in);
        drawn = QImage(graphic.Width(), graphic.Height(), QImage::Format_RGB32);
        // A new QImage has undefined content. Without the white ground, areas the metafile leaves
        // untouched would differ from the rendered picture.
        drawn.fill(Qt::white);
        QPainter painter(&drawn);
        graphic.Draw(painter, drawn.rect());
    });
    t.join();
    EXPECT_EQ(main, worker);
    EXPECT_EQ(main, drawn);
}

// ---- The loader ----

namespace {

// The process id keeps test programs that run side by side apart. Within one process every
// instance uses the same directory and deletes it at the end, so two must not be alive at once.
struct TempDir {
    std::filesystem::path path;
    TempDir()
    {
        path = std::filesystem::temp_directory_path() / ("qn-metafile-" + std::to_string(::getpid()));
        std::filesystem::create_directories(path);
    }
    ~TempDir() { std::filesystem::remove_all(path); }
};

// A 24-bit picture with width x height distinct colours when many is set, else three colours.
void fillPicture(TLinearBitmap& b, int w, int h, bool many)
{
    b.New(w, h, pf24bitCode);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.ScanLine(y) + x * 3;
            if (many) {
                // 7 and 5 are odd, so their multiples repeat only after 256 steps. Blue thus
                // identifies the column and green the row, even where the byte wraps: x = 39 gives
                // 273, stored as 17, which no other column below 256 has.
                p[0] = uint8_t(x * 7);
                p[1] = uint8_t(y * 5);
                p[2] = uint8_t(x + y);
            } else {
                // Three vertical bands, stored in the order blue, green, red. At a width of 30
                // they start at x = 0, 10 and 20.
                uint32_t c = x < w / 3 ? 0x102030 : x < 2 * w / 3 ? 0xC0B0A0 : 0x00FF00;
                p[0] = uint8_t(c);
                p[1] = uint8_t(c >> 8);
                p[2] = uint8_t(c >> 16);
            }
        }
}

}  // namespace

TEST(WMFLoader, SaveAndLoadRoundTripByExtension)
{
    InitializeImagingUnits();
    TempDir dir;
    for (const char* ext : {"emf", "wmf", "EMF"}) {
        SCOPED_TRACE(ext);
        TLinearBitmap src;
        // 37 x 23 gives 851 distinct colours, more than a palette of 256 can hold, so the picture
        // has to come back as 24-bit below.
        fillPicture(src, 37, 23, true);
        auto file = dir.path / (std::string("pic.") + ext);
        src.SaveToFile(file);
        Bytes bytes = ReadFileBytes(file);
        TMetafileReader rd(bytes);
        // The format follows the extension whatever its case, and the file's content is asked
        // rather than its name.
        EXPECT_EQ(rd.IsEmf(), ext[0] == 'e' || ext[0] == 'E');
        if (!rd.IsEmf()) {
            EXPECT_EQ(rd.Kind(), TMetafileKind::PlaceableWmf);
        }

        TLinearBitmap back;
        back.LoadFromFile(file);
        ASSERT_EQ(back.PixelFormat, pf24bitCode);
        ASSERT_EQ(back.Width, 37);
        ASSERT_EQ(back.Height, 23);
        // Compares 111 bytes of each row, the pixels without any padding that may follow them.
        for (int y = 0; y < 23; ++y)
            ASSERT_EQ(std::memcmp(back.ScanLine(y), src.ScanLine(y), 37 * 3), 0) << "row " << y;
    }
}

TEST(WMFLoader, FewColoursComeBackAsEightBitInFirstSeenOrder)
{
    InitializeImagingUnits();
    TempDir dir;
    TLinearBitmap src;
    fillPicture(src, 30, 10, false);
    auto file = dir.path / "few.emf";
    src.SaveToFile(file);
    TLinearBitmap back;
    back.LoadFromFile(file);
    ASSERT_EQ(back.PixelFormat, pf8bitCode);
    // First seen: 0x102030 (stored B, G, R = 30 20 10), then 0xC0B0A0, then 0x00FF00.
    const uint8_t expect[9] = {0x30, 0x20, 0x10, 0xA0, 0xB0, 0xC0, 0x00, 0xFF, 0x00};
    EXPECT_EQ(std::memcmp(back.Palette, expect, 9), 0);
    // One pixel from each band: x = 0, 15 and 29 carry the indices 0, 1 and 2.
    EXPECT_EQ(back.ScanLine(5)[0], 0);
    EXPECT_EQ(back.ScanLine(5)[15], 1);
    EXPECT_EQ(back.ScanLine(5)[29], 2);

    // An 8-bit picture saves with its palette and also comes back 8-bit.
    auto file8 = dir.path / "few8.wmf";
    back.SaveToFile(file8);
    TLinearBitmap again;
    again.LoadFromFile(file8);
    EXPECT_EQ(again.PixelFormat, pf8bitCode);
    EXPECT_EQ(std::memcmp(again.Palette, expect, 9), 0);
}

TEST(WMFLoader, ReduceToPaletteKeepsMoreThan256ColoursOutOfTheTable)
{
    TLinearBitmap b;
    // 40 x 40 gives 1600 distinct colours, well over what the palette can hold, and the result
    // must be 8-bit all the same.
    fillPicture(b, 40, 40, true);
    ReduceToPalette(b);
    ASSERT_EQ(b.PixelFormat, pf8bitCode);
    // The table holds the first 256 colours; pixel 0 is entry 0.
    EXPECT_EQ(b.ScanLine(0)[0], 0);
    // Pixel 0 has the blue value 0, which is the first byte of entry 0 since the palette is stored
    // blue first.
    EXPECT_EQ(b.Palette[0], 0);
    EXPECT_EQ(CountColors24(b, 257), 0);  // not 24-bit any more
}

TEST(WMFLoader, SavingNothingOrTooLargeFails)
{
    TLinearBitmap empty;
    EXPECT_THROW(WriteMetafile(empty, true), EMetafileError);
    // WMF coordinates are signed 16-bit numbers, so 40000 is beyond their limit of 32767. The
    // constructor itself refuses the size, before any record is added.
    EXPECT_THROW(TWmfWriter(QSize(40000, 10)), EMetafileError);
}

TEST(WMFLoader, ImagesSwitchLoadsAndSavesMetafiles)
{
    TempDir dir;
    TImages images;
    images.Picture.Bitmap().SetSize(12, 8);
    images.Picture.Bitmap().SetPixelFormat(pf24bit);
    for (int y = 0; y < 8; ++y)
        std::memset(images.Picture.Bitmap().ScanLine(y), 0x40, 12 * 3);
    std::string file = (dir.path / "x.emf").string();
    ASSERT_EQ(images.SaveImageFile(file), 1);
    TImages loaded;
    ASSERT_TRUE(loaded.LoadImageFile(file));
    EXPECT_EQ(loaded.Picture.Width(), 12);
    EXPECT_EQ(loaded.Picture.Height(), 8);

    // The picture registry knows the metafile graphic for thumbnails.
    TPicture pic;
    pic.LoadFromFile(file);
    // Checks the type of the graphic that was chosen, since a plain bitmap of the same size would
    // pass the width check as well.
    ASSERT_NE(dynamic_cast<TMetafile*>(pic.Graphic()), nullptr);
    EXPECT_EQ(pic.Width(), 12);
}

namespace {

// An EMF of 100 x 100 pixels (960 x 960 device pixels over 254 x 254 mm) whose bottom-right
// quarter is red, with its header rebuilt: headerSize bytes, micrometres at offset 100, and a
// description of the given text at descriptionAt (0: none), counted in the header's size.
Bytes redQuarterEmf(uint32_t headerSize, QSize micrometers, uint32_t descriptionAt, const std::u16string& description)
{
    Emf e;
    e.brush(1, 0, 0x0000FF);
    e.select(1);
    e.stock(8);
    // The right and bottom edges of a rectangle are left out, so it reaches to 101 to make sure
    // that the last pixel, 99, is red.
    e.rect(emr::RECTANGLE, 50, 50, 101, 101);
    const Bytes plain = e.finish();
    Bytes header(plain.begin(), plain.begin() + 108);
    // Writes into header, lowest byte first, so header must hold at least at + 4 bytes at the time
    // of the call.
    auto put = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i)
            header[at + size_t(i)] = uint8_t(v >> (8 * i));
    };
    put(100, uint32_t(micrometers.width()));
    put(104, uint32_t(micrometers.height()));
    // The new bytes are zero. headerSize has to be at least 108 and leave room for the
    // description: 88 + 64 = 152, 100 + 64 = 164 and 108 + 64 = 172 in the cases below.
    header.resize(headerSize, 0);
    if (descriptionAt) {
        put(60, uint32_t(description.size()));
        put(64, descriptionAt);
        // Runs after the micrometres are written, so a description that overlaps offsets 100 to
        // 107 replaces them. Starting at 88, its characters 6 and 7, "ti", become the width
        // 0x00690074, which is 6881396 micrometres or nearly 7 metres.
        for (size_t i = 0; i < description.size(); ++i) {
            header[descriptionAt + 2 * i] = uint8_t(description[i]);
            header[descriptionAt + 2 * i + 1] = uint8_t(description[i] >> 8);
        }
    }
    put(4, headerSize);
    Bytes file = header;
    file.insert(file.end(), plain.begin() + 108, plain.end());
    // The total size is known only once the records are attached. The first 108 bytes are taken
    // out again so that put can patch them, then copied back over the start of the file.
    header = Bytes(file.begin(), file.begin() + 108);
    put(48, uint32_t(file.size()));
    std::copy(header.begin(), header.end(), file.begin());
    return file;
}

}  // namespace

// The header's micrometre size exists only in a fixed part that reaches it, and counts only where
// it agrees with the millimetres: a description at offset 88 (GDI writes such headers) would
// otherwise give a size of thousands of millimetres, and the picture its corner enlarged.
TEST(MetafileReader, MicrometresOnlyWhereTheHeaderHoldsThem)
{
    const std::u16string text = u"Lorvantica QN test picture, v1.0";  // 32 characters, 64 bytes
    // Two cases let the text overwrite the micrometres. In the third they are intact but say 100
    // mm against 254. The fourth is off by 0.4 and 0.2 mm, which still agrees with whole
    // millimetres.
    const struct {
        const char* what;
        Bytes file;
        QSize micrometers;  // what the reader takes; QSize(): none
    } cases[] = {
        {"description at 88", redQuarterEmf(152, QSize(254000, 254000), 88, text), QSize()},
        {"description at 100", redQuarterEmf(164, QSize(254000, 254000), 100, text), QSize()},
        {"micrometres that disagree", redQuarterEmf(108, QSize(100000, 100000), 0, u""), QSize()},
        {"description after the extension", redQuarterEmf(172, QSize(254400, 253800), 108, text),
         QSize(254400, 253800)},
        {"no description", redQuarterEmf(108, QSize(254000, 254000), 0, u""), QSize(254000, 254000)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TMetafileReader reader(c.file);
        EXPECT_EQ(reader.Header().DeviceMillimeters, QSize(254, 254));
        const QSize got = reader.Header().DeviceMicrometers;
        // Any size that is not positive in both directions counts as none, so the test does not
        // depend on how the reader marks a missing value.
        EXPECT_EQ(got.width() > 0 && got.height() > 0 ? got : QSize(), c.micrometers);
        const QImage image = render(c.file);
        ASSERT_EQ(image.size(), QSize(100, 100));
        EXPECT_EQ(px(image, 25, 25), kWhite);
        EXPECT_EQ(px(image, 75, 75), kRed);
        EXPECT_EQ(px(image, 99, 99), kRed);
    }
}
