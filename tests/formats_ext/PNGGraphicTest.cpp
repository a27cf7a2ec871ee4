#include "formats_ext/graphics/PNGGraphic.h"
#include "support/ExceptionText.h"
#include "support/Files.h"
#include "support/GraphicBytes.h"
#include "support/LibPng.h"
#include "support/PngBytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

using testsupport::messageOf;
using testsupport::load;
using namespace pngbytes;

namespace {

const std::string kData = std::string(QN_TEST_DATA) + "/png/";

uint32_t argb(uint8_t a, uint8_t r, uint8_t g, uint8_t b) { return uint32_t(a) << 24 | r << 16 | g << 8 | b; }

// What the bitmap shows at (x, y): palette entries looked up, alpha only where the pixel has one.
uint32_t shown(const TBitmap& b, int x, int y)
{
    const uint8_t* row = b.ScanLine(y);
    auto entry = [&](int i) {
        const TRGBQuad q = b.Palette().at(size_t(i));
        return argb(255, q.rgbRed, q.rgbGreen, q.rgbBlue);
    };
    switch (b.PixelFormat()) {
    case pf1bit: return entry((row[x / 8] >> (7 - x % 8)) & 1);
    case pf4bit: return entry(x % 2 ? row[x / 2] & 15 : row[x / 2] >> 4);
    case pf8bit: return entry(row[x]);
    case pf24bit: return argb(255, row[3 * x + 2], row[3 * x + 1], row[3 * x]);
    case pf32bit: return argb(row[4 * x + 3], row[4 * x + 2], row[4 * x + 1], row[4 * x]);
    default: ADD_FAILURE() << "pixel format " << int(b.PixelFormat()); return 0;
    }
}

// Sample c of pixel x in a row as libpng stores it.
unsigned sampleAt(const std::vector<uint8_t>& row, int depth, int channels, int x, int c)
{
    const size_t i = size_t(x) * size_t(channels) + size_t(c);
    if (depth == 16)
        return unsigned(row[2 * i] << 8 | row[2 * i + 1]);
    if (depth == 8)
        return row[i];
    const size_t bit = i * size_t(depth);
    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1u << depth) - 1);
}

// The reader's conversions written out: grey levels rescaled to the bitmap's depth and shown
// through a grey palette, 16-bit samples narrowed by x 255 div 65535, colours (never alpha)
// through the gAMA curve with display gamma 2.2; alpha of grey with alpha as stored, of palette
// images from the tRNS table (255 past it).
uint32_t expected(const RawPng& raw, int x, int y)
{
    const int d = raw.depth;
    const double g = raw.gamma ? double(float(raw.gamma / 100000.0)) : 0;
    auto gamma = [&](unsigned v) -> uint8_t {
        if (!raw.gamma)
            return uint8_t(v);
        return uint8_t(std::clamp(std::nearbyint(std::pow(v / 255.0, 1.0 / (g * double(2.2f))) * 255), 0.0, 255.0));
    };
    auto narrow = [&](unsigned v) { return d == 16 ? v * 255 / 65535 : v; };
    const auto& row = raw.rows[size_t(y)];
    const int channels = raw.colorType == 2 ? 3 : raw.colorType == 4 ? 2 : raw.colorType == 6 ? 4 : 1;
    auto s = [&](int c) { return sampleAt(row, d, channels, x, c); };
    switch (raw.colorType) {
    case 0: {
        const unsigned bits = d == 2 ? 4 : d == 16 ? 8 : unsigned(d), top = (1u << bits) - 1;
        const unsigned level = d == 16 ? narrow(s(0)) : s(0) * top / ((1u << d) - 1);
        const uint8_t v = gamma(level * (255 / top));
        return argb(255, v, v, v);
    }
    case 4: {
        const uint8_t v = gamma(narrow(s(0)));
        return argb(uint8_t(narrow(s(1))), v, v, v);
    }
    case 3: {
        const png_color c = raw.palette.at(s(0));
        const uint8_t alpha = s(0) < raw.trns.size() ? raw.trns[s(0)] : 255;
        return argb(alpha, gamma(c.red), gamma(c.green), gamma(c.blue));
    }
    default:
        return argb(raw.colorType == 6 ? uint8_t(narrow(s(3))) : 255, gamma(narrow(s(0))), gamma(narrow(s(1))),
                    gamma(narrow(s(2))));
    }
}

