/*
 * Checks TPNGLoader, which reads and writes PNG and MNG for TLinearBitmap, against libpng, zlib,
 * pngcheck and files made by ImageMagick. For reading, makeRaw builds samples that LibPngWrite
 * turns into a file for load; for writing, a filled bitmap goes through save and comes back
 * through LibPngRead or load. Both helpers use a fresh loader per call, whereas the tests about
 * shared state fetch the registered loader from BitmapLoaders after InitializeImagingUnits.
 * Damaged files go through loadError, which turns the exception into its message for comparison.
 */
#include "imaging/Deflate.h"
#include "imaging/ImageIO.h"
#include "imaging/PNGLoader.h"
#include "support/LibPng.h"
#include "support/PngBytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <thread>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;
using pngbytes::cat;
using pngbytes::chunk;
using pngbytes::kSig;
using pngbytes::zlibData;

// Builds an image in the packed form in which PNG stores its rows. The same arguments always give
// the same image, and a palette is added for colour type 3 alone, with 2^depth entries so that
// each possible index has a colour.
RawPng makeRaw(uint32_t w, uint32_t h, int colorType, int depth, int interlace, unsigned seed)
{
    std::mt19937 rng(seed);
    RawPng img;
    img.width = w;
    img.height = h;
    img.colorType = colorType;
    img.depth = depth;
    img.interlace = interlace;
    const int samples = colorType == 2 ? 3 : colorType == 4 ? 2 : colorType == 6 ? 4 : 1;
    // 13 grey pixels at depth 2 are 26 bits and take 4 bytes.
    const size_t rowBytes = (size_t(w) * samples * depth + 7) / 8;
    for (uint32_t y = 0; y < h; ++y) {
        std::vector<uint8_t> row(rowBytes);
        for (size_t i = 0; i < rowBytes; ++i)  // smooth with noise, so that every filter gets used
            row[i] = uint8_t(i * 5 + y * 3 + (rng() % 7));
        // In that example 26 % 8 leaves 2 used bits, so the mask is 0xFF shifted left by 6, or
        // 0xC0.
        if (depth < 8 && (size_t(w) * samples * depth) % 8)  // unused low bits of the last byte stay 0
            row.back() &= uint8_t(0xFF << (8 - (size_t(w) * samples * depth) % 8));
        img.rows.push_back(row);
    }
    if (colorType == 3)
        for (int i = 0; i < (1 << depth); ++i)
            img.palette.push_back({uint8_t(i * 3), uint8_t(255 - i), uint8_t(i * 7)});
    return img;
}

// The sample of pixel x in a raw row.
uint32_t sampleAt(const RawPng& img, const std::vector<uint8_t>& row, uint32_t x, int s)
{
    const int samples = img.colorType == 2 ? 3 : img.colorType == 4 ? 2 : img.colorType == 6 ? 4 : 1;
    if (img.depth < 8) {
        // The leftmost pixel occupies the high bits: at depth 4, x = 3 starts at bit 12, so byte 1
        // is shifted by 8 - 4 - 4 = 0 and its low half is the sample.
        const size_t bit = size_t(x) * img.depth;
        return (row[bit / 8] >> (8 - img.depth - bit % 8)) & ((1 << img.depth) - 1);
    }
    if (img.depth == 8)
        return row[size_t(x) * samples + s];
    // 16-bit samples are stored high byte first. The full value is returned, and callers that
    // expect 8 bits shift it down themselves.
    const size_t i = (size_t(x) * samples + s) * 2;
    return (uint32_t(row[i]) << 8) | row[i + 1];
}

// Details of the file go into the caller's info, or into a local one that is dropped when none is
// given. Alpha is read only on request.
void load(const Bytes& bytes, TLinearBitmap& bitmap, TPNGInfo* info = nullptr, bool loadAlpha = false)
{
    TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    TPNGLoader loader;
    loader.LoadAlpha = loadAlpha;
    TPNGInfo local;
    loader.LoadFromStream(s, "PNG", bitmap, info ? *info : local);
}

// The defaults stand for a plain save: filter -1 and an info without gamma or a transparent
// colour.
Bytes save(TLinearBitmap& bitmap, const std::string& ext = "PNG", int filter = -1, const TPNGInfo& info = TPNGInfo{})
{
    TMemoryStream m;
    TPNGLoader loader;
    loader.Filter = filter;
    loader.SaveToStream(m, ext, bitmap, info);
    return m.Data();
}

// Returns the message of the exception or the text "no error", so that a test can compare outcomes
// as strings. Exceptions outside the Exception family are not caught here.
std::string loadError(const Bytes& bytes)
{
    try {
        TLinearBitmap b;
        load(bytes, b);
    } catch (const Exception& e) {
        return e.Message();
    }
    return "no error";
}

