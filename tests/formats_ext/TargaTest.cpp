#include "formats_ext/graphics/TargaGraphic.h"
#include "support/ExceptionText.h"
#include "support/Files.h"
#include "support/GraphicBytes.h"
#include "support/PamMatch.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdlib>
#include <filesystem>

using testsupport::messageOf;
using testsupport::load;
using testsupport::operator+;

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kData = std::string(QN_TEST_DATA) + "/tga/";

Bytes header(uint8_t type, uint16_t width, uint16_t height, uint8_t depth, uint8_t descriptor = 0,
             uint8_t mapType = 0, uint16_t mapLength = 0, uint8_t mapEntry = 0)
{
    return Bytes{0, mapType, type, 0, 0, uint8_t(mapLength), uint8_t(mapLength >> 8), mapEntry, 0, 0, 0, 0,
                 uint8_t(width), uint8_t(width >> 8), uint8_t(height), uint8_t(height >> 8), depth, descriptor};
}

Bytes save(TTargaGraphic& graphic)
{
    TMemoryStream stream;
    graphic.SaveToStream(stream);
    return stream.Data();
}

std::filesystem::path tempFile(const std::string& name)
{
    auto dir = std::filesystem::temp_directory_path() / "qn-targa-test";
    std::filesystem::create_directories(dir);
    return dir / name;
}

}  // namespace