void expectDecodedAsLibpng(TPNGGraphic& graphic, const Bytes& file, const std::string& what)
{
    SCOPED_TRACE(what);
    const RawPng raw = LibPngRead(file);
    ASSERT_NO_THROW(load(graphic, file));
    ASSERT_EQ(graphic.Width(), int(raw.width));
    ASSERT_EQ(graphic.Height(), int(raw.height));
    int wrong = 0;
    for (int y = 0; y < int(raw.height); ++y)
        for (int x = 0; x < int(raw.width); ++x)
            if (shown(graphic, x, y) != expected(raw, x, y) && ++wrong <= 3)
                ADD_FAILURE() << "pixel " << x << "," << y << ": " << std::hex << shown(graphic, x, y) << " instead of "
                              << expected(raw, x, y);
    EXPECT_EQ(wrong, 0);
}

RawPng randomImage(int colorType, int depth, int interlace, uint32_t width, uint32_t height, int gamma,
                   size_t trns = 0)
{
    std::mt19937 rng(uint32_t(colorType * 1000 + depth * 10 + interlace + width));
    RawPng img;
    img.width = width;
    img.height = height;
    img.colorType = colorType;
    img.depth = depth;
    img.interlace = interlace;
    img.gamma = gamma;
    const int channels = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    const size_t rowBytes = (size_t(width) * size_t(channels) * size_t(depth) + 7) / 8;
    for (uint32_t y = 0; y < height; ++y) {
        std::vector<uint8_t> row(rowBytes);
        // Smooth ramps with noise, so that every filter type gets picked somewhere.
        for (size_t i = 0; i < rowBytes; ++i)
            row[i] = uint8_t(i * 3 + y * 5 + (rng() % 7));
        img.rows.push_back(std::move(row));
    }
    if (colorType == 3)
        for (int i = 0; i < (1 << depth); ++i)
            img.palette.push_back(png_color{uint8_t(rng()), uint8_t(rng()), uint8_t(rng())});
    for (size_t i = 0; i < trns; ++i)
        img.trns.push_back(uint8_t(rng()));
    return img;
}

// A hand-built file: IHDR, the chunks given, and IEND.
Bytes pngFile(uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType, uint8_t interlace,
              std::initializer_list<Bytes> chunks, uint8_t compression = 0)
{
    Bytes ihdr(13);
    for (int i = 0; i < 4; ++i) {
        ihdr[size_t(i)] = uint8_t(width >> (24 - 8 * i));
        ihdr[size_t(4 + i)] = uint8_t(height >> (24 - 8 * i));
    }
    ihdr[8] = depth;
    ihdr[9] = colorType;
    ihdr[10] = compression;
    ihdr[12] = interlace;
    Bytes file = cat({kSig, chunk("IHDR", ihdr)});
    for (const Bytes& c : chunks)
        file.insert(file.end(), c.begin(), c.end());
    return cat({file, chunk("IEND", {})});
}

// An 8-bit grey image of w x h as unfiltered rows.
Bytes greyRows(int w, int h)
{
    Bytes raw;
    for (int y = 0; y < h; ++y) {
        raw.push_back(0);
        for (int x = 0; x < w; ++x)
            raw.push_back(uint8_t(x * 30 + y * 7 + 20));
    }
    return raw;
}

}  // namespace

