/*
 * Saves small bitmaps with SaveSGI and checks the bytes of the file: a 512-byte header, then one
 * uncompressed plane per channel with the bottom row first. A format the writer refuses must leave
 * no file.
 */
#include "JpegTiffTestUtil.h"

#include "imaging/SGIWriter.h"

using namespace fmt_test;

namespace {

// Reads a 16-bit value with the high byte first; the caller keeps at + 1 inside the buffer.
uint16_t WordBE(const std::vector<uint8_t>& b, size_t at) { return uint16_t(b[at] << 8 | b[at + 1]); }

}  // namespace

TEST(SaveSGI, HeaderPlanesAndSize)
{
    TempDir dir;
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(3, 2);
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x) {
            // The three channels use separate value ranges and x + 3 * y numbers the pixels, so a
            // byte in the wrong place shows up.
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = uint8_t(0x10 + x + 3 * y);  // blue
            p[1] = uint8_t(0x40 + x + 3 * y);  // green
            p[2] = uint8_t(0x80 + x + 3 * y);  // red
        }
    SaveSGI(dir / "a.sgi", b);
    const std::vector<uint8_t> f = ReadAll(dir / "a.sgi");
    ASSERT_EQ(f.size(), 512u + 3 * 2 * 3);
    EXPECT_EQ(WordBE(f, 0), 474);
    EXPECT_EQ(f[2], 0);
    EXPECT_EQ(f[3], 1);
    EXPECT_EQ(WordBE(f, 4), 3);
    EXPECT_EQ(WordBE(f, 6), 3);
    EXPECT_EQ(WordBE(f, 8), 2);
    EXPECT_EQ(WordBE(f, 10), 3);
    EXPECT_EQ(WordBE(f, 18), 255);
    for (size_t i = 24; i < 512; ++i)
        ASSERT_EQ(f[i], 0) << i;
    EXPECT_EQ(f[512], 0x80 + 3);  // red of the bottom-left pixel
    EXPECT_EQ(f[512 + 6], 0x40 + 3);  // green plane
    EXPECT_EQ(f[512 + 12 + 5], 0x10 + 2);  // blue of the top-right pixel, last in its plane

    TBitmap a;
    a.SetPixelFormat(pf32bit);
    a.SetSize(2, 2);
    // Alpha of the bottom-left pixel. Three planes of 4 bytes come before the alpha plane, so it
    // lands at 512 + 12.
    a.ScanLine(1)[3] = 0x77;
    SaveSGI(dir / "b.rgba", a);
    const std::vector<uint8_t> g = ReadAll(dir / "b.rgba");
    ASSERT_EQ(g.size(), 512u + 2 * 2 * 4);
    EXPECT_EQ(WordBE(g, 4), 3);
    EXPECT_EQ(WordBE(g, 10), 4);
    EXPECT_EQ(g[512 + 12], 0x77);

    TBitmap p;
    p.SetPixelFormat(pf8bit);
    p.SetSize(2, 2);
    EXPECT_THROW(SaveSGI(dir / "c.sgi", p), EInvalidGraphic);
    EXPECT_FALSE(std::filesystem::exists(dir / "c.sgi"));
}
