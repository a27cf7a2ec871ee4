// SGI, Alias/Wavefront and Autodesk readers. No Debian tool writes Alias/Wavefront or Autodesk
// files: those are built here from the formats' layouts.
#include "formats_ext/graphics/SGIGraphic.h"
#include "support/ExceptionText.h"
#include "support/Files.h"
#include "support/GraphicBytes.h"
#include "support/PamMatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

using testsupport::messageOf;
using testsupport::Bytes;
using testsupport::load;
using testsupport::rgbAt;
using testsupport::operator+;

namespace {

const std::string kData = std::string(QN_TEST_DATA) + "/sgi/";

// Writes into bytes that must already exist, as indexing does not grow the vector. A negative
// value is stored in two's complement: -1 becomes FF FF.
void putBE16(Bytes& b, size_t at, int v)
{
    b[at] = uint8_t(v >> 8);
    b[at + 1] = uint8_t(v);
}

Bytes be32(uint32_t v) { return Bytes{uint8_t(v >> 24), uint8_t(v >> 16), uint8_t(v >> 8), uint8_t(v)}; }

// Fields not set here stay zero in the fixed 512-byte header. Sizes are cut to 16 bits, so 65535
// is the largest that can be stated.
Bytes sgiHeader(int storage, int bytesPerChannel, int width, int height, int channels, int magic = 474)
{
    Bytes h(512, 0);
    putBE16(h, 0, magic);
    h[2] = uint8_t(storage);
    h[3] = uint8_t(bytesPerChannel);
    // The dimension count of the format: 2 for a single channel, 3 when there are several.
    putBE16(h, 4, channels > 1 ? 3 : 2);
    putBE16(h, 6, width);
    putBE16(h, 8, height);
    putBE16(h, 10, channels);
    return h;
}

// A run-length SGI file from rows of samples (channel by channel, bottom row first), each row
// stored as one literal packet.
Bytes sgiRunLength(int bytesPerChannel, int width, int height, int channels, const std::vector<Bytes>& rows)
{
    const size_t entries = rows.size();
    Bytes starts, lengths, data;
    // Row data starts after the header and two tables with 4 bytes per row in each, first the
    // offsets and then the lengths. With one row the offset is at 512, the length at 516 and the
    // data at 520; the tests that damage files rely on these places.
    uint32_t at = uint32_t(512 + 8 * entries);
    for (const Bytes& row : rows) {
        Bytes packed;
        const int w = bytesPerChannel;
        // Packet headers are as wide as a sample, so 16-bit files get a zero high byte before the
        // count.
        auto header = [&](int v) {
            if (w == 2)
                packed.push_back(0);
            packed.push_back(uint8_t(v));
        };
        // The top bit marks a literal packet and the low 7 bits count samples, not bytes, so a row
        // may hold at most 127 samples. The 8-bit row 1, 2 becomes 82 01 02 00, where the final 0
        // ends the row.
        header(0x80 | int(row.size() / size_t(w)));
        packed.insert(packed.end(), row.begin(), row.end());
        header(0);
        starts = starts + be32(at);
        lengths = lengths + be32(uint32_t(packed.size()));
        data = data + packed;
        // Offsets count from the start of the file, so the next row begins where this one ends.
        at += uint32_t(packed.size());
    }
    return sgiHeader(1, bytesPerChannel, width, height, channels) + starts + lengths + data;
}

// --- Alias/Wavefront ---

struct RLAFile {
    // The window's edges are inclusive: left 0 and right 1 make two columns, and the defaults make
    // a picture of one pixel. The rows are not derived from the window, so a test must keep the
    // two in step.
    int left = 0, right = 0, bottom = 0, top = 0;
    int colourChannels = 3, matteChannels = 0, bits = 8;
    std::string gamma = "1.0", format = "rgb";
    // Per stored row: red, green, blue (and matte) samples.
    std::vector<std::vector<Bytes>> rows;