// Every colour type and depth PNG allows, plain and interlaced, with and without gAMA, at sizes
// that leave Adam7 passes empty: each decodes as libpng reads it, after the reader's conversions.
// One object reads them all: nothing of a file, its gamma above all, stays for the next.
TEST(PNGGraphic, EveryColourTypeDepthAndInterlaceMatchesLibpng)
{
    const struct {
        int colorType, depth;
        TPixelFormat format;
        size_t trns = 0;  // entries of a tRNS table
    } kinds[] = {
        {0, 1, pf1bit}, {0, 2, pf4bit}, {0, 4, pf4bit}, {0, 8, pf8bit}, {0, 16, pf8bit},
        {2, 8, pf24bit}, {2, 16, pf24bit},
        {3, 1, pf1bit}, {3, 2, pf4bit}, {3, 4, pf4bit}, {3, 8, pf8bit},
        {3, 1, pf32bit, 1}, {3, 2, pf32bit, 4}, {3, 4, pf32bit, 9}, {3, 8, pf32bit, 200},
        {4, 8, pf32bit}, {4, 16, pf32bit},
        {6, 8, pf32bit}, {6, 16, pf32bit},
    };
    const std::pair<uint32_t, uint32_t> sizes[] = {{37, 23}, {1, 1}, {3, 9}};
    TPNGGraphic graphic;
    for (const auto& k : kinds)
        for (int interlace : {0, 1})
            for (int gamma : {0, 100000})
                for (const auto& [w, h] : sizes) {
                    const std::string what = "type " + std::to_string(k.colorType) + " depth " +
                                             std::to_string(k.depth) + " tRNS " + std::to_string(k.trns) +
                                             " interlace " + std::to_string(interlace) + " gAMA " +
                                             std::to_string(gamma) + " " + std::to_string(w) + "x" + std::to_string(h);
                    const Bytes file = LibPngWrite(randomImage(k.colorType, k.depth, interlace, w, h, gamma, k.trns));
                    expectDecodedAsLibpng(graphic, file, what);
                    EXPECT_EQ(graphic.PixelFormat(), k.format) << what;
                    EXPECT_EQ(bool(graphic.ImageProperties.Options & ifGamma), gamma != 0) << what;
                }
}

// Files written by ImageMagick: 16-bit RGB interlaced, a palette, 2-bit grey and 16-bit grey with
// alpha, all with ImageMagick's gAMA of 0.45455, and a plain 24-bit file.
TEST(PNGGraphic, ImageMagickFilesMatchLibpng)
{
    for (const char* name : {"magick.png", "magick-rgb16-adam7.png", "magick-palette.png", "magick-grey2.png",
                             "magick-greyalpha16.png"}) {
        TPNGGraphic graphic;
        expectDecodedAsLibpng(graphic, testfiles::ReadAll(kData + name), name);
    }
}

// Transparency as ImageMagick and Pillow write it (tests/data/png/make.sh): grey with alpha of 8
// bits (interlaced) and 16 bits, and 4-bit palettes with tRNS tables of several alpha levels that
// stop short of the palette. Each is 32-bit with the alpha libpng reads.
TEST(PNGGraphic, TransparencyOfOtherProgramsMatchesLibpng)
{
    const struct {
        const char* name;
        int colorType;
        bool trns;
    } files[] = {
        {"magick-greyalpha8-adam7.png", 4, false}, {"magick-greyalpha16.png", 4, false},
        {"magick-palette-trns.png", 3, true},      {"pil-la.png", 4, false},
        {"pil-p-trns.png", 3, true},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const Bytes file = testfiles::ReadAll(kData + f.name);
        const RawPng raw = LibPngRead(file);
        ASSERT_EQ(raw.colorType, f.colorType);
        ASSERT_EQ(!raw.trns.empty(), f.trns);
        TPNGGraphic graphic;
        expectDecodedAsLibpng(graphic, file, f.name);
        EXPECT_EQ(graphic.PixelFormat(), pf32bit);
        // Some pixel is neither opaque nor clear: the alpha is real, not a mask.
        bool partial = false;
        for (int y = 0; y < graphic.Height(); ++y)
            for (int x = 0; x < graphic.Width(); ++x) {
                const uint32_t a = shown(graphic, x, y) >> 24;
                partial |= a != 0 && a != 255;
            }
        EXPECT_TRUE(partial);
    }
}

