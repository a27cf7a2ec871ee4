/*
 * Exercises the Sun raster reader and writer through TRASGraphic, mostly on files built in memory.
 * Load and Save pass bytes through memory streams, and results are compared as RGB pixels, as raw
 * scan lines or as exact file bytes. Header supplies both the input for the reading tests and the
 * expected start of written files. A rejected header gives EInvalidGraphic, while data that runs
 * out gives EReadError, so the failure tests have to keep the two causes apart.
 */
#include "imaging/RasGraphic.h"

#include "FormatTestUtil.h"

using namespace qntest;

namespace {

// Builds the 32-byte header as eight big-endian words. The fifth, the data length at bytes 16 to
// 19, is left 0, which the reader accepts; tests of written files therefore patch byte 19 before
// comparing.
std::vector<uint8_t> Header(uint32_t w, uint32_t h, uint32_t depth, uint32_t type, uint32_t mapType = 0,
                            uint32_t mapLength = 0, uint32_t magic = 0x59A66A95)
{
    std::vector<uint8_t> v;
    for (uint32_t x : {magic, w, h, depth, 0u, type, mapType, mapLength})
        PutBE32(v, x);
    return v;
}

TRASGraphic Load(const std::vector<uint8_t>& bytes)
{
    TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TRASGraphic g;
    g.LoadFromStream(s);
    return g;
}

std::vector<uint8_t> Save(TBitmap& bmp)
{
    TRASGraphic g;
    // Assigning through the base reference replaces just the TBitmap part, so a plain bitmap can
    // be handed to the graphic that knows how to save it.
    static_cast<TBitmap&>(g) = bmp;
    TMemoryStream s;
    g.SaveToStream(s);
    return s.Data();
}

} // namespace

TEST(SunRaster, ReadsWhatOtherToolsWrite)
{
    for (const char* name : {"nb24", "nb8", "nbgray", "im24"}) {
        SCOPED_TRACE(name);
        TRASGraphic g = Load(ReadAll(DataFile(std::string("ras/") + name + ".ras")));
        EXPECT_EQ(ToRGB(g), ReadPPM(DataFile(std::string("ras/") + name + ".ppm")));
    }
}

TEST(SunRaster, PixelLayoutsByDepthAndType)
{
    // 24-bit of odd width: a pad byte ends each row; type 1 is blue, green, red, type 3 red first.
    std::vector<uint8_t> f = Header(1, 2, 24, 1);
    f.insert(f.end(), {1, 2, 3, 0xEE, 4, 5, 6, 0xEE});
    EXPECT_EQ(ToRGB(Load(f)).Pixels, (std::vector<uint8_t>{3, 2, 1, 6, 5, 4}));
    f = Header(1, 1, 24, 3);
    f.insert(f.end(), {1, 2, 3, 0});
    EXPECT_EQ(ToRGB(Load(f)).Pixels, (std::vector<uint8_t>{1, 2, 3}));
    // 32-bit: pad, blue, green, red (type 1) or pad, red, green, blue (type 3)
    f = Header(1, 1, 32, 1);
    f.insert(f.end(), {9, 1, 2, 3});
    TRASGraphic g = Load(f);
    EXPECT_EQ(g.PixelFormat(), pf32bit);
    // The leading pad byte 9 of the file moves to the fourth byte in memory, behind blue, green
    // and red.
    EXPECT_EQ(std::vector<uint8_t>(g.ScanLine(0), g.ScanLine(0) + 4), (std::vector<uint8_t>{1, 2, 3, 9}));
    f = Header(1, 1, 32, 3);
    f.insert(f.end(), {9, 1, 2, 3});
    EXPECT_EQ(ToRGB(Load(f)).Pixels, (std::vector<uint8_t>{1, 2, 3}));
    // 8-bit without a colour map: grey
    f = Header(3, 1, 8, 0);
    f.insert(f.end(), {0, 128, 255, 0});
    EXPECT_EQ(ToRGB(Load(f)).Pixels, (std::vector<uint8_t>{0, 0, 0, 128, 128, 128, 255, 255, 255}));
}