    // The layout is a 740-byte header, a table with the file offset of each row, and then the
    // rows.
    Bytes bytes() const
    {
        Bytes h(740, 0);
        putBE16(h, 8, left);
        putBE16(h, 10, right);
        putBE16(h, 12, bottom);
        putBE16(h, 14, top);
        putBE16(h, 20, colourChannels);
        putBE16(h, 22, matteChannels);
        putBE16(h, 26, 0xFFFE);
        // The texts are copied without a terminator; the zeros already in the header end them.
        std::memcpy(&h[28], gamma.data(), gamma.size());
        std::memcpy(&h[580], format.data(), format.size());
        putBE16(h, 658, bits);
        Bytes table, data;
        // The first row follows the table, so a file with one row has it at 740 + 4 = 744.
        uint32_t at = uint32_t(740 + 4 * rows.size());
        for (const auto& row : rows) {
            Bytes stored;
            for (const Bytes& channel : row) {
                // One literal packet: a negative count, then the bytes.
                Bytes packed{uint8_t(-int(channel.size()))};
                packed = packed + channel;
                // Each channel is preceded by the 16-bit size of its packed data, count byte
                // included: the samples 1, 2 are stored as 00 03 FE 01 02, FE being -2.
                stored = stored + Bytes{uint8_t(packed.size() >> 8), uint8_t(packed.size())} + packed;
            }
            table = table + be32(at);
            data = data + stored;
            at += uint32_t(stored.size());
        }
        return h + table + data;
    }
};

// --- Autodesk ---

Bytes autodeskFile(int width, int height, const Bytes& palette, const Bytes& pixels, int magic = 0x9119)
{
    Bytes h(32, 0);
    h[0] = uint8_t(magic);
    h[1] = uint8_t(magic >> 8);
    h[2] = uint8_t(width);
    h[3] = uint8_t(width >> 8);
    h[4] = uint8_t(height);
    h[5] = uint8_t(height >> 8);
    h[10] = 8;
    // 256 entries of 3 bytes. A shorter palette leaves the rest black; one over 768 bytes would be
    // copied past the end of the map.
    Bytes map(768, 0);
    std::copy(palette.begin(), palette.end(), map.begin());
    return h + map + pixels;
}

}  // namespace

TEST(SGIGraphic, PlanesRowsAndDepths)
{
    // Uncompressed RGB, 2 x 2: planes of bottom row first.
    TSGIGraphic sgi;
    // Three planes of 4 bytes: red 10 to 21, green 40 to 51, blue 70 to 81. In each plane the
    // first two bytes belong to the bottom row.
    load(sgi, sgiHeader(0, 1, 2, 2, 3) + Bytes{10, 11, 20, 21, 40, 41, 50, 51, 70, 71, 80, 81});
    ASSERT_EQ(sgi.PixelFormat(), pf24bit);
    EXPECT_EQ(rgbAt(sgi, 0, 1), (std::array<int, 3>{10, 40, 70}));  // first stored row at the bottom
    EXPECT_EQ(rgbAt(sgi, 1, 1), (std::array<int, 3>{11, 41, 71}));
    EXPECT_EQ(rgbAt(sgi, 0, 0), (std::array<int, 3>{20, 50, 80}));
    EXPECT_EQ(sgi.ImageProperties.ColorScheme, csRGB);
    EXPECT_EQ(sgi.ImageProperties.Compression, ctNone);
    EXPECT_TRUE(sgi.ImageProperties.Options & ifBigEndian);

    // 16-bit RGB, plain and run-length, loads from the high bytes.
    const Bytes r16{0x12, 0x12, 0xAB, 0xAB}, g16{0x34, 0x34, 0xCD, 0xCD}, b16{0x56, 0x56, 0xEF, 0xEF};
    // The same samples in both storages must give the same picture. For run-length the rows are
    // listed as red, green, blue, since its tables run channel by channel.
    for (const Bytes& file : {sgiHeader(0, 2, 2, 1, 3) + r16 + g16 + b16, sgiRunLength(2, 2, 1, 3, {r16, g16, b16})}) {
        load(sgi, file);
        ASSERT_EQ(sgi.PixelFormat(), pf24bit);
        EXPECT_EQ(rgbAt(sgi, 0, 0), (std::array<int, 3>{0x12, 0x34, 0x56}));
        EXPECT_EQ(rgbAt(sgi, 1, 0), (std::array<int, 3>{0xAB, 0xCD, 0xEF}));
    }

    // One channel: grey levels through a grey palette; 16-bit samples are narrowed, never copied
    // whole into the 8-bit row; a second channel is not shown.
    const struct {
        const char* what;
        Bytes file;
        uint8_t first, second;
    } grey[] = {
        {"8-bit", sgiHeader(0, 1, 2, 1, 1) + Bytes{7, 200}, 7, 200},
        {"16-bit", sgiHeader(0, 2, 2, 1, 1) + Bytes{0x40, 0x40, 0xFF, 0xFF}, 0x40, 0xFF},
        {"grey and alpha", sgiHeader(0, 1, 2, 1, 2) + Bytes{9, 8, 255, 255}, 9, 8},
        {"16-bit, two channels, run-length", sgiRunLength(2, 1, 1, 2, {Bytes{0x80, 0x80}, Bytes{1, 1}}), 0x80, 0},
    };
    for (const auto& c : grey) {
        SCOPED_TRACE(c.what);
        load(sgi, c.file);
        ASSERT_EQ(sgi.PixelFormat(), pf8bit);
        EXPECT_EQ(sgi.ScanLine(0)[0], c.first);
        if (sgi.Width() > 1) {
            EXPECT_EQ(sgi.ScanLine(0)[1], c.second);
        }
        ASSERT_EQ(sgi.Palette().size(), 256u);
        EXPECT_EQ(sgi.Palette()[200].rgbGreen, 200);
    }

    // Four channels: alpha.
    load(sgi, sgiRunLength(1, 1, 1, 4, {Bytes{1}, Bytes{2}, Bytes{3}, Bytes{128}}));
    ASSERT_EQ(sgi.PixelFormat(), pf32bit);
    EXPECT_EQ(sgi.ScanLine(0)[3], 128);
    EXPECT_EQ(rgbAt(sgi, 0, 0), (std::array<int, 3>{1, 2, 3}));
    EXPECT_EQ(sgi.ImageProperties.ColorScheme, csRGBA);
    EXPECT_EQ(sgi.ImageProperties.Compression, ctRLE);
}