// Byte-built files of the variants that used to lose their alpha: each case states the 32-bit
// pixels (alpha, red, green, blue) the picture shows, row by row.
TEST(PNGGraphic, GreyAlphaAndPaletteTransparencyAre32Bit)
{
    auto unfiltered = [](std::initializer_list<Bytes> rows) {
        Bytes raw;
        for (const Bytes& r : rows) {
            raw.push_back(0);
            raw.insert(raw.end(), r.begin(), r.end());
        }
        return chunk("IDAT", zlibData(raw));
    };
    const Bytes blue4 = {0, 0, 255, 0, 0, 255, 0, 0, 255, 0, 0, 255};  // four entries of one blue
    // gAMA 1.0 with the display's 2.2: grey 128 shows as round((128 / 255) ^ (1 / 2.2) x 255).
    const uint8_t g128 = uint8_t(std::nearbyint(std::pow(128 / 255.0, 1 / (1.0 * double(2.2f))) * 255));
    const Bytes gamma1 = {0, 1, 0x86, 0xA0};
    const struct {
        const char* what;
        Bytes file;
        std::vector<uint32_t> pixels;
    } cases[] = {
        // A fade: grey with alpha of 8 bits, the alpha falling to 0 (type 4, depth 8).
        {"grey+alpha 8, a fade", pngFile(4, 1, 8, 4, 0, {unfiltered({{0, 255, 85, 170, 170, 85, 255, 0}})}),
         {argb(255, 0, 0, 0), argb(170, 85, 85, 85), argb(85, 170, 170, 170), argb(0, 255, 255, 255)}},
        // A round icon's corner and middle: 16-bit samples narrowed to 8 bits (type 4, depth 16).
        {"grey+alpha 16, an icon", pngFile(2, 1, 16, 4, 0, {unfiltered({{0xFF, 0xFF, 0, 0, 0x80, 0x00, 0xFF, 0xFF}})}),
         {argb(0, 255, 255, 255), argb(255, 127, 127, 127)}},
        // Grey passes the gamma table, alpha does not.
        {"grey+alpha with gAMA", pngFile(1, 1, 8, 4, 0, {chunk("gAMA", gamma1), unfiltered({{128, 128}})}),
         {argb(128, g128, g128, g128)}},
        // The square: four entries of one blue, the picture only in the tRNS table.
        {"palette, content only in tRNS",
         pngFile(2, 2, 8, 3, 0, {chunk("PLTE", blue4), chunk("tRNS", {0, 85, 170, 255}), unfiltered({{0, 1}, {2, 3}})}),
         {argb(0, 0, 0, 255), argb(85, 0, 0, 255), argb(170, 0, 0, 255), argb(255, 0, 0, 255)}},
        // A table shorter than the palette: entries past it are opaque.
        {"palette, short tRNS",
         pngFile(3, 1, 8, 3, 0,
                 {chunk("PLTE", {10, 20, 30, 40, 50, 60, 70, 80, 90}), chunk("tRNS", {7}), unfiltered({{0, 1, 2}})}),
         {argb(7, 10, 20, 30), argb(255, 40, 50, 60), argb(255, 70, 80, 90)}},
        // Packed indices of 2 bits: each index finds its own entry and alpha.
        {"palette of 2 bits, tRNS",
         pngFile(4, 1, 2, 3, 0,
                 {chunk("PLTE", {1, 1, 1, 2, 2, 2, 3, 3, 3, 4, 4, 4}), chunk("tRNS", {0, 100}),
                  unfiltered({{0x1B}})}),
         {argb(0, 1, 1, 1), argb(100, 2, 2, 2), argb(255, 3, 3, 3), argb(255, 4, 4, 4)}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TPNGGraphic graphic;
        ASSERT_NO_THROW(load(graphic, c.file));
        EXPECT_EQ(graphic.PixelFormat(), pf32bit);
        if (graphic.PixelFormat() != pf32bit)
            continue;
        std::vector<uint32_t> seen;
        for (int y = 0; y < graphic.Height(); ++y)
            for (int x = 0; x < graphic.Width(); ++x)
                seen.push_back(shown(graphic, x, y));
        EXPECT_EQ(seen, c.pixels);
    }
}

TEST(PNGGraphic, HeaderProperties)
{
    const Bytes file = LibPngWrite(randomImage(4, 16, 1, 5, 4, 45455));
    TPNGGraphic graphic;
    TReadOnlyMemoryStream stream(file.data(), int64_t(file.size()));
    EXPECT_TRUE(graphic.CanLoadStream(stream));
    EXPECT_EQ(stream.Position(), 0);
    ASSERT_TRUE(graphic.ReadImageHeader(stream, 0));
    const TImageProperties& p = graphic.ImageProperties;
    EXPECT_EQ(p.Width, 5);
    EXPECT_EQ(p.Height, 4);
    EXPECT_EQ(p.ColorScheme, csGA);
    EXPECT_EQ(p.SamplesPerPixel, 1);
    EXPECT_EQ(p.BitsPerSample, 16);
    EXPECT_EQ(p.Compression, ctLZ77);
    EXPECT_TRUE(p.Interlaced);
    EXPECT_TRUE(p.HasAlpha);
    EXPECT_TRUE(p.Options & ifBigEndian);
    EXPECT_FLOAT_EQ(p.FileGamma, 0.45455f);

    const Bytes gif = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0};
    TReadOnlyMemoryStream other(gif.data(), int64_t(gif.size()));
    EXPECT_FALSE(graphic.CanLoadStream(other));
}

