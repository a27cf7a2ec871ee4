#include "formats_ext/graphics/PSDGraphic.h"
#include "support/ExceptionText.h"
#include "support/Files.h"
#include "support/GraphicBytes.h"
#include "support/PamMatch.h"

#include <gtest/gtest.h>

#include <cstdlib>

using testsupport::messageOf;
using testsupport::load;
using testsupport::operator+;

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kData = std::string(QN_TEST_DATA) + "/psd/";
const std::string kInvalid = "Cannot load image. Invalid or unexpected PSD or PDD image format.";
const std::string kColorFormat = "Invalid color format in PSD or PDD file.";

void be16(Bytes& b, uint32_t v)
{
    b.push_back(uint8_t(v >> 8));
    b.push_back(uint8_t(v));
}

void be32(Bytes& b, uint32_t v)
{
    be16(b, v >> 16);
    be16(b, v & 0xFFFF);
}

// A Photoshop file: header, colour mode data, empty resources and layers, then the image data
// (compression, the row-count table when packed, the channel data).
Bytes psd(uint16_t channels, uint32_t width, uint32_t height, uint16_t depth, uint16_t mode, const Bytes& data,
          uint16_t compression = 0, const Bytes& modeData = {})
{
    Bytes b{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0};
    be16(b, channels);
    be32(b, height);
    be32(b, width);
    be16(b, depth);
    be16(b, mode);
    be32(b, uint32_t(modeData.size()));
    b.insert(b.end(), modeData.begin(), modeData.end());
    be32(b, 0);
    be32(b, 0);
    be16(b, compression);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

Bytes cutShort(Bytes b, size_t size)
{
    b.resize(size);
    return b;
}

// Blue, green, red of pixel x in row y of a 24- or 32-bit bitmap.
std::array<int, 3> bgr(TBitmap& b, int x, int y)
{
    const int size = b.PixelFormat() == pf32bit ? 4 : 3;
    const uint8_t* p = b.ScanLine(y) + x * size;
    return {p[0], p[1], p[2]};
}

}  // namespace