TEST(SunRaster, MalformedFilesFail)
{
    const std::vector<std::vector<uint8_t>> bad = {
        Header(1, 1, 8, 1, 0, 0, 0x12345678),  // magic
        Header(0, 1, 8, 1),                    // width 0
        Header(1, 0, 8, 1),                    // height 0
        Header(1, 1, 16, 1),                   // depth
        Header(1, 1, 8, 4),                    // type
        Header(8, 1, 1, 1),                    // 1-bit
        Header(1, 1, 8, 2),                    // byte-encoded
        Header(1, 1, 8, 1, 2, 768),            // raw colour map
        Header(1, 1, 8, 1, 1, 765),            // RGB map of the wrong size
        Header(100000, 100000, 24, 1),         // over the size cap
    };
    for (size_t i = 0; i < bad.size(); ++i) {
        SCOPED_TRACE(i);
        std::vector<uint8_t> f = bad[i];
        // The 1024 spare bytes are enough for a 768-byte map and the small pictures, so these
        // cases fail on their header and not with EReadError for want of data.
        f.resize(f.size() + 1024, 0);
        QN_EXPECT_THROW_MSG(Load(f), EInvalidGraphic, "RAS Error!");
    }
    QN_EXPECT_THROW_MSG(Load(ReadAll(DataFile("ras/rle8.ras"))), EInvalidGraphic, "RAS Error!");
    // truncated header and truncated pixels: the stream's read error, before any sizing
    EXPECT_THROW(Load(std::vector<uint8_t>(10, 0)), EReadError);
    // This header claims 60000 x 3 x 4000 = 720,000,000 bytes of pixels and has none behind it.
    EXPECT_THROW(Load(Header(60000, 4000, 24, 1)), EReadError);
    std::vector<uint8_t> f = Header(2, 2, 24, 1);
    // Two rows of 6 bytes need no padding and make 12 bytes, so 11 is one short.
    f.resize(f.size() + 11);
    EXPECT_THROW(Load(f), EReadError);
}

TEST(SunRaster, WritesEachDepthByteExact)
{
    TBitmap b8;
    b8.SetPixelFormat(pf8bit);
    b8.SetSize(3, 1);
    b8.Palette().assign(256, TRGBQuad{});
    // TRGBQuad lists blue, green, red. The file keeps the map as three planes of 256 bytes, red
    // first, so entry 1 is found at 33 (10), 289 (20) and 545 (30).
    b8.Palette()[1] = TRGBQuad{30, 20, 10, 0};
    b8.ScanLine(0)[0] = 1;
    std::vector<uint8_t> f = Save(b8);
    std::vector<uint8_t> want = Header(3, 1, 8, 1, 1, 768);
    want[19] = 4;  // length (3 + 1) x 1
    ASSERT_EQ(f.size(), 32u + 768 + 4);
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 32), want);
    EXPECT_EQ(f[32 + 1], 10);
    EXPECT_EQ(f[32 + 256 + 1], 20);
    EXPECT_EQ(f[32 + 512 + 1], 30);
    EXPECT_EQ(std::vector<uint8_t>(f.end() - 4, f.end()), (std::vector<uint8_t>{1, 0, 0, 0}));

    TBitmap b24 = MakeBitmap(1, 1, {1, 2, 3});
    want = Header(1, 1, 24, 1);
    want[19] = 4;
    want.insert(want.end(), {3, 2, 1, 0});
    EXPECT_EQ(Save(b24), want);

    TBitmap b32 = b24;
    b32.SetPixelFormat(pf32bit);
    // The fourth byte of a 32-bit pixel is kept on writing, but goes in front: 0x77, then blue,
    // green, red.
    b32.ScanLine(0)[3] = 0x77;
    want = Header(1, 1, 32, 1);
    want[19] = 4;
    want.insert(want.end(), {0x77, 3, 2, 1});
    EXPECT_EQ(Save(b32), want);
}

TEST(SunRaster, FourBitPicturesAreWrittenAsEightBit)
{
    TBitmap b4;
    b4.SetPixelFormat(pf4bit);
    b4.Palette().assign(16, TRGBQuad{});
    b4.Palette()[0] = TRGBQuad{0, 0, 255, 0};
    // No pixel is set, so all four have index 0 and show palette entry 0, red. As 8-bit rows they
    // take 2 bytes, already even, hence 2 * 2 without padding.
    b4.SetSize(2, 2);
    std::vector<uint8_t> f = Save(b4);
    EXPECT_EQ(f[15], 8);   // depth
    EXPECT_EQ(f[31], 0);   // map length 768 = 0x300
    EXPECT_EQ(f[30], 3);
    EXPECT_EQ(f.size(), 32u + 768 + 2 * 2);
    TRASGraphic back = Load(f);
    EXPECT_EQ(ToRGB(back).Pixels, (std::vector<uint8_t>{255, 0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0}));
}

TEST(SunRaster, RoundTrips)
{
    TRASGraphic g = Load(ReadAll(DataFile("ras/nb24.ras")));
    TBitmap copy = g;
    EXPECT_EQ(ToRGB(Load(Save(copy))), ToRGB(g));
}