// The first row of each Adam7 pass filters against zeros, not against the last row of the pass
// before; a filter type beyond 4 leaves its row as stored.
TEST(PNGGraphic, InterlacedPassesStartFromAZeroRow)
{
    const int w = 8, h = 8;
    const Bytes plain = greyRows(w, h);
    auto value = [&](int x, int y) { return plain[size_t(y * (w + 1) + 1 + x)]; };
    Bytes raw;
    const int passes[7][4] = {{0, 8, 0, 8}, {4, 8, 0, 8}, {0, 4, 4, 8}, {2, 4, 0, 4},
                              {0, 2, 2, 4}, {1, 2, 0, 2}, {0, 1, 1, 2}};
    for (const auto& pass : passes) {
        Bytes previous(w, 0);
        for (int y = pass[2]; y < h; y += pass[3]) {
            raw.push_back(2);  // Up
            Bytes row;
            for (int x = pass[0]; x < w; x += pass[1])
                row.push_back(value(x, y));
            for (size_t i = 0; i < row.size(); ++i)
                raw.push_back(uint8_t(row[i] - previous[i]));
            previous = row;
        }
    }
    TPNGGraphic graphic;
    load(graphic, pngFile(w, h, 8, 0, 1, {chunk("IDAT", zlibData(raw))}));
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
            ASSERT_EQ(graphic.ScanLine(y)[x], value(x, y)) << x << "," << y;

    Bytes odd = greyRows(w, 2);
    odd[0] = 9;
    odd[w + 1] = 2;
    load(graphic, pngFile(w, 2, 8, 0, 0, {chunk("IDAT", zlibData(odd))}));
    EXPECT_EQ(graphic.ScanLine(0)[3], odd[4]);
    EXPECT_EQ(graphic.ScanLine(1)[3], uint8_t(odd[4] + odd[w + 5]));
}