// ImageMagick and netpbm files decode as their own decoders decode them.
TEST(SGIGraphic, FilesOfOtherProgramsMatchTheirDecodes)
{
    const struct {
        const char* file;
        TPixelFormat format;
    } cases[] = {
        {"im-rle24.sgi", pf24bit}, {"im-plain24.sgi", pf24bit}, {"im-rle32.rgba", pf32bit},
        {"im-grey.bw", pf8bit},    {"im-16.sgi", pf24bit},      {"nb-rle24.rgb", pf24bit},
        {"nb-plain24.sgi", pf24bit}, {"nb-grey.sgi", pf8bit}, {"nb-rle48.sgi", pf24bit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TSGIGraphic sgi;
        sgi.LoadFromFile(kData + c.file);
        EXPECT_EQ(sgi.PixelFormat(), c.format);
        // The format is checked separately because the same visible pixels could also come from a
        // bitmap of another depth.
        EXPECT_TRUE(MatchesPam(sgi, PamBeside(kData, c.file)));
    }
}

TEST(SGIGraphic, HostileFilesFailCleanly)
{
    const std::string invalid = "Cannot load image. Invalid or unexpected sgi, bw or rgb(a) image format.";
    Bytes lyingStart = sgiRunLength(1, 2, 1, 1, {Bytes{1, 2}});
    // This is the top byte of the only offset, which turns 520 into 0x7F000208.
    lyingStart[512] = 0x7F;  // the row starts far beyond the file
    Bytes lyingLength = sgiRunLength(1, 2, 1, 1, {Bytes{1, 2}});
    // With one row the length table starts at 516. The true length is 4 and becomes 0xFF000004.
    lyingLength[516] = 0xFF;
    Bytes badRuns = sgiRunLength(1, 4, 1, 1, {Bytes{1, 2, 3, 4}});
    // This replaces the literal header 0x84. With the top bit clear the packet repeats its next
    // byte, and the run has to be cut at the row's end; the load is expected to succeed.
    badRuns[520] = 0x7F;  // a run of 127 into a row of 4
    // The plain file needs 4 x 4 x 3 = 48 bytes and has 40. The cut tables would take 100 x 3 x 8
    // = 2400 bytes and have 64. The huge picture is refused as invalid rather than by a failed
    // read.
    const struct {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"wrong magic", sgiHeader(0, 1, 1, 1, 1, 475) + Bytes{1}, invalid},
        {"truncated header", Bytes(100, 1), "Stream read error"},
        {"3 bytes per channel", sgiHeader(0, 3, 1, 1, 3) + Bytes(9, 1), invalid},
        {"no width", sgiHeader(0, 1, 0, 5, 1) + Bytes(9, 1), invalid},
        {"plain rows missing", sgiHeader(0, 1, 4, 4, 3) + Bytes(40, 1), "Stream read error"},
        {"huge picture, tiny file", sgiHeader(1, 2, 65535, 65535, 4) + Bytes(64, 1), invalid},
        {"row tables cut short", sgiHeader(1, 1, 100, 100, 3) + Bytes(64, 1), "Stream read error"},
        {"row beyond the file", lyingStart, "Stream read error"},
        {"row length beyond the file", lyingLength, "Stream read error"},
        {"run longer than the row", badRuns, "(no exception)"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TSGIGraphic sgi;
        // messageOf gives "(no exception)" when nothing is thrown, so a case that should load fits
        // the same table.
        EXPECT_EQ(messageOf([&] { load(sgi, c.bytes); }), c.message);
    }
}

TEST(RLAGraphic, WindowGammaAndMatte)
{
    // Bottom 0, top 99: 100 rows, stored bottom first.
    RLAFile f;
    // The red of the first pixel is the number of the stored row, which shows where each row ends
    // up: row 0 at y = 99 and row 99 at y = 0.
    f.right = 1;
    f.top = 99;
    for (int i = 0; i < 100; ++i)
        f.rows.push_back({Bytes{uint8_t(i), 1}, Bytes{2, 3}, Bytes{4, 5}});
    TRLAGraphic rla;
    load(rla, f.bytes());
    EXPECT_EQ(rla.Height(), 100);
    EXPECT_TRUE(rla.ImageProperties.BottomUp);
    ASSERT_EQ(rla.PixelFormat(), pf24bit);
    EXPECT_EQ(rgbAt(rla, 0, 99), (std::array<int, 3>{0, 2, 4}));
    EXPECT_EQ(rgbAt(rla, 0, 0), (std::array<int, 3>{99, 2, 4}));
    EXPECT_EQ(rgbAt(rla, 1, 0), (std::array<int, 3>{1, 3, 5}));

    // Top 0, bottom 1: top-down.
    f.top = 0;
    f.bottom = 1;
    // The window now has two rows, so the stored ones are cut to match; row 1 is expected at y =
    // 1, without a flip.
    f.rows.resize(2);
    load(rla, f.bytes());
    EXPECT_FALSE(rla.ImageProperties.BottomUp);
    EXPECT_EQ(rgbAt(rla, 0, 1), (std::array<int, 3>{1, 2, 4}));

    // Gamma "2.2": corrected for file gamma 2.2 and display gamma 2.2.
    f.gamma = "2.2";
    load(rla, f.bytes());
    EXPECT_FLOAT_EQ(rla.ImageProperties.FileGamma, 2.2f);
    EXPECT_TRUE(rla.ImageProperties.Options & ifGamma);
    // Both gammas multiply to 4.84, and the sample is raised to 1 / 4.84. A sample of 1 gives (1 /
    // 255) ^ 0.2066 * 255, about 81.
    auto corrected = [](int v) { return int(std::nearbyint(std::pow(v / 255.0, 1 / (2.2 * 2.2)) * 255)); };
    EXPECT_EQ(rgbAt(rla, 1, 0), (std::array<int, 3>{corrected(1), corrected(3), corrected(5)}));
    // Text that is no number counts as gamma 1. As the same graphic is loaded again, this also
    // shows that the 2.2 of the previous load does not stay behind.
    f.gamma = "not a number";
    load(rla, f.bytes());
    EXPECT_EQ(rla.ImageProperties.FileGamma, 1.0f);
    EXPECT_EQ(rgbAt(rla, 1, 0), (std::array<int, 3>{1, 3, 5}));

    // One matte channel: alpha.
    f.matteChannels = 1;
    // The matte samples follow the colours as a fourth channel. Byte 7 of the row is the alpha of
    // the second pixel, 4 * 1 + 3.
    f.rows = {{Bytes{10, 11}, Bytes{20, 21}, Bytes{30, 31}, Bytes{40, 41}}};
    f.bottom = f.top = 0;
    load(rla, f.bytes());
    ASSERT_EQ(rla.PixelFormat(), pf32bit);
    EXPECT_EQ(rla.ImageProperties.SamplesPerPixel, 4);
    EXPECT_EQ(rla.ScanLine(0)[7], 41);
}

TEST(RLAGraphic, RefusedFiles)
{
    RLAFile good;
    good.right = 1;
    good.rows = {{Bytes{1, 2}, Bytes{3, 4}, Bytes{5, 6}}};
    // The copies differ from the good file in one field each, so the expected message can be tied
    // to that field.
    RLAFile xyz = good, other = good, empty = good, deep = good, noChannels = good;
    xyz.format = "XYZ";
    other.format = "abc";
    // The width becomes -1 - 0 + 1 = 0.
    empty.right = -1;
    deep.bits = 10;
    noChannels.colourChannels = 0;
    Bytes truncated = good.bytes();
    // The blue channel, 00 03 FE 05 06, ends the file. What remains is its size of 3 with none of
    // the data.
    truncated.resize(truncated.size() - 3);
    Bytes lying = good.bytes();
    // The top byte of the only table entry: 744 becomes 0x7F0002E8.
    lying[740] = 0x7F;  // the row's offset
    const std::string invalid = "Cannot load image. Invalid or unexpected RLA image format.";
    const struct {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"xyz channels", xyz.bytes(), invalid},
        {"unknown channel format", other.bytes(), "Color conversion failed. Could not find a proper method."},
        {"empty window", empty.bytes(), invalid},
        {"10-bit channels", deep.bytes(), "Invalid color format in RLA file."},
        {"no colour channels", noChannels.bytes(),
         "Sample count per pixel does not correspond to the given color scheme."},
        {"truncated row", truncated, "Stream read error"},
        {"row offset beyond the file", lying, "Stream read error"},
        {"header only", Bytes(300, 0), "Stream read error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TRLAGraphic rla;
        EXPECT_EQ(messageOf([&] { load(rla, c.bytes); }), c.message);
        EXPECT_TRUE(rla.Empty());
    }
    TRLAGraphic rla;
    const Bytes bytes = good.bytes();
    TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    EXPECT_TRUE(rla.CanLoadStream(stream));
    const Bytes xyzBytes = xyz.bytes();
    TReadOnlyMemoryStream xyzStream(xyzBytes.data(), int64_t(xyzBytes.size()));
    // The format test accepts a file with XYZ channels, and the header reader is what refuses it.
    // Code that asks only CanLoadStream can therefore still meet a failing load.
    EXPECT_TRUE(rla.CanLoadStream(xyzStream));
    EXPECT_FALSE(rla.ReadImageHeader(xyzStream, 0));
}

TEST(AutodeskGraphic, PaletteRowsAndErrors)
{
    TAutodeskGraphic cel;
    // Palette values run from 0 to 63 and are multiplied by 4: 63 gives 252 and 32 gives 128. The
    // rows are 1, 0, 1 and 0, 1, 1, so a flipped picture would fail the first-column checks.
    load(cel, autodeskFile(3, 2, Bytes{0, 0, 0, 63, 0, 32}, Bytes{1, 0, 1, 0, 1, 1}));
    ASSERT_EQ(cel.PixelFormat(), pf8bit);
    EXPECT_EQ(cel.Palette()[1].rgbRed, 252);
    EXPECT_EQ(cel.Palette()[1].rgbGreen, 0);
    EXPECT_EQ(cel.Palette()[1].rgbBlue, 128);
    EXPECT_EQ(cel.ScanLine(0)[0], 1);  // top row first
    EXPECT_EQ(cel.ScanLine(1)[0], 0);
    EXPECT_EQ(cel.ImageProperties.ColorScheme, csIndexed);

    const std::string invalid = "Cannot load image. Invalid or unexpected Autodesk image format.";
    Bytes shortPalette = autodeskFile(1, 1, {}, {});
    // The whole file has 32 + 768 = 800 bytes; at 200 it ends inside the palette, after 168 of its
    // bytes.
    shortPalette.resize(200);
    // A 300 x 300 picture needs 90000 bytes and gets 100. A width of 0 is refused by the header
    // check, before any rows are read.
    const struct {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"wrong magic", autodeskFile(1, 1, {}, Bytes{0}, 0x9118), invalid},
        {"no pixels", autodeskFile(0, 4, {}, {}), invalid},
        {"rows missing", autodeskFile(300, 300, {}, Bytes(100, 0)), "Stream read error"},
        {"palette cut short", shortPalette, "Stream read error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TAutodeskGraphic graphic;
        EXPECT_EQ(messageOf([&] { load(graphic, c.bytes); }), c.message);
    }
}
