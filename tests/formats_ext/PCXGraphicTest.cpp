// The extended PCX reader, the portable-map reader and the Dr. Halo reader. No Debian tool writes
// Dr. Halo files: those are built here from the format's layout.
#include "formats_ext/graphics/PCXGraphic.h"
#include "support/ExceptionText.h"
#include "support/Files.h"
#include "support/GraphicBytes.h"
#include "support/PamMatch.h"

#include <gtest/gtest.h>

#include <cstring>

using testsupport::messageOf;
using testsupport::Bytes;
using testsupport::load;
using testsupport::rgbAt;
using testsupport::operator+;
using ExtendedGraphics::TPCXGraphic;

namespace {

const std::string kData = std::string(QN_TEST_DATA) + "/pcxfamily/";

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

void putLE16(Bytes& b, size_t at, int v)
{
    b[at] = uint8_t(v);
    b[at + 1] = uint8_t(v >> 8);
}

struct PCXFile {
    int manufacturer = 10, version = 5, encoding = 0, bits = 8, width = 1, height = 1, planes = 1;
    int bytesPerLine = -1;  // -1: the least that holds the width
    int paletteType = 1;
    Bytes colours;  // the header's 16 colours

    Bytes header() const
    {
        Bytes h(128, 0);
        h[0] = uint8_t(manufacturer);
        h[1] = uint8_t(version);
        h[2] = uint8_t(encoding);
        h[3] = uint8_t(bits);
        putLE16(h, 8, width - 1);
        putLE16(h, 10, height - 1);
        std::copy(colours.begin(), colours.end(), h.begin() + 16);
        h[65] = uint8_t(planes);
        putLE16(h, 66, bytesPerLine >= 0 ? bytesPerLine : (width * bits + 7) / 8);
        putLE16(h, 68, paletteType);
        return h;
    }
};

std::array<int, 3> rgbOf(const TRGBQuad& q) { return {q.rgbRed, q.rgbGreen, q.rgbBlue}; }

bool samePalette(const std::vector<TRGBQuad>& a, const std::vector<TRGBQuad>& b)
{
    return a.size() == b.size() && std::memcmp(a.data(), b.data(), a.size() * sizeof(TRGBQuad)) == 0;
}

// A Dr. Halo palette file: entries of red, green, blue as 16-bit values from byte 40 on, an entry
// that would cross a 512-byte block starting the next block.
Bytes haloPalette(const std::vector<std::array<int, 3>>& entries, int declared)
{
    Bytes p(40, 0);
    p[0] = 'A';
    p[1] = 'H';
    putLE16(p, 12, declared - 1);
    for (const auto& e : entries) {
        if (p.size() % 512 > 506)
            p.resize((p.size() / 512 + 1) * 512, 0);
        for (int c : e)
            p = p + Bytes{uint8_t(c), 0};
    }
    return p;
}

// A Dr. Halo image whose rows are each one run of count pixels of value.
Bytes haloImage(int width, int height, const std::vector<std::pair<int, int>>& rows)
{
    Bytes b{uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), 0, 0};
    for (const auto& [count, value] : rows)
        b = b + Bytes{3, 0, uint8_t(0x80 | count), uint8_t(value), 0};
    return b;
}

}  // namespace