// Chunks the reader does not know: ancillary ones are skipped, critical ones refused; tRNS of a
// grey or colour image makes the bitmap transparent, of a palette image gives its pixels alpha.
TEST(PNGGraphic, AncillaryChunksAndTransparency)
{
    const Bytes idat = chunk("IDAT", zlibData(greyRows(4, 3)));
    TPNGGraphic graphic;
    load(graphic, pngFile(4, 3, 8, 0, 0, {chunk("teSt", {1, 2, 3}), idat, chunk("zzZZ", {})}));
    EXPECT_EQ(graphic.ScanLine(2)[1], 30 + 14 + 20);
    EXPECT_FALSE(graphic.Transparent());
    // The image data may be split anywhere, also into empty IDAT chunks.
    const Bytes packed = zlibData(greyRows(4, 3));
    load(graphic, pngFile(4, 3, 8, 0, 0,
                          {chunk("IDAT", {}), chunk("IDAT", Bytes(packed.begin(), packed.begin() + 3)),
                           chunk("IDAT", {}), chunk("IDAT", Bytes(packed.begin() + 3, packed.end())),
                           chunk("IDAT", {})}));
    EXPECT_EQ(graphic.ScanLine(2)[1], 30 + 14 + 20);
    EXPECT_EQ(messageOf([&] { load(graphic, pngFile(4, 3, 8, 0, 0, {chunk("TEST", {1}), idat})); }),
              "Cannot load PNG image. Unexpected but critical chunk detected.");

    Bytes rgb;
    for (int y = 0; y < 2; ++y) {
        rgb.push_back(0);
        for (int i = 0; i < 6; ++i)
            rgb.push_back(uint8_t(40 * i + y));
    }
    const struct {
        uint8_t depth, colorType;
        Bytes trns, raw;
        TColor transparent;
    } cases[] = {
        {8, 2, {0, 10, 0, 20, 0, 30}, rgb, RGB(10, 20, 30)},
        {16, 2, {0x80, 0, 0xFF, 0xFF, 0, 0}, Bytes{0, 1, 2, 3, 4, 5, 6}, RGB(127, 255, 0)},
        {8, 0, {0, 77}, greyRows(2, 2), RGB(77, 77, 77)},
        {4, 0, {0, 12}, Bytes{0, 0x12}, RGB(12, 12, 12)},
    };
    for (const auto& c : cases) {
        const uint32_t w = c.colorType == 2 ? (c.depth == 16 ? 1 : 2) : 2;
        const uint32_t h = c.colorType == 2 && c.depth == 16 ? 1 : c.depth == 4 ? 1 : 2;
        load(graphic, pngFile(w, h, c.depth, c.colorType, 0, {chunk("tRNS", c.trns), chunk("IDAT", zlibData(c.raw))}));
        EXPECT_TRUE(graphic.Transparent()) << int(c.depth);
        EXPECT_EQ(graphic.TransparentColor(), c.transparent) << int(c.depth);
    }

    load(graphic, pngFile(2, 1, 8, 3, 0,
                          {chunk("PLTE", {1, 2, 3, 4, 5, 6}), chunk("tRNS", {0, 128}),
                           chunk("IDAT", zlibData({0, 1, 0}))}));
    EXPECT_FALSE(graphic.Transparent());
    EXPECT_EQ(graphic.Transparency()[0], 0);
    EXPECT_EQ(graphic.Transparency()[1], 128);
    EXPECT_EQ(graphic.Transparency()[2], 255);
    EXPECT_EQ(shown(graphic, 0, 0), argb(128, 4, 5, 6));
    EXPECT_EQ(shown(graphic, 1, 0), argb(0, 1, 2, 3));
}