// The optional arguments are the filter method and the interlace method; compression is fixed at
// 0. The filter method is open because MNG also uses 64 there.
Bytes ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t colorType, uint8_t filter = 0, uint8_t interlace = 0)
{
    return chunk("IHDR", {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24),
                          uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), depth, colorType, 0, filter, interlace});
}

// Differs from the PNG signature in the first two bytes, 138 and 77 instead of 137 and 80.
const Bytes kMngSig = {138, 77, 78, 71, 13, 10, 26, 10};

// A 2 x 2 grey image: rows "filter 0, 10, 20" and "filter 0, 30, 40".
Bytes smallGrey(const Bytes& extra = {})
{
    // The extra chunks go between IHDR and IDAT, the place where gAMA and tRNS have to stand.
    return cat({kSig, ihdr(2, 2, 8, 0), extra, chunk("IDAT", zlibData({0, 10, 20, 0, 30, 40})), chunk("IEND", {})});
}

Bytes readFile(const std::filesystem::path& p)
{
    return ReadFileBytes(p);
}

}  // namespace

// Runs through the 15 permitted pairs of colour type and depth, plain and interlaced. A width of
// 13 makes rows of depth 1, 2 and 4 end inside a byte, and 13 x 11 is large enough to give each of
// the seven interlace passes some pixels.
TEST(PNGLoader, EveryColourTypeDepthAndInterlaceMatchesLibpng)
{
    const int combos[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                             {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    for (const auto& c : combos)
        for (int interlace = 0; interlace <= 1; ++interlace) {
            const int ct = c[0], depth = c[1];
            SCOPED_TRACE("colour type " + std::to_string(ct) + " depth " + std::to_string(depth) + " interlace " +
                         std::to_string(interlace));
            const RawPng raw = makeRaw(13, 11, ct, depth, interlace, unsigned(ct * 100 + depth + interlace));
            const Bytes file = LibPngWrite(raw);
            const RawPng ref = LibPngRead(file);  // what libpng decodes
            TLinearBitmap bmp;
            TPNGInfo info;
            // With alpha requested, types 4 and 6 deliver it in info.AlphaBitmap, separate from
            // the colours.
            load(file, bmp, &info, true);
            ASSERT_EQ(bmp.Width, 13);
            ASSERT_EQ(bmp.Height, 11);
            EXPECT_EQ(info.BitDepth, depth);
            for (uint32_t y = 0; y < ref.height; ++y)
                for (uint32_t x = 0; x < ref.width; ++x) {
                    const uint8_t* p = bmp.ScanLine(int32_t(y));
                    const auto& row = ref.rows[y];
                    switch (ct) {
                    case 0:
                    case 4:
                        // 16-bit grey keeps its full depth, but the bitmap stores the low byte
                        // first: a sample of 0x1234 is held as 0x34, 0x12.
                        if (depth == 16) {
                            ASSERT_EQ(bmp.PixelFormat, pf16bitGray);
                            ASSERT_EQ(p[x * 2] | (p[x * 2 + 1] << 8), int(sampleAt(ref, row, x, 0)));
                        } else {
                            // Grey of 8 bits or less is unpacked to one byte per pixel and not
                            // scaled; the palette turns the value into a brightness.
                            ASSERT_EQ(bmp.PixelFormat, pf8bitCode);
                            ASSERT_EQ(p[x], sampleAt(ref, row, x, 0));
                        }
                        if (ct == 4) {
                            // Alpha is kept at 8 bits. For 16-bit files the shift by 16 - 8 leaves
                            // the high byte, and for 8-bit files it is 0. Type 4 has no lower
                            // depths, so the shift is never negative.
                            ASSERT_EQ(info.AlphaBitmap->ScanLine(int32_t(y))[x], sampleAt(ref, row, x, 1) >> (depth - 8));
                        }
                        break;
                    case 3:
                        ASSERT_EQ(p[x], sampleAt(ref, row, x, 0));
                        break;
                    default:
                        // Both RGB types end up with 24 bits, blue first, so sample s belongs at
                        // byte 2 - s of the pixel.
                        ASSERT_EQ(bmp.PixelFormat, pf24bitCode);
                        for (int s = 0; s < 3; ++s)
                            ASSERT_EQ(p[x * 3 + 2 - s], sampleAt(ref, row, x, s) >> (depth - 8));
                        if (ct == 6) {
                            ASSERT_EQ(info.AlphaBitmap->ScanLine(int32_t(y))[x], sampleAt(ref, row, x, 3) >> (depth - 8));
                        }
                    }
                }
            if (ct == 3)
                for (size_t i = 0; i < raw.palette.size(); ++i) {
                    // A palette entry is three bytes in the order blue, green, red.
                    EXPECT_EQ(bmp.Palette[i * 3], raw.palette[i].blue);
                    EXPECT_EQ(bmp.Palette[i * 3 + 2], raw.palette[i].red);
                }
        }
}

// Depth 2 has four greys, spaced 255 / 3 = 85 apart. The pixels are of no interest here, just the
// palette the loader makes.
TEST(PNGLoader, LowDepthGreyGetsItsRamp)
{
    const RawPng raw = makeRaw(4, 1, 0, 2, 0, 1);
    TLinearBitmap bmp;
    load(LibPngWrite(raw), bmp);
    const uint8_t expected[4] = {0, 85, 170, 255};
    for (int i = 0; i < 4; ++i)
        for (int c = 0; c < 3; ++c)
            EXPECT_EQ(bmp.Palette[i * 3 + c], expected[i]);
    // Entry 4 lies beyond the 2^2 used ones and stays black.
    EXPECT_EQ(bmp.Palette[4 * 3], 0);
}

// One bitmap is loaded again and again, so each load also has to replace the picture left by the
// one before.
TEST(PNGLoader, ChunkLayoutCases)
{
    TLinearBitmap bmp;
    // image data split over several IDAT chunks (one of them empty), an ancillary chunk with a bad CRC
    const Bytes z = zlibData({0, 10, 20, 0, 30, 40});
    Bytes text = chunk("tEXt", {'a', 0, 'b'});
    // Flipping a byte of the stored CRC damages an ancillary chunk, which must not stop the load.
    // The same kind of damage in IHDR is an error in HostileFilesFailCleanly.
    text.back() ^= 0xFF;
    // The first cut comes 3 bytes in, one past the zlib header, and the last one runs through the
    // middle of the 4-byte Adler-32. The loader has to carry on across chunk borders at both
    // places.
    const Bytes split = cat({kSig, ihdr(2, 2, 8, 0), text, chunk("IDAT", Bytes(z.begin(), z.begin() + 3)),
                             chunk("IDAT", {}), chunk("IDAT", Bytes(z.begin() + 3, z.end() - 2)),
                             chunk("IDAT", Bytes(z.end() - 2, z.end())), chunk("IEND", {})});
    load(split, bmp);
    EXPECT_EQ(bmp.ScanLine(1)[1], 40);
    // the deflate data ends with its chunk; the Adler-32 is the whole next chunk
    load(cat({kSig, ihdr(2, 2, 8, 0), chunk("IDAT", Bytes(z.begin(), z.end() - 4)),
              chunk("IDAT", Bytes(z.end() - 4, z.end())), chunk("IEND", {})}),
         bmp);
    EXPECT_EQ(bmp.ScanLine(1)[0], 30);
    // an MNG whose image follows MHDR, DEFI and a control chunk of its own
    const Bytes png = smallGrey();
    // Dropping 8 bytes removes the PNG signature, so the image's own chunks, IHDR to IEND, stand
    // directly in the MNG stream.
    const Bytes mng = cat({kMngSig, chunk("MHDR", Bytes(28, 0)), chunk("DEFI", {0, 1}), chunk("TERM", {0}),
                           Bytes(png.begin() + 8, png.end()), chunk("MEND", {})});
    load(mng, bmp);
    EXPECT_EQ(bmp.ScanLine(0)[1], 20);
    // gAMA and tRNS are reported per call
    TPNGInfo info;
    // Gamma is stored times 100000: 0xAFC8 is 45000, which gives 0.45. For grey images tRNS is one
    // 16-bit sample, here 30.
    load(smallGrey(cat({chunk("gAMA", {0, 0, 0xAF, 0xC8}), chunk("tRNS", {0, 30})})), bmp, &info);
    EXPECT_DOUBLE_EQ(info.Gamma, 0.45);
    EXPECT_EQ(info.TransparentColor, 30);
    // A file without these chunks reports 0 for gamma and -1 for the transparent colour, as 0
    // would be a valid grey value.
    TPNGInfo again;
    load(smallGrey(), bmp, &again);
    EXPECT_EQ(again.Gamma, 0);
    EXPECT_EQ(again.TransparentColor, -1);
}

// Here the exact message counts: damaged content, wrong checksums and unsupported content are told
// apart by their text.
TEST(PNGLoader, HostileFilesFailCleanly)
{
    const Bytes good = smallGrey();
    const Bytes z6 = zlibData({0, 10, 20, 0, 30, 40});
    Bytes badCrc = good;
    badCrc[8 + 8 + 5] ^= 1;  // inside the IHDR data
    Bytes badAdler = cat({kSig, ihdr(2, 2, 8, 0)});
    {
        // The last byte of the zlib data belongs to the Adler-32. It is changed before chunk
        // builds the IDAT, so the CRC fits the changed data and the Adler check is the one that
        // fails.
        Bytes z = zlibData({0, 10, 20, 0, 30, 40});
        z.back() ^= 1;
        badAdler = cat({badAdler, chunk("IDAT", z), chunk("IEND", {})});
    }
    struct Case {
        const char* name;
        Bytes bytes;
        std::string message;
    };
    // A signature with nothing behind it gives the same message as a header without image data.
    // Filter method 64 is refused because this is a PNG; in an MNG it is valid. In the zlib header
    // case the low half of 0x79 names method 9, where deflate is 8.
    const std::vector<Case> cases = {
        {"signature", Bytes{1, 2, 3, 4, 5, 6, 7, 8, 9}, "Invalid PNG header"},
        {"short signature", Bytes{137, 80}, "Invalid PNG header"},
        {"bad CRC", badCrc, "CRC error"},
        {"bad Adler-32", badAdler, "Adler32 error"},
        {"IHDR length", cat({kSig, chunk("IHDR", Bytes(12, 1))}), "Invalid PNG data"},
        {"colour type 2 depth 4", cat({kSig, ihdr(2, 2, 4, 2)}), "Invalid PNG data"},
        {"colour type 7", cat({kSig, ihdr(2, 2, 8, 7)}), "Invalid PNG data"},
        {"zero width", cat({kSig, ihdr(0, 2, 8, 0)}), "Invalid PNG data"},
        {"oversized", cat({kSig, ihdr(100000, 100000, 8, 6)}), "Invalid PNG data"},
        {"interlace 2", cat({kSig, ihdr(2, 2, 8, 0, 0, 2)}), "Invalid PNG data"},
        {"filter 64 in a PNG", cat({kSig, ihdr(2, 2, 8, 2, 64)}), "Invalid PNG data"},
        {"IDAT before IHDR", cat({kSig, chunk("IDAT", {1, 2})}), "Invalid PNG data"},
        {"unknown critical chunk", smallGrey(chunk("ABCD", {1})), "Unsupported PNG data"},
        {"no image data", cat({kSig, ihdr(2, 2, 8, 0), chunk("IEND", {})}), "Unsupported PNG data"},
        {"no chunks", kSig, "Unsupported PNG data"},
        {"image data too short",
         cat({kSig, ihdr(2, 2, 8, 0), chunk("IDAT", zlibData({0, 10, 20})), chunk("IEND", {})}), "Invalid PNG data"},
        {"bad filter byte",
         cat({kSig, ihdr(2, 2, 8, 0), chunk("IDAT", zlibData({9, 10, 20, 0, 30, 40})), chunk("IEND", {})}),
         "Invalid PNG data"},
        {"bad zlib header",
         cat({kSig, ihdr(2, 2, 8, 0), chunk("IDAT", {0x79, 0x9C, 1, 2}), chunk("IEND", {})}), "Invalid PNG data"},
        {"IDAT followed by another chunk mid-stream",
         cat({kSig, ihdr(2, 2, 8, 0), chunk("IDAT", Bytes(z6.begin(), z6.begin() + 4)), chunk("IEND", {})}),
         "Invalid PNG data"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(loadError(c.bytes), c.message);
    }
    // every truncation of a real file before its IEND chunk ends in an error, never a crash or a hang
    const Bytes file = LibPngWrite(makeRaw(9, 7, 6, 16, 1, 3));
    // Stops 12 bytes before the end, the length of IEND. A file that lacks nothing but that chunk
    // is not required to fail.
    for (size_t n = 0; n < file.size() - 12; ++n)
        EXPECT_NE(loadError(Bytes(file.begin(), file.begin() + std::ptrdiff_t(n))), "no error") << n;
}

// Takes the pixel formats one by one: 24-bit, palette, 8-bit grey and 16-bit grey are written, and
// 32-bit is refused.
TEST(PNGLoader, SavedFilesAreValidAndReadBack)
{
    TLinearBitmap rgb;
    rgb.New(37, 21, pf24bitCode);
    // A row is 37 * 3 = 111 bytes without padding, so i / 111 is the row number and shifts the
    // pattern from row to row.
    for (int32_t i = 0; i < rgb.Size; ++i)
        rgb.Map[i] = uint8_t(i * 7 + (i / 111));
    const Bytes file = save(rgb);
    // With a default info no gAMA or tRNS chunk may appear.
    EXPECT_EQ(ChunkTypes(file), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    const RawPng ref = LibPngRead(file);
    EXPECT_EQ(ref.colorType, 2);
    EXPECT_EQ(ref.depth, 8);
    // The file has red first and the bitmap blue first, hence the reversed index.
    for (uint32_t y = 0; y < ref.height; ++y)
        for (uint32_t x = 0; x < ref.width; ++x)
            for (int s = 0; s < 3; ++s)
                ASSERT_EQ(ref.rows[y][x * 3 + s], rgb.ScanLine(int32_t(y))[x * 3 + 2 - s]);

    // 8-bit palette with a transparent index beyond the last coloured entry, 8-bit grey, 16-bit grey
    TLinearBitmap pal;
    pal.New(5, 3, pf8bitCode);
    std::memset(pal.Palette, 0, 768);
    pal.Palette[3 * 1 + 2] = 200;  // entry 1 red
    for (int32_t i = 0; i < pal.Size; ++i)
        pal.Map[i] = uint8_t(i % 4);  // index 3 is black and used
    TPNGInfo info;
    // The pixels reach index 3 and the transparent index is 6, so the written palette needs 6 + 1
    // = 7 entries, and tRNS has to reach entry 6 as well.
    info.TransparentColor = 6;
    const RawPng p = LibPngRead(save(pal, "PNG", 2, info));
    EXPECT_EQ(p.colorType, 3);
    EXPECT_EQ(p.palette.size(), 7u);  // covers the pixels and the transparent index
    EXPECT_EQ(p.trns.size(), 7u);
    EXPECT_EQ(p.trns[6], 0);
    // Row 1 begins with Map[5], which is 5 % 4 = 1. Reading it as a whole byte also requires that
    // the file has depth 8.
    EXPECT_EQ(p.rows[1][0], 5 % 4);

    TLinearBitmap grey;
    grey.New(4, 4, pf8bitCode);
    // With the grey ramp as its palette the same pixel format is written as colour type 0, without
    // a palette.
    std::memcpy(grey.Palette, GrayPalette, 768);
    grey.FillBytes(77);
    const RawPng g = LibPngRead(save(grey, "PNG", 4));
    EXPECT_EQ(g.colorType, 0);
    EXPECT_EQ(g.rows[3][3], 77);

    TLinearBitmap deep;
    deep.New(3, 2, pf16bitGray);
    for (int32_t i = 0; i < deep.Size; ++i)
        deep.Map[i] = uint8_t(i * 40 + 1);
    // Comes back through the project's own loader, so the byte order must be turned on writing and
    // turned back on reading.
    TLinearBitmap back;
    load(save(deep, "PNG", 3), back);
    EXPECT_EQ(back.PixelFormat, pf16bitGray);
    EXPECT_EQ(0, std::memcmp(back.Map, deep.Map, size_t(deep.Size)));

    TLinearBitmap rgba;
    rgba.New(2, 2, pf32bitCode);
    try {
        save(rgba);
        FAIL();
    } catch (const ELinearBitmap& e) {
        EXPECT_EQ(e.Message(), "Unsupported pixel format");
    }
}

// Values 0 to 4 are the five PNG filter types; the negative ones are the loader's own ways of
// choosing. Whatever the choice, the pixels must return unchanged.
TEST(PNGLoader, FilterChoices)
{
    TLinearBitmap rgb;
    rgb.New(64, 40, pf24bitCode);
    // 192 is one row of 64 pixels. The bytes rise by 1 along a row and by 2 from row to row, which
    // suits the filters that predict from neighbours.
    for (int32_t i = 0; i < rgb.Size; ++i)
        rgb.Map[i] = uint8_t((i % 192) + (i / 192) * 2);
    size_t sizeMinusOne = 0;
    for (int f = -3; f <= 4; ++f) {
        SCOPED_TRACE(f);
        const Bytes file = save(rgb, "PNG", f);
        if (f == -1)
            sizeMinusOne = file.size();
        // f counts up from -3, so sizeMinusOne is not yet set at this point and the file for -1 is
        // saved once more. Mode -3 may not come out larger.
        if (f == -3) {
            EXPECT_LE(file.size(), save(rgb, "PNG", -1).size());
        }
        TLinearBitmap back;
        load(file, back);
        ASSERT_EQ(0, std::memcmp(back.Map, rgb.Map, size_t(rgb.Size)));
        EXPECT_NO_THROW(LibPngRead(file));
    }
    EXPECT_GT(sizeMinusOne, 0u);
}

// In an MNG, 24-bit images are written with filter method 64, and reading has to undo it to get
// the same bytes back.
TEST(PNGLoader, MngRoundTripUsesIntraPixelDifferencing)
{
    TLinearBitmap rgb;
    rgb.New(19, 13, pf24bitCode);
    for (int32_t i = 0; i < rgb.Size; ++i)
        rgb.Map[i] = uint8_t(i * 13 + 5);
    const Bytes file = save(rgb, "MNG");
    ASSERT_TRUE(std::equal(kMngSig.begin(), kMngSig.end(), file.begin()));
    EXPECT_EQ(ChunkTypes(file), (std::vector<std::string>{"MHDR", "IHDR", "IDAT", "IEND", "MEND"}));
    // The signature takes 8 bytes and MHDR 12 + 28, so the length field of IHDR is at offset 48.
    // Its data starts 8 bytes later, and data byte 11 is the filter method.
    const size_t ihdrAt = 8 + 12 + 28;
    EXPECT_EQ(file[ihdrAt + 8 + 11], 64);  // filter method
    TLinearBitmap back;
    TReadOnlyMemoryStream s(file.data(), int64_t(file.size()));
    PNGLoader().LoadFromStream(s, "MNG", back);
    ASSERT_EQ(back.PixelFormat, pf24bitCode);
    EXPECT_EQ(0, std::memcmp(back.Map, rgb.Map, size_t(rgb.Size)));

    // The embedded image's zlib stream checks out with zlib itself (Adler-32 over the bytes compressed).
    const size_t idatAt = ihdrAt + 12 + 13;
    const uint32_t len = (uint32_t(file[idatAt]) << 24) | (uint32_t(file[idatAt + 1]) << 16) |
                         (uint32_t(file[idatAt + 2]) << 8) | file[idatAt + 3];
    // One filter byte is added per row: 19 * 3 * 13 = 741 bytes of pixels plus 13 make 754. The
    // last check demands exactly that length.
    Bytes raw(size_t(rgb.Size) + rgb.Height);
    uLongf rawLen = uLongf(raw.size());
    EXPECT_EQ(uncompress(raw.data(), &rawLen, file.data() + idatAt + 8, len), Z_OK);
    EXPECT_EQ(rawLen, raw.size());
}

// Looks the loader up by extension, once in capitals and once in small letters, and then sends an
// MNG through the two routes that use a file name: TImages and TPicture.
TEST(PNGLoader, RegistryAndLoadSaveSwitch)
{
    InitializeImagingUnits();
    EXPECT_NE(dynamic_cast<TPNGLoader*>(BitmapLoaders().FindLoader("MNG")), nullptr);
    EXPECT_NE(dynamic_cast<TPNGLoader*>(BitmapLoaders().FindSaver("png")), nullptr);
    // Compares addresses: the first registered loader is the very object that PNGLoader() returns,
    // so both ways share one instance.
    EXPECT_EQ(BitmapLoaders().Items.front(), &PNGLoader());
    ASSERT_NE(TPicture::FindFormat("mng"), nullptr);
    EXPECT_EQ(TPicture::FindFormat("mng")->className, "TMNGGraphic");

    // The process id gives each test run its own directory, which is removed as a whole at the
    // end.
    const auto dir = std::filesystem::temp_directory_path() / ("qn_png_" + std::to_string(::getpid()));
    std::filesystem::create_directories(dir);
    TImages images;
    TBitmap& b = images.Picture.Bitmap();
    b.SetPixelFormat(pf24bit);
    b.SetSize(23, 9);
    for (int y = 0; y < 9; ++y)
        for (int x = 0; x < 23 * 3; ++x)
            b.ScanLine(y)[x] = uint8_t(x * 11 + y * 17);
    const auto mng = (dir / "a.mng").string();
    EXPECT_EQ(images.SaveImageFile(mng), 1);
    TImages reader;
    ASSERT_TRUE(reader.LoadImageFile(mng));
    TBitmap& r = reader.Picture.Bitmap();
    ASSERT_EQ(r.Width(), 23);
    for (int y = 0; y < 9; ++y)
        EXPECT_EQ(0, std::memcmp(r.ScanLine(y), b.ScanLine(y), 23 * 3));
    // the picture registry's MNG graphic reads the same file
    TPicture picture;
    picture.LoadFromFile(mng);
    EXPECT_STREQ(picture.Graphic()->ClassName(), "TMNGGraphic");
    EXPECT_EQ(picture.Width(), 23);
    std::filesystem::remove_all(dir);
}

// Both threads use the one registered loader at the same time. The two files differ in width,
// gamma and interlacing, so values crossing over from one load to the other would show up in the
// comparison.
TEST(PNGLoader, ConcurrentLoadsKeepTheirOwnState)
{
    InitializeImagingUnits();
    const Bytes a = smallGrey(chunk("gAMA", {0, 0, 0xAF, 0xC8}));
    const Bytes b = LibPngWrite(makeRaw(40, 30, 2, 8, 1, 9));
    auto worker = [](const Bytes& bytes, int width, double gamma, bool* ok) {
        for (int i = 0; i < 30; ++i) {
            TLinearBitmap bmp;
            TPNGInfo info;
            TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
            static_cast<TPNGLoader*>(BitmapLoaders().FindLoader("PNG"))->LoadFromStream(s, "PNG", bmp, info);
            // The gamma is compared exactly, so the loader's arithmetic has to give the same
            // double as the literal 0.45, not just a close one.
            if (bmp.Width != width || info.Gamma != gamma)
                *ok = false;
        }
    };
    bool ok1 = true, ok2 = true;
    // Each thread has its own flag, and the flags are read after both joins, so no lock is needed.
    // The files go in by reference and outlive the threads for the same reason.
    std::thread t1(worker, std::cref(a), 2, 0.45, &ok1), t2(worker, std::cref(b), 40, 0.0, &ok2);
    t1.join();
    t2.join();
    EXPECT_TRUE(ok1);
    EXPECT_TRUE(ok2);
}

TEST(PNGLoader, SavedFilePassesPngcheck)
{
    // GTEST_SKIP leaves the test at once and reports it as skipped rather than passed.
    if (std::system("command -v pngcheck >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pngcheck not installed";
    TLinearBitmap rgb;
    rgb.New(50, 30, pf24bitCode);
    for (int32_t i = 0; i < rgb.Size; ++i)
        rgb.Map[i] = uint8_t(i / 3);
    const auto path = std::filesystem::temp_directory_path() / ("qn_pngcheck_" + std::to_string(::getpid()) + ".png");
    {
        // The inner block closes the stream, so the file is complete on disk before pngcheck opens
        // it.
        TFileStream f(path, fmCreate);
        TPNGLoader().SaveToStream(f, "PNG", rgb);
    }
    EXPECT_EQ(std::system(("pngcheck -q " + path.string() + " >/dev/null").c_str()), 0);
    std::filesystem::remove(path);
    (void)readFile;
}

// Two fixture files hold the same picture, one per format, and both must decode to the same
// pixels.
TEST(PNGLoader, ReadsImageMagicksMngLikeItsPng)
{
    const std::filesystem::path dir = std::filesystem::path(QN_TEST_DATA) / "png";
    TLinearBitmap fromMng, fromPng;
    TFileStream mng(dir / "magick.mng", fmOpenRead), png(dir / "magick.png", fmOpenRead);
    PNGLoader().LoadFromStream(mng, "MNG", fromMng);
    PNGLoader().LoadFromStream(png, "PNG", fromPng);
    ASSERT_EQ(fromMng.Width, 8);
    fromMng.ChangePixelFormat(pf24bitCode);  // ImageMagick writes the MNG with a palette
    fromPng.ChangePixelFormat(pf24bitCode);
    // An ASSERT, because the comparison below reads fromPng.Size bytes from both maps.
    ASSERT_EQ(fromMng.Size, fromPng.Size);
    EXPECT_EQ(0, std::memcmp(fromMng.Map, fromPng.Map, size_t(fromPng.Size)));
}

// The MNG counterpart of the test above, in which a separate tool judges the MHDR and MEND
// framing.
TEST(PNGLoader, OurMngPassesPngcheck)
{
    if (std::system("command -v pngcheck >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "pngcheck not installed";
    TLinearBitmap rgb;
    rgb.New(20, 10, pf24bitCode);
    for (int32_t i = 0; i < rgb.Size; ++i)
        rgb.Map[i] = uint8_t(i * 3);
    const auto path = std::filesystem::temp_directory_path() / ("qn_mngcheck_" + std::to_string(::getpid()) + ".mng");
    {
        // As with the PNG file, the stream has to be closed before the tool runs.
        TFileStream f(path, fmCreate);
        TPNGLoader().SaveToStream(f, "MNG", rgb);
    }
    EXPECT_EQ(std::system(("pngcheck -q " + path.string() + " >/dev/null").c_str()), 0);
    std::filesystem::remove(path);
}

// A tolerance lets the saver change samples to compress better. The test bounds the change and
// names what must stay exact: the first row and the transparent pixel.
TEST(PNGLoader, LossyModeStaysWithinTheTolerance)
{
    std::mt19937 rng(11);
    TLinearBitmap rgb;
    rgb.New(64, 48, pf24bitCode);
    // Noise of 0 to 8 on a smooth ramp gives the saver something to even out. The sum stays at or
    // below 95 + 47 + 8 = 150, so no byte wraps round and makes a jump.
    for (int32_t i = 0; i < rgb.Size; ++i)
        rgb.Map[i] = uint8_t((i % 192) / 2 + (i / 192) + (rng() % 9));
    TPNGInfo info;
    // The first pixel of row 5, at 192 bytes per row. Red goes into the low byte and blue into the
    // high one, while the map has blue first, hence the offsets 2, 1, 0.
    info.TransparentColor = rgb.Map[5 * 192 + 2] + (rgb.Map[5 * 192 + 1] << 8) + (rgb.Map[5 * 192] << 16);
    TPNGLoader lossy;
    lossy.Tolerance = 6;
    TMemoryStream m;
    lossy.SaveToStream(m, "PNG", rgb, info);
    // save uses a loader of its own, on which Tolerance is not set, so its size is the measure for
    // the lossy file.
    EXPECT_LT(m.Data().size(), save(rgb, "PNG", -1, info).size());
    TLinearBitmap back;
    load(m.Data(), back);
    EXPECT_EQ(0, std::memcmp(back.Map, rgb.Map, 192));  // the first row stays
    for (int32_t i = 0; i < rgb.Size; ++i)
        ASSERT_LE(std::abs(back.Map[i] - rgb.Map[i]), 6) << i;
    EXPECT_EQ(0, std::memcmp(back.Map + 5 * 192, rgb.Map + 5 * 192, 3));  // the transparent pixel stays

    // palette images keep every pixel's colour within the tolerance
    TLinearBitmap pal;
    pal.New(32, 32, pf8bitCode);
    // Neighbouring entries have similar colours, so swapping an index for one close by changes the
    // picture just a little.
    for (int i = 0; i < 256; ++i) {
        pal.Palette[i * 3] = uint8_t(i);
        pal.Palette[i * 3 + 1] = uint8_t(255 - i);
        pal.Palette[i * 3 + 2] = uint8_t(i / 2);
    }
    for (int32_t i = 0; i < pal.Size; ++i)
        pal.Map[i] = uint8_t((i % 32) * 2 + (rng() % 3));
    TMemoryStream pm;
    lossy.SaveToStream(pm, "PNG", pal);
    TLinearBitmap pback;
    load(pm.Data(), pback);
    for (int32_t i = 0; i < pal.Size; ++i) {
        const uint8_t* a = pal.Palette + pal.Map[i] * 3;
        const uint8_t* b = pback.Palette + pback.Map[i] * 3;
        // Colours are compared, not indices, since the saver may pick another entry. The three
        // differences are added up: two entries apart gives 2 + 2 + 1 = 5 and passes, three apart
        // gives at least 7 and fails.
        ASSERT_LT(std::abs(a[0] - b[0]) + std::abs(a[1] - b[1]) + std::abs(a[2] - b[2]), 6) << i;
    }
}

// The same registered loader object does the load and then the save, so values remembered from the
// first could leak into the second.
TEST(PNGLoader, ASaveNeverTakesStateFromTheLastLoad)
{
    InitializeImagingUnits();
    TBitmapLoader* loader = BitmapLoaders().FindLoader("PNG");
    // a load with gamma, transparency and a 2-bit depth ...
    const Bytes loaded = cat({kSig, ihdr(4, 1, 2, 0), chunk("gAMA", {0, 0, 0xAF, 0xC8}), chunk("tRNS", {0, 1}),
                              chunk("IDAT", zlibData({0, 0x1B})), chunk("IEND", {})});
    TLinearBitmap first;
    TReadOnlyMemoryStream in(loaded.data(), int64_t(loaded.size()));
    loader->LoadFromStream(in, "PNG", first);
    // 0x1B is 00 01 10 11 in binary, which makes the four pixels 0, 1, 2 and 3.
    EXPECT_EQ(first.ScanLine(0)[3], 3);
    // ... leaves nothing behind for the next save of another picture
    TLinearBitmap other;
    other.New(3, 3, pf8bitCode);
    std::memcpy(other.Palette, GrayPalette, 768);
    other.FillBytes(200);
    TMemoryStream out;
    loader->SaveToStream(out, "PNG", other);
    // No gAMA or tRNS chunk may appear, although the file loaded before had both.
    EXPECT_EQ(ChunkTypes(out.Data()), (std::vector<std::string>{"IHDR", "IDAT", "IEND"}));
    const RawPng ref = LibPngRead(out.Data());
    // The depth must follow the bitmap being saved, 8 bits, and not the 2 bits of the loaded file.
    EXPECT_EQ(ref.depth, 8);
    EXPECT_EQ(ref.rows[2][2], 200);
}