TEST(PCXGraphic, LayoutsAndPalettes)
{
    TPCXGraphic pcx;

    // 16 colours in 4 planes of 1 bit: bits 1, 0, 1, 1 in planes 0 to 3 give 13, high nibble first.
    PCXFile planes;
    planes.bits = 1;
    planes.planes = 4;
    planes.width = 2;
    planes.colours = Bytes(48, 0);
    planes.colours[13 * 3] = 200;
    load(pcx, planes.header() + Bytes{0x80, 0x00, 0x80, 0x80});
    ASSERT_EQ(pcx.PixelFormat(), pf4bit);
    EXPECT_EQ(pcx.ScanLine(0)[0], 0xD0);
    EXPECT_EQ(pcx.Palette()[13].rgbRed, 200);

    // 2 bits in one plane widen to 4: header colours 0 to 3 stand at 0, 5, 10 and 15.
    PCXFile two;
    two.bits = 2;
    two.width = 4;
    for (int i = 0; i < 4; ++i)
        two.colours = two.colours + Bytes{uint8_t(10 * i + 1), uint8_t(10 * i + 2), uint8_t(10 * i + 3)};
    load(pcx, two.header() + Bytes{0x1B});  // values 0, 1, 2, 3
    ASSERT_EQ(pcx.PixelFormat(), pf4bit);
    EXPECT_EQ(pcx.ScanLine(0)[0], 0x05);
    EXPECT_EQ(pcx.ScanLine(0)[1], 0xAF);
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(rgbOf(pcx.Palette()[size_t(5 * i)]), (std::array<int, 3>{10 * i + 1, 10 * i + 2, 10 * i + 3}));

    // 8 bits: the trailing palette only after its marker; without one, palette type 2 is grey and
    // type 1 leaves the bitmap without a palette.
    PCXFile eight;
    eight.width = 2;
    Bytes tail(769, 0);
    tail[0] = 12;
    tail[1 + 3 * 7] = 99;
    load(pcx, eight.header() + Bytes{7, 8} + tail);
    ASSERT_EQ(pcx.PixelFormat(), pf8bit);
    EXPECT_EQ(pcx.ScanLine(0)[0], 7);
    EXPECT_EQ(pcx.Palette()[7].rgbRed, 99);
    eight.paletteType = 2;
    load(pcx, eight.header() + Bytes{7, 8});
    EXPECT_EQ(pcx.Palette()[7].rgbGreen, 7);
    // (A bitmap without a palette of its own shows the class library's default one.)
    TBitmap plain;
    plain.SetPixelFormat(pf8bit);
    plain.SetSize(1, 1);
    const std::vector<TRGBQuad> noPalette = plain.Palette();
    eight.paletteType = 1;
    load(pcx, eight.header() + Bytes{7, 8});
    EXPECT_TRUE(samePalette(pcx.Palette(), noPalette));

    // Without the marker the last 769 bytes are pixels like the others.
    PCXFile big;
    big.width = 1000;
    Bytes pixels(1000, 5);
    pixels[999] = 6;
    load(pcx, big.header() + pixels);
    EXPECT_EQ(pcx.ScanLine(0)[999], 6);
    EXPECT_TRUE(samePalette(pcx.Palette(), noPalette));

    // Manufacturer 205 (Word screen captures) reads like 10; run-length rows.
    PCXFile scr;
    scr.manufacturer = 205;
    scr.encoding = 1;
    scr.width = 3;
    scr.height = 2;
    scr.planes = 3;
    load(pcx, scr.header() + Bytes{0xC3, 1, 0xC3, 2, 0xC3, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    ASSERT_EQ(pcx.PixelFormat(), pf24bit);
    EXPECT_EQ(rgbAt(pcx, 2, 0), (std::array<int, 3>{1, 2, 3}));
    EXPECT_EQ(rgbAt(pcx, 1, 1), (std::array<int, 3>{5, 8, 11}));
    EXPECT_EQ(pcx.ImageProperties.Compression, ctRLE);

    // 1 bit: black and white.
    PCXFile mono;
    mono.bits = 1;
    mono.width = 9;
    load(pcx, mono.header() + Bytes{0x80, 0x80});
    ASSERT_EQ(pcx.PixelFormat(), pf1bit);
    EXPECT_EQ(pcx.ScanLine(0)[0], 0x80);
    EXPECT_EQ(pcx.ScanLine(0)[1], 0x80);
    EXPECT_EQ(pcx.Palette()[1].rgbRed, 255);
}

TEST(PCXGraphic, FilesOfOtherProgramsMatchTheirDecodes)
{
    const struct {
        const char* file;
        TPixelFormat format;
    } cases[] = {
        {"nb-planes16.pcx", pf4bit}, {"nb-packed16.pcx", pf4bit}, {"nb-packed4.pcc", pf4bit},
        {"nb-mono.scr", pf1bit},     {"nb-8bit.pcx", pf8bit},     {"nb-24bit.pcx", pf24bit},
        {"im-8bit.pcx", pf8bit},     {"im-24bit.pcc", pf24bit},   {"im-mono.pcx", pf24bit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TPCXGraphic pcx;
        pcx.LoadFromFile(kData + c.file);
        EXPECT_EQ(pcx.PixelFormat(), c.format);
        EXPECT_TRUE(MatchesPam(pcx, PamBeside(kData, c.file)));
    }
}

TEST(PCXGraphic, RefusedFiles)
{
    auto with = [](auto change) {
        PCXFile f;
        f.width = 4;
        f.height = 2;
        change(f);
        return f.header() + Bytes(64, 1);
    };
    const std::string invalid = "Cannot load image. Invalid or unexpected PCX or SCR image format.";
    const std::string colourFormat = "Invalid color format in PCX file.";
    const struct {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"not PCX", with([](PCXFile& f) { f.manufacturer = 11; }), invalid},
        {"rows shorter than the width", with([](PCXFile& f) { f.bytesPerLine = 3; }), invalid},
        {"no bytes per line", with([](PCXFile& f) { f.bytesPerLine = 0; }), invalid},
        {"xmax before xmin", with([](PCXFile& f) { f.width = 0; }), invalid},
        {"huge picture", with([](PCXFile& f) { f.width = f.height = 65535; }), invalid},
        {"3 planes of 1 bit", with([](PCXFile& f) { f.bits = 1, f.planes = 3; }), colourFormat},
        {"2 planes of 8 bits", with([](PCXFile& f) { f.planes = 2; }), colourFormat},
        {"16 bits", with([](PCXFile& f) { f.bits = 16; }), colourFormat},
        {"header cut short", Bytes(60, 10), "Stream read error"},
        {"run-length data far too short",
         with([](PCXFile& f) { f.encoding = 1, f.width = f.height = 20000, f.planes = 1; }), "Stream read error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPCXGraphic pcx;
        EXPECT_EQ(messageOf([&] { load(pcx, c.bytes); }), c.message);
        EXPECT_TRUE(pcx.Empty());
    }
    // Plain rows the file does not hold stay black.
    PCXFile cut;
    cut.width = 2;
    cut.height = 3;
    TPCXGraphic pcx;
    load(pcx, cut.header() + Bytes{4, 4, 4});
    EXPECT_EQ(pcx.ScanLine(0)[1], 4);
    EXPECT_EQ(pcx.ScanLine(1)[0], 0);
}

TEST(PPMGraphic, TypesAndHeaders)
{
    TPPMGraphic map;
    // A red and a blue pixel, however the header is laid out.
    const char* const redBlue[] = {
        "P3\n2 1\n255\n255 0 0 0 0 255\n",
        "P3\n# a comment\n2\n# another\n1 # width and height\n255\n255 0 0\n0 0 255\n",
        "P3 2 1 255 255 0 0 0 0 255",
        "P3\r\n2 1\r\n255\r\n255 0 0 0 0 255\r\n",
    };
    for (const char* file : redBlue) {
        SCOPED_TRACE(file);
        load(map, text(file));
        ASSERT_EQ(map.PixelFormat(), pf24bit);
        EXPECT_EQ(rgbAt(map, 0, 0), (std::array<int, 3>{255, 0, 0}));
        EXPECT_EQ(rgbAt(map, 1, 0), (std::array<int, 3>{0, 0, 255}));
    }

    // Width 10: rows of two bytes, the second left-aligned; entry 0 is white. Plain bitmaps may
    // run their digits together.
    for (const char* file : {"P1\n10 2\n1 0 0 0 0 0 0 1 1 1\n0 0 0 0 0 0 0 0 0 1\n", "P1 10 2 1000000111 0000000001"}) {
        SCOPED_TRACE(file);
        load(map, text(file));
        ASSERT_EQ(map.PixelFormat(), pf1bit);
        EXPECT_EQ(map.ScanLine(0)[0], 0x81);
        EXPECT_EQ(map.ScanLine(0)[1], 0xC0);
        EXPECT_EQ(map.ScanLine(1)[1], 0x40);
        EXPECT_EQ(map.Palette()[0].rgbRed, 255);
        EXPECT_EQ(map.Palette()[1].rgbRed, 0);
    }
    load(map, text("P4\n10 1\n") + Bytes{0x81, 0xC0});
    EXPECT_EQ(map.ScanLine(0)[1], 0xC0);

    // Grey maps: plain values keep their low byte; binary ones of a maximum above 255 take two
    // bytes a sample, scaled to 8 bits.
    load(map, text("P2\n2 1\n65535\n300 7\n"));
    ASSERT_EQ(map.PixelFormat(), pf8bit);
    EXPECT_EQ(map.ScanLine(0)[0], 44);
    EXPECT_EQ(map.Palette()[44].rgbBlue, 44);
    load(map, text("P5\n2 1\n255\n") + Bytes{9, 250});
    EXPECT_EQ(map.ScanLine(0)[1], 250);
    load(map, text("P5 2 1 65535\n") + Bytes{0xFF, 0xFF, 0x80, 0x80});
    EXPECT_EQ(map.ScanLine(0)[0], 255);
    EXPECT_EQ(map.ScanLine(0)[1], 128);
    load(map, text("P6\n1 1\n255\n") + Bytes{1, 2, 3});
    EXPECT_EQ(rgbAt(map, 0, 0), (std::array<int, 3>{1, 2, 3}));
    EXPECT_EQ(map.ImageProperties.ColorScheme, csRGB);
    EXPECT_EQ(map.ImageProperties.BitsPerPixel, 24);
}

TEST(PPMGraphic, FilesOfOtherProgramsMatchTheirDecodes)
{
    for (const char* file : {"nb-p1.pbm", "nb-p2.pgm", "nb-p3.ppm", "nb-p4.pbm", "nb-p5.pgm", "nb-p6.ppm",
                             "im-p5-16.pgm", "im-p6-16.ppm"}) {
        SCOPED_TRACE(file);
        TPPMGraphic map;
        map.LoadFromFile(kData + file);
        EXPECT_TRUE(MatchesPam(map, PamBeside(kData, file)));
    }
}

TEST(PPMGraphic, RefusedFiles)
{
    const std::string invalid = "Cannot load image. Invalid or unexpected PBM, PGM or PPM image format.";
    const std::string readError = "Stream read error in PPM file.";
    const struct {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"not a portable map", text("Q6\n1 1\n255\n"), invalid},
        {"type 7", text("P7\nWIDTH 1\n"), invalid},
        {"no width", text("P6\n0 5\n255\n"), invalid},
        {"huge picture", text("P6\n60000 60000\n255\n"), invalid},
        {"maximum above 65535", text("P5\n1 1\n70000\n") + Bytes{1, 2}, invalid},
        {"header cut short", text("P6\n12"), readError},
        {"binary samples missing", text("P6\n4 4\n255\n") + Bytes(10, 1), readError},
        {"plain samples missing", text("P2\n3 1\n255\n1 2"), readError},
        {"empty file", Bytes{}, readError},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPPMGraphic map;
        EXPECT_EQ(messageOf([&] { load(map, c.bytes); }), c.message);
        EXPECT_TRUE(map.Empty());
    }
}

TEST(CUTGraphic, PaletteFileAndStream)
{
    testfiles::TempDir dir("cut");
    const Bytes image = haloImage(3, 2, {{3, 1}, {3, 200}});

    // From a stream: a grey ramp.
    TCUTGraphic cut;
    load(cut, image);
    ASSERT_EQ(cut.PixelFormat(), pf8bit);
    EXPECT_EQ(cut.ScanLine(0)[2], 1);
    EXPECT_EQ(cut.ScanLine(1)[0], 200);
    EXPECT_EQ(rgbOf(cut.Palette()[200]), (std::array<int, 3>{200, 200, 200}));

    // From a file: the palette file beside it, whose entries skip the end of each 512-byte block;
    // a file that declares more than 256 entries gives 256.
    std::vector<std::array<int, 3>> entries;
    for (int i = 0; i < 300; ++i)
        entries.push_back({i % 256, 255 - i % 256, 7});
    testfiles::WriteAll(dir.path("a.cut"), image);
    testfiles::WriteAll(dir.path("a.pal"), haloPalette(entries, 300));
    cut.LoadFromFile(dir.path("a.cut"));
    EXPECT_EQ(rgbOf(cut.Palette()[1]), (std::array<int, 3>{1, 254, 7}));
    EXPECT_EQ(rgbOf(cut.Palette()[78]), (std::array<int, 3>{78, 177, 7}));  // the first of the second block
    EXPECT_EQ(rgbOf(cut.Palette()[200]), (std::array<int, 3>{200, 55, 7}));
    EXPECT_EQ(rgbOf(cut.Palette()[255]), (std::array<int, 3>{255, 0, 7}));

    // Loading a stream afterwards forgets the palette file.
    load(cut, image);
    EXPECT_EQ(rgbOf(cut.Palette()[1]), (std::array<int, 3>{1, 1, 1}));
    // Without a palette file: grey.
    testfiles::WriteAll(dir.path("b.cut"), image);
    cut.LoadFromFile(dir.path("b.cut"));
    EXPECT_EQ(rgbOf(cut.Palette()[200]), (std::array<int, 3>{200, 200, 200}));
}

TEST(CUTGraphic, RefusedFiles)
{
    const std::string invalid = "Cannot load image. Invalid or unexpected CUT image format.";
    Bytes badRuns = haloImage(2, 1, {{127, 9}});
    const struct {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"no width", haloImage(0, 1, {{1, 1}}), invalid},
        {"header cut short", Bytes{1, 0, 1}, "Stream read error"},
        {"rows missing", haloImage(60000, 10000, {{1, 1}}), "Stream read error"},
        {"run longer than the row", badRuns, "(no exception)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TCUTGraphic cut;
        EXPECT_EQ(messageOf([&] { load(cut, c.bytes); }), c.message);
    }
    // Palette files that end early give black for what they lack.
    TReadOnlyMemoryStream shortFile(nullptr, 0);
    EXPECT_EQ(ReadHaloPalette(shortFile).size(), 256u);
    Bytes two = haloPalette({{9, 9, 9}, {8, 8, 8}}, 200);
    TReadOnlyMemoryStream twoEntries(two.data(), int64_t(two.size()));
    const auto palette = ReadHaloPalette(twoEntries);
    EXPECT_EQ(rgbOf(palette[1]), (std::array<int, 3>{8, 8, 8}));
    EXPECT_EQ(rgbOf(palette[2]), (std::array<int, 3>{0, 0, 0}));
}