// ImageMagick's files decode as ImageMagick decodes them. Two references are instead the picture
// it wrote: it cannot read back its own indexed files, and it reads the colours of partly
// transparent pixels back changed. CMYK goes through ImageMagick's own conversion to sRGB, which
// rounds where this one truncates.
TEST(PSD, FilesOfImageMagickMatchItsDecodes)
{
    const struct {
        const char* file;
        TPixelFormat format;
        int tolerance;
    } cases[] = {
        {"rgb8", pf24bit, 0},   {"rgb8-raw", pf24bit, 0}, {"rgb16", pf24bit, 0},    {"rgba8", pf32bit, 0},
        {"grey8", pf8bit, 0},   {"grey16", pf8bit, 0},    {"bilevel", pf1bit, 0},   {"indexed", pf8bit, 0},
        {"cmyk8", pf24bit, 1},  {"cmyk8-raw", pf24bit, 1}, {"layered", pf32bit, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TPSDGraphic graphic;
        graphic.LoadFromFile(kData + c.file + ".psd");
        EXPECT_EQ(graphic.PixelFormat(), c.format);
        EXPECT_TRUE(MatchesPam(graphic, kData + c.file + ".pam", c.tolerance));
    }
}

// The merged image is what shows, not the first layer: the layered fixture's composite holds the
// blue and green layers drawn over the red one.
TEST(PSD, LayeredFileGivesItsComposite)
{
    TPSDGraphic graphic;
    graphic.LoadFromFile(kData + "layered.psd");
    ASSERT_EQ(graphic.Width(), 40);
    EXPECT_EQ(bgr(graphic, 0, 0), (std::array<int, 3>{0x30, 0x30, 0xC0}));
    EXPECT_EQ(bgr(graphic, 6, 5), (std::array<int, 3>{0xFF, 0x50, 0x30}));
    EXPECT_EQ(bgr(graphic, 26, 13), (std::array<int, 3>{0, 0xFF, 0}));
}

TEST(PSD, HeaderPropertiesAndFormatTest)
{
    const Bytes bytes = testfiles::ReadAll(kData + "rgb16.psd");
    TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    TPSDGraphic graphic;
    EXPECT_TRUE(graphic.CanLoadStream(stream));
    EXPECT_EQ(stream.Position(), 0);
    ASSERT_TRUE(graphic.ReadImageHeader(stream, 0));
    const TImageProperties& p = graphic.ImageProperties;
    EXPECT_EQ(p.Options, ifBigEndian);
    EXPECT_EQ(p.BitsPerSample, 16);
    EXPECT_EQ(p.SamplesPerPixel, 3);
    EXPECT_EQ(p.BitsPerPixel, 48);
    EXPECT_EQ(p.ColorScheme, csRGB);
    EXPECT_EQ(p.Compression, ctPackedBits);
    EXPECT_EQ(p.Width, 37);
    EXPECT_EQ(p.Height, 23);

    // The format test takes the signature in any case but only version 1; the header reader
    // takes the signature exactly.
    Bytes lower = psd(3, 1, 1, 8, 3, Bytes{1, 2, 3});
    lower[0] = '8', lower[1] = 'b', lower[2] = 'p', lower[3] = 's';
    TReadOnlyMemoryStream lowerStream(lower.data(), int64_t(lower.size()));
    EXPECT_TRUE(graphic.CanLoadStream(lowerStream));
    EXPECT_FALSE(graphic.ReadImageHeader(lowerStream, 0));
    Bytes version2 = psd(3, 1, 1, 8, 3, Bytes{1, 2, 3});
    version2[5] = 2;
    TReadOnlyMemoryStream v2Stream(version2.data(), int64_t(version2.size()));
    EXPECT_FALSE(graphic.CanLoadStream(v2Stream));
}

TEST(PSD, ColourModesAndLayouts)
{
    TPSDGraphic g;
    // CMYK stores the paper left: all bytes 255 is no ink at all.
    load(g, psd(4, 2, 1, 8, 4, Bytes(8, 255)));
    EXPECT_EQ(g.PixelFormat(), pf24bit);
    EXPECT_EQ(bgr(g, 1, 0), (std::array<int, 3>{255, 255, 255}));

    // L*a*b* with L = 255 and a = b = 128 is white.
    load(g, psd(3, 1, 1, 8, 9, Bytes{255, 128, 128}));
    EXPECT_EQ(bgr(g, 0, 0), (std::array<int, 3>{255, 255, 255}));
    // A dark Lab pixel stays dark and neutral: the planes are read as planes.
    load(g, psd(3, 2, 1, 8, 9, Bytes{0, 255, 128, 128, 128, 128}));
    EXPECT_EQ(bgr(g, 0, 0), (std::array<int, 3>{0, 0, 0}));
    EXPECT_EQ(bgr(g, 1, 0), (std::array<int, 3>{255, 255, 255}));

    // 16-bit RGB with PackBits: the high bytes, as 24 bits. Each row a literal of 4 bytes.
    Bytes packed;
    for (int c = 0; c < 3; ++c)
        be16(packed, 5);
    for (int c = 0; c < 3; ++c)
        packed.insert(packed.end(), {3, uint8_t(0x10 * (c + 1)), 0xFF, 0x80, 0xFF});
    load(g, psd(3, 2, 1, 16, 3, packed, 1));
    EXPECT_EQ(g.PixelFormat(), pf24bit);
    EXPECT_EQ(bgr(g, 0, 0), (std::array<int, 3>{0x30, 0x20, 0x10}));
    EXPECT_EQ(bgr(g, 1, 0), (std::array<int, 3>{0x80, 0x80, 0x80}));

    // Bitmap mode: 1 bit, white at entry 0, rows of (width + 7) div 8 bytes.
    load(g, psd(1, 10, 2, 1, 0, Bytes{0x80, 0x40, 0x00, 0x01}));
    ASSERT_EQ(g.PixelFormat(), pf1bit);
    EXPECT_EQ(g.Palette()[0].rgbRed, 255);
    EXPECT_EQ(g.Palette()[1].rgbRed, 0);
    EXPECT_EQ(g.ScanLine(0)[0], 0x80);
    EXPECT_EQ(g.ScanLine(0)[1], 0x40);
    EXPECT_EQ(g.ScanLine(1)[1], 0x01);

    // Five channels (RGB with two alpha channels): channels 0 to 3, the fourth as alpha.
    load(g, psd(5, 1, 1, 8, 3, Bytes{10, 20, 30, 40, 50}));
    ASSERT_EQ(g.PixelFormat(), pf32bit);
    EXPECT_EQ(g.ScanLine(0)[0], 30);
    EXPECT_EQ(g.ScanLine(0)[2], 10);
    EXPECT_EQ(g.ScanLine(0)[3], 40);

    // Grey with an extra channel: the first channel only; 16-bit grey narrowed to its high bytes.
    load(g, psd(2, 2, 1, 16, 1, Bytes{0xAB, 0xFF, 0x12, 0x00, 9, 9, 9, 9}));
    ASSERT_EQ(g.PixelFormat(), pf8bit);
    EXPECT_EQ(g.ScanLine(0)[0], 0xAB);
    EXPECT_EQ(g.ScanLine(0)[1], 0x11);
    EXPECT_EQ(g.Palette()[200].rgbGreen, 200);

    // Indexed: the colour mode data is three planes of 256 values; short maps pad black.
    Bytes map(768);
    map[5] = 200, map[256 + 5] = 100, map[512 + 5] = 50;
    load(g, psd(1, 1, 1, 8, 2, Bytes{5}, 0, map));
    EXPECT_EQ(g.Palette()[5].rgbRed, 200);
    EXPECT_EQ(g.Palette()[5].rgbBlue, 50);
}

TEST(PSD, HostileFilesFailCleanly)
{
    Bytes table;  // PackBits rows that claim more than the file has
    for (int i = 0; i < 3; ++i)
        be16(table, 60000);
    const struct {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"wrong signature", Bytes(40, 'x'), kInvalid},
        {"header cut short", Bytes{'8', 'B', 'P', 'S', 0, 1}, "Stream read error"},
        {"rows missing", psd(3, 4, 4, 8, 3, Bytes(20, 1)), "Stream read error"},
        {"huge picture", psd(3, 40000, 40000, 8, 3, Bytes(10, 1)), kInvalid},
        {"largest sizes", psd(4, 0x7FFFFFFF, 0x7FFFFFFF, 16, 3, Bytes(10, 1)), kInvalid},
        {"zero width", psd(3, 0, 5, 8, 3, Bytes(10, 1)), kInvalid},
        {"negative height", psd(3, 5, 0x80000000u, 8, 3, Bytes(10, 1)), kInvalid},
        {"packed rows beyond the file", psd(3, 100, 1, 8, 3, table + Bytes(30, 0), 1), "Stream read error"},
        {"packed data that cannot fill its rows", psd(3, 60000, 4, 8, 3, Bytes(24, 0) + Bytes(2, 0), 1),
         "Stream read error"},
        {"RGB with two channels", psd(2, 1, 1, 8, 3, Bytes(2, 1)), kColorFormat},
        {"indexed 16-bit", psd(1, 1, 1, 16, 2, Bytes(2, 1)), kColorFormat},
        {"RGB 1-bit", psd(3, 8, 1, 1, 3, Bytes(3, 1)), kColorFormat},
        {"32-bit float", psd(3, 1, 1, 32, 3, Bytes(12, 1)), kColorFormat},
        {"unknown mode", psd(3, 1, 1, 8, 5, Bytes(3, 1)), "Color conversion failed. Could not find a proper method."},
        {"colour map beyond the file", cutShort(psd(1, 1, 1, 8, 2, Bytes{5}, 0, Bytes(768)), 130), "Stream read error"},
        {"section length beyond the file", Bytes{'8', 'B', 'P', 'S', 0, 1, 0, 0, 0, 0, 0, 0, 0, 3, 0, 0, 0, 1, 0,
                                                 0, 0, 1, 0, 8, 0, 3, 0x7F, 0xFF, 0xFF, 0xFF},
         "Stream read error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPSDGraphic g;
        load(g, psd(3, 1, 1, 8, 3, Bytes{1, 2, 3}));
        EXPECT_EQ(messageOf([&] { load(g, c.bytes); }), c.message);
        // A failed load leaves the picture that was there.
        EXPECT_EQ(g.Width(), 1);
    }
}