// Files written by ImageMagick and netpbm decode as ImageMagick decodes them (its decodes, with
// -auto-orient, agree with netpbm's tgatoppm on every fixture).
TEST(Targa, FilesOfOtherProgramsMatchTheirDecodes)
{
    const struct {
        const char* file;
        TPixelFormat format;
    } cases[] = {
        {"im-u24", pf24bit}, {"im-r24", pf24bit}, {"im-u32", pf32bit}, {"im-r32", pf32bit},
        {"im-u8", pf8bit},   {"im-r8", pf8bit},   {"im-g8u", pf8bit},  {"im-g8r", pf8bit},
        {"nb-u24", pf24bit}, {"nb-r24", pf24bit}, {"nb-r8", pf8bit},   {"nb-g8r", pf8bit},
        {"top-u24", pf24bit},
        // Right-to-left rows (ImageMagick), and grey with alpha (Pillow; see make.sh).
        {"im-rtl-t24", pf24bit}, {"im-rtl-b24", pf24bit}, {"im-rtl-t32", pf32bit},
        {"pil-la-u", pf32bit},   {"pil-la-t", pf32bit},   {"pil-la-r", pf32bit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TTargaGraphic tga;
        tga.LoadFromFile(kData + c.file + ".tga");
        EXPECT_EQ(tga.PixelFormat(), c.format);
        EXPECT_TRUE(MatchesPam(tga, kData + c.file + ".pam"));
    }
}

TEST(Targa, HeaderPropertiesAndFormatTest)
{
    TTargaGraphic tga;
    const Bytes bytes = testfiles::ReadAll(kData + "im-r8.tga");
    TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    EXPECT_TRUE(tga.CanLoadStream(stream));
    EXPECT_EQ(stream.Position(), 0);
    ASSERT_TRUE(tga.ReadImageHeader(stream, 0));
    const TImageProperties& p = tga.ImageProperties;
    EXPECT_EQ(p.ColorScheme, csIndexed);
    EXPECT_EQ(p.SamplesPerPixel, 1);
    EXPECT_EQ(p.BitsPerPixel, 8);
    EXPECT_EQ(p.Compression, ctRLE);
    EXPECT_EQ(p.Width, 37);
    EXPECT_EQ(p.FileGamma, 1.0f);

    // Without a colour map the entry size field is 0 (ImageMagick writes it so), which the format
    // test refuses; loading does not ask it.
    const Bytes plain = header(2, 1, 1, 24) + Bytes{1, 2, 3};
    TReadOnlyMemoryStream plainStream(plain.data(), int64_t(plain.size()));
    EXPECT_FALSE(tga.CanLoadStream(plainStream));
}

TEST(Targa, StoredLayouts)
{
    // A 15-bit file: 2 bytes a pixel, shown as a 15-bit bitmap; bottom row first.
    TTargaGraphic tga;
    load(tga, header(2, 2, 2, 15) + Bytes{0x1F, 0x00, 0xE0, 0x03, 0x00, 0x7C, 0xFF, 0x7F});
    ASSERT_EQ(tga.PixelFormat(), pf15bit);
    EXPECT_EQ(tga.ScanLine(1)[0], 0x1F);  // the first stored row is the bottom row
    EXPECT_EQ(tga.ScanLine(0)[1], 0x7C);

    // 16-bit colour-map entries are 5-5-5 words.
    load(tga, header(1, 1, 1, 8, 0x20, 1, 2, 16) + Bytes{0x00, 0x7C, 0xE0, 0x03} + Bytes{1});
    ASSERT_EQ(tga.PixelFormat(), pf8bit);
    EXPECT_EQ(tga.Palette()[1].rgbGreen, 0xF8);
    EXPECT_EQ(tga.Palette()[0].rgbRed, 0xF8);

    // Colour maps longer than a palette give their first 256 entries; the pixels still follow the
    // whole map.
    const struct {
        int entrySize;
        TRGBQuad entry255;
    } longMaps[] = {{15, {0xF8, 0x38, 0, 0}}, {16, {0xF8, 0x38, 0, 0}}, {24, {255, 254, 253, 0}}, {32, {255, 254, 253, 0}}};
    for (const auto& m : longMaps) {
        SCOPED_TRACE(m.entrySize);
        const int bytes = m.entrySize <= 16 ? 2 : m.entrySize / 8;
        Bytes map;
        for (int i = 0; i < 300; ++i) {
            if (bytes == 2)
                map = map + Bytes{uint8_t(i), uint8_t(i >> 8)};
            else
                for (int k = 0; k < bytes; ++k)
                    map.push_back(uint8_t(i - k));
        }
        load(tga, header(1, 2, 1, 8, 0x20, 1, 300, uint8_t(m.entrySize)) + map + Bytes{255, 7});
        ASSERT_EQ(tga.Palette().size(), 256u);
        EXPECT_EQ(tga.ScanLine(0)[0], 255);
        EXPECT_EQ(tga.ScanLine(0)[1], 7);
        const TRGBQuad& e = tga.Palette()[255];
        EXPECT_EQ((std::array<int, 3>{e.rgbBlue, e.rgbGreen, e.rgbRed}),
                  (std::array<int, 3>{m.entry255.rgbBlue, m.entry255.rgbGreen, m.entry255.rgbRed}));
    }

    // A run-length packet that crosses the row end goes on in the next row (netpbm writes such
    // packets; the netpbm fixtures above hold them too).
    load(tga, header(11, 2, 2, 8, 0x20) + Bytes{130, 9, 0, 4});
    EXPECT_EQ(tga.ScanLine(0)[0], 9);
    EXPECT_EQ(tga.ScanLine(0)[1], 9);
    EXPECT_EQ(tga.ScanLine(1)[0], 9);
    EXPECT_EQ(tga.ScanLine(1)[1], 4);

    // Image type 0 holds no pixels, and gets no picture of its declared size.
    load(tga, header(0, 30000, 30000, 32));
    EXPECT_TRUE(tga.Empty());
    EXPECT_EQ(tga.ImageProperties.Width, 30000);
}

namespace {

// A TGA 2.0 footer after an extension area of 495 bytes whose attributes type (its last byte) is
// the one given: 0 no alpha, 2 undefined, 3 alpha, 4 premultiplied alpha.
Bytes extensionAreaAndFooter(size_t fileSoFar, uint8_t attributesType)
{
    Bytes area(495, 0);
    area[0] = 0xEF;  // the area's size, 495
    area[1] = 0x01;
    area[494] = attributesType;
    const uint32_t at = uint32_t(fileSoFar);
    Bytes footer = {uint8_t(at), uint8_t(at >> 8), uint8_t(at >> 16), uint8_t(at >> 24), 0, 0, 0, 0};
    for (char c : std::string("TRUEVISION-XFILE."))
        footer.push_back(uint8_t(c));
    footer.push_back(0);
    return area + footer;
}

// Pixels as blue, green, red, alpha, top row first, from any bitmap the reader makes.
std::vector<std::array<int, 4>> bgraOf(TTargaGraphic& tga)
{
    std::vector<std::array<int, 4>> out;
    const PamImage pam = PamFromBitmap(tga);
    for (size_t i = 0; i < pam.rgba.size(); i += 4)
        out.push_back({pam.rgba[i + 2], pam.rgba[i + 1], pam.rgba[i], pam.rgba[i + 3]});
    return out;
}

}  // namespace

// Byte-built files of the variants the reader used to get wrong: grey with alpha at 16 bits,
// right-to-left rows, and 32-bit files whose alpha bytes are all 0. Each states the pixels
// (blue, green, red, alpha; top row first) and the bitmap it gives.
TEST(Targa, AlphaOrientationAndZeroAlpha)
{
    const Bytes pixels32 = {1, 2, 3, 0, 4, 5, 6, 0};  // two pixels, alpha 0
    const Bytes plain32 = header(2, 2, 1, 32, 0x28) + pixels32;
    const struct {
        const char* what;
        Bytes file;
        TPixelFormat format;
        std::vector<std::array<int, 4>> pixels;
    } cases[] = {
        // Grey and alpha bytes, bottom row stored first.
        {"grey+alpha, type 3", header(3, 2, 2, 16, 0x08) + Bytes{10, 255, 20, 128, 30, 0, 40, 64}, pf32bit,
         {{30, 30, 30, 0}, {40, 40, 40, 64}, {10, 10, 10, 255}, {20, 20, 20, 128}}},
        // Run-length: a run of two pixels and a raw packet of one, top row first.
        {"grey+alpha, type 11", header(11, 3, 1, 16, 0x28) + Bytes{0x81, 90, 200, 0x00, 7, 77}, pf32bit,
         {{90, 90, 90, 200}, {90, 90, 90, 200}, {7, 7, 7, 77}}},
        // Descriptor bit 4: the first stored pixel of a row is its rightmost.
        {"24-bit right to left, top first", header(2, 3, 1, 24, 0x30) + Bytes{1, 1, 1, 2, 2, 2, 3, 3, 3}, pf24bit,
         {{3, 3, 3, 255}, {2, 2, 2, 255}, {1, 1, 1, 255}}},
        {"8-bit right to left, bottom first", header(3, 2, 2, 8, 0x10) + Bytes{1, 2, 3, 4}, pf8bit,
         {{4, 4, 4, 255}, {3, 3, 3, 255}, {2, 2, 2, 255}, {1, 1, 1, 255}}},
        {"15-bit right to left", header(2, 2, 1, 15, 0x30) + Bytes{0x1F, 0x00, 0x00, 0x7C}, pf15bit,
         {{0, 0, 255, 255}, {255, 0, 0, 255}}},
        {"grey+alpha run-length right to left", header(11, 3, 1, 16, 0x38) + Bytes{0x81, 90, 200, 0x00, 7, 77},
         pf32bit, {{7, 7, 7, 77}, {90, 90, 90, 200}, {90, 90, 90, 200}}},
        // Alpha bytes that are all 0 say nothing without an extension area that calls them alpha.
        {"32-bit, alpha all 0, no extension area", plain32, pf32bit, {{1, 2, 3, 255}, {4, 5, 6, 255}}},
        {"32-bit, alpha all 0, type 0 (no alpha)", plain32 + extensionAreaAndFooter(plain32.size(), 0), pf32bit,
         {{1, 2, 3, 255}, {4, 5, 6, 255}}},
        {"32-bit run-length, alpha all 0, type 2 (undefined)",
         header(10, 2, 1, 32, 0x28) + Bytes{0x81, 9, 8, 7, 0} + extensionAreaAndFooter(18 + 5, 2), pf32bit,
         {{9, 8, 7, 255}, {9, 8, 7, 255}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTargaGraphic tga;
        ASSERT_NO_THROW(load(tga, c.file));
        EXPECT_EQ(tga.PixelFormat(), c.format);
        EXPECT_EQ(bgraOf(tga), c.pixels);
    }

    // What the file calls alpha stays as stored: all 0 with attributes type 3 or 4, and any alpha
    // that is not all 0.
    for (uint8_t type : {3, 4}) {
        SCOPED_TRACE(int(type));
        TTargaGraphic tga;
        load(tga, plain32 + extensionAreaAndFooter(plain32.size(), type));
        EXPECT_EQ(bgraOf(tga), (std::vector<std::array<int, 4>>{{1, 2, 3, 0}, {4, 5, 6, 0}}));
    }
    TTargaGraphic some;
    load(some, header(2, 2, 1, 32, 0x28) + Bytes{1, 2, 3, 0, 4, 5, 6, 9});
    EXPECT_EQ(bgraOf(some), (std::vector<std::array<int, 4>>{{1, 2, 3, 0}, {4, 5, 6, 9}}));
    EXPECT_TRUE(some.ImageProperties.HasAlpha);

    // The header describes grey with alpha as such.
    const Bytes ga = header(3, 2, 2, 16, 0x08) + Bytes(8, 1);
    TReadOnlyMemoryStream stream(ga.data(), int64_t(ga.size()));
    TTargaGraphic tga;
    ASSERT_TRUE(tga.ReadImageHeader(stream, 0));
    EXPECT_EQ(tga.ImageProperties.ColorScheme, csGA);
    EXPECT_EQ(tga.ImageProperties.BitsPerSample, 8);
    EXPECT_EQ(tga.ImageProperties.SamplesPerPixel, 2);
    EXPECT_TRUE(tga.ImageProperties.HasAlpha);
}

TEST(Targa, HostileFilesFailCleanly)
{
    const struct {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"truncated header", Bytes{0, 0, 2, 0}, "Stream read error"},
        {"rows missing", header(2, 4, 4, 24) + Bytes(10, 1), "Stream read error"},
        {"tiny file, huge picture", header(10, 65535, 65535, 32) + Bytes{255, 1, 2, 3, 4},
         "Cannot load image. Invalid or unexpected TGA image format."},
        {"run-length data far too short", header(10, 60000, 4000, 24) + Bytes{255, 1, 2, 3},
         "Stream read error"},
        {"pixel depth 7", header(2, 1, 1, 7) + Bytes{1}, "Cannot load image. Invalid or unexpected TGA image format."},
        {"image type 32", header(32, 1, 1, 8) + Bytes{1}, "Cannot load image. Invalid or unexpected TGA image format."},
        {"colour map cut short", header(1, 1, 1, 8, 0, 1, 256, 24) + Bytes(30, 1), "Stream read error"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTargaGraphic tga;
        tga.SetPixelFormat(pf24bit);
        tga.SetSize(5, 5);
        tga.ImageProperties.Width = 5;
        EXPECT_EQ(messageOf([&] { load(tga, c.bytes); }), c.message);
        // A failed load leaves the object as it was.
        EXPECT_EQ(tga.Width(), 5);
        EXPECT_EQ(tga.ImageProperties.Width, 5);
    }

    // Packets that end early leave the rest of the picture black, without an error.
    TTargaGraphic tga;
    load(tga, header(10, 4, 1, 24, 0x20) + Bytes{0x03, 1, 2, 3, 4, 5});
    EXPECT_EQ(tga.ScanLine(0)[2], 3);
    EXPECT_EQ(tga.ScanLine(0)[3], 0);
}

TEST(Targa, SavedBytes)
{
    TTargaGraphic tga;
    EXPECT_TRUE(save(tga).empty());

    tga.SetPixelFormat(pf24bit);
    tga.SetSize(2, 1);
    for (int x = 0; x < 2; ++x) {
        tga.ScanLine(0)[3 * x] = 10;
        tga.ScanLine(0)[3 * x + 1] = 20;
        tga.ScanLine(0)[3 * x + 2] = 30;
    }
    EXPECT_EQ(save(tga), header(10, 2, 1, 24, 32, 0, 256, 24) + Bytes({129, 10, 20, 30}));

    // 8-bit: the palette as 256 blue-green-red entries, then the rows.
    TTargaGraphic indexed;
    indexed.SetPixelFormat(pf8bit);
    indexed.SetSize(3, 1);
    indexed.Palette().assign(256, TRGBQuad{});
    indexed.Palette()[7] = TRGBQuad{1, 2, 3, 0};
    indexed.ScanLine(0)[0] = 7;
    const Bytes out = save(indexed);
    ASSERT_EQ(out.size(), 18u + 768u + 4u);
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 18), header(9, 3, 1, 8, 32, 1, 256, 24));
    EXPECT_EQ(Bytes(out.begin() + 18 + 21, out.begin() + 18 + 24), (Bytes{1, 2, 3}));
    EXPECT_EQ(Bytes(out.end() - 4, out.end()), (Bytes{0, 7, 129, 0}));

    // The header holds 16-bit sizes: a wider picture is refused, not written with a wrong size.
    TTargaGraphic wide;
    wide.SetPixelFormat(pf24bit);
    wide.SetSize(65536, 1);
    EXPECT_EQ(messageOf([&] { save(wide); }), "Truevision images are at most 65535 x 65535 pixels.");
}

// Our files read back the same, here and in ImageMagick.
TEST(Targa, RoundTrips)
{
    for (TPixelFormat format : {pf24bit, pf32bit}) {
        SCOPED_TRACE(int(format));
        TTargaGraphic source;
        source.LoadFromFile(kData + (format == pf24bit ? "im-u24.tga" : "im-u32.tga"));
        ASSERT_EQ(source.PixelFormat(), format);
        const Bytes written = save(source);

        TTargaGraphic back;
        load(back, written);
        EXPECT_EQ(PamFromBitmap(back).rgba, PamFromBitmap(source).rgba);

        const auto file = tempFile(format == pf24bit ? "ours24.tga" : "ours32.tga");
        const auto pam = tempFile("ours.pam");
        testfiles::WriteAll(file, written);
        ASSERT_EQ(std::system(("convert " + file.string() + " -auto-orient " + pam.string()).c_str()), 0);
        PamImage magick;
        ASSERT_TRUE(ReadPam(pam.string(), magick));
        EXPECT_EQ(magick.rgba, PamFromBitmap(source).rgba);
    }
}