// Broken and hostile files end with the reader's errors, never a crash, a hang or a huge
// allocation; a file broken after its first rows keeps those rows.
TEST(PNGGraphic, HostileFilesEndWithTheirErrors)
{
    const Bytes rows = greyRows(16, 8);
    const Bytes idat = chunk("IDAT", zlibData(rows));
    Bytes badCRC = idat;
    badCRC[10] ^= 1;
    const Bytes halfRows(rows.begin(), rows.begin() + 17 * 4 + 5);
    Bytes trailing = zlibData(rows);
    trailing.push_back(0);
    Bytes noise(200);
    for (size_t i = 0; i < noise.size(); ++i)
        noise[i] = uint8_t(i * 37 + 11);
    const Bytes good = pngFile(16, 8, 8, 0, 0, {idat});
    Bytes cut(good.begin(), good.begin() + 50);
    Bytes badSignature = good;
    badSignature[1] = 'Q';
    Bytes hugeChunk = chunk("tRNS", {0, 1});
    hugeChunk[0] = 0xFF;

    const std::string invalid = "Cannot load image. Invalid or unexpected PNG image format.";
    const struct {
        const char* name;
        Bytes file;
        std::string message;
    } cases[] = {
        {"signature", badSignature, invalid},
        {"zero width", pngFile(0, 8, 8, 0, 0, {idat}), invalid},
        {"width beyond 2^31", pngFile(0x80000000u, 1, 8, 0, 0, {idat}), invalid},
        {"60000 x 60000 RGBA from 100 bytes", pngFile(60000, 60000, 8, 6, 0, {idat}), invalid},
        {"largest size at 64 bits a pixel", pngFile(0x7FFFFFFFu, 0x7FFFFFFFu, 16, 6, 0, {idat}), invalid},
        {"IHDR missing", cat({kSig, idat}), invalid},
        {"CRC", pngFile(16, 8, 8, 0, 0, {badCRC}), "Cannot load image. CRC error found in PNG file."},
        {"compression method", pngFile(16, 8, 8, 0, 0, {idat}, 1),
         "Cannot load image. The compression scheme is not supported for PNG files."},
        {"RGB of 4 bits", pngFile(16, 8, 4, 2, 0, {idat}), "Invalid color format in PNG file."},
        {"colour type 5", pngFile(16, 8, 8, 5, 0, {idat}), "Invalid color format in PNG file."},
        {"indexed of 16 bits", pngFile(16, 8, 16, 3, 0, {chunk("PLTE", {1, 2, 3}), idat}),
         "Invalid color format in PNG file."},
        {"palette of 10 bytes", pngFile(16, 8, 8, 3, 0, {chunk("PLTE", Bytes(10, 1)), idat}),
         "Cannot load image. Palette in PNG file is invalid."},
        {"deflate noise", pngFile(16, 8, 8, 0, 0, {chunk("IDAT", noise)}),
         "Cannot load image. Compression error found in PNG file."},
        {"stream ends inside row 4", pngFile(16, 8, 8, 0, 0, {chunk("IDAT", zlibData(halfRows))}),
         "Cannot load image. Extra compressed data found in PNG file."},
        {"bytes after the stream", pngFile(16, 8, 8, 0, 0, {chunk("IDAT", trailing)}),
         "Cannot load image. Extra compressed data found in PNG file."},
        {"cut inside IDAT", cut, "Stream read error"},
        {"chunk length beyond the file", pngFile(16, 8, 8, 0, 0, {hugeChunk, idat}), "Stream read error"},
    };
    for (const auto& c : cases) {
        TPNGGraphic graphic;
        EXPECT_EQ(messageOf([&] { load(graphic, c.file); }), c.message) << c.name;
    }

    // Image data that ends with a whole row is no error: the rows after it are left unfilled.
    TPNGGraphic shortData;
    load(shortData, pngFile(16, 8, 8, 0, 0, {chunk("IDAT", zlibData(Bytes(rows.begin(), rows.begin() + 17 * 4)))}));
    EXPECT_EQ(shortData.ScanLine(3)[5], rows[3 * 17 + 6]);

    // Two IDAT chunks, the second broken: the rows of the first stay, the rest show the
    // background, white without bKGD.
    const Bytes packed = zlibData(rows);
    const Bytes first(packed.begin(), packed.begin() + 40), second(packed.begin() + 40, packed.end());
    Bytes broken = chunk("IDAT", second);
    broken.back() ^= 1;
    TPNGGraphic graphic;
    EXPECT_EQ(messageOf([&] { load(graphic, pngFile(16, 8, 8, 0, 0, {chunk("IDAT", first), broken})); }),
              "Cannot load image. CRC error found in PNG file.");
    ASSERT_EQ(graphic.Height(), 8);
    EXPECT_EQ(graphic.ScanLine(0)[5], rows[6]);
    EXPECT_EQ(graphic.ScanLine(7)[5], 255);
}

// The extended registry serves "png" with this reader.
TEST(PNGGraphic, RegisteredForPng)
{
    struct TDummyIcon : TBitmap {
        const char* ClassName() const override { return "TIcon"; }
    };
    struct TDummyMetafile : TBitmap {
        const char* ClassName() const override { return "TMetafile"; }
    };
    RegisterExtendedFormats({GraphicClassOf<TDummyIcon>(), GraphicClassOf<TDummyMetafile>()});
    const TGraphicFormat* format = TPicture::FindFormat("PNG");
    ASSERT_NE(format, nullptr);
    EXPECT_EQ(format->className, "TPNGGraphic");
    EXPECT_EQ(format->description, "Portable network graphic images");
    UnregisterExtendedFormats();
}
