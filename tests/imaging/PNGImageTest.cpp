/*
 * Puts TPNGObject through saving, loading, chunk editing and clipboard exchange, with libpng, zlib
 * and, where installed, pngcheck as independent judges. Bitmaps from a seeded generator go through
 * Assign and SaveToStream into a byte vector, which is then read by LibPngRead or loaded into a
 * second object. Damaged or unusual files are put together chunk by chunk with ihdr, chunk and
 * cat, and their outcome is read from the exception class. The test that works through TImages
 * calls InitializeImagingUnits before it saves or loads by file name.
 */
#include "imaging/Deflate.h"
#include "imaging/ImageIO.h"
#include "imaging/LinarBitmap.h"
#include "imaging/pngimage.h"
#include "support/LibPng.h"
#include "support/PngBytes.h"

#include <gtest/gtest.h>
#include <zlib.h>

#include <QMimeData>
#include <QPainter>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <unistd.h>

namespace {

using Bytes = std::vector<uint8_t>;
using pngbytes::cat;
using pngbytes::chunk;
using pngbytes::kSig;
using pngbytes::zlibData;

// A gradient plus noise of 0 to 4 fills each scan line. The C++ standard fixes the number sequence
// of mt19937, so one seed gives the same picture on each run and platform.
TBitmap makeBitmap(int w, int h, TPixelFormat pf, unsigned seed)
{
    std::mt19937 rng(seed);
    TBitmap b;
    b.SetPixelFormat(pf);
    b.SetSize(w, h);
    // Rounded up to whole bytes: 33 pixels of 24 bits give 99 bytes. Padding beyond that in a scan
    // line is not written.
    const int bytes = (w * BitsOfPixelFormat(pf) + 7) / 8;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < bytes; ++x)
            b.ScanLine(y)[x] = uint8_t(x * 3 + y * 5 + (rng() % 5));
    return b;
}

Bytes saveObject(TPNGObject& png)
{
    TMemoryStream m;
    png.SaveToStream(m);
    return m.Data();
}

// Exceptions from LoadFromStream pass through to the caller, which classify below depends on.
void loadObject(TPNGObject& png, const Bytes& bytes)
{
    TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    png.LoadFromStream(s);
}

struct ChunkView {
    std::string type;
    Bytes data;
};

// Walks the chunks behind the 8-byte signature. Each takes 4 bytes of length, 4 of type, the data
// and 4 of CRC, so an IHDR with 13 data bytes moves pos by 25. The length is used as it stands and
// the CRC is skipped, so the input has to be a complete file.
std::vector<ChunkView> chunksOf(const Bytes& bytes)
{
    std::vector<ChunkView> r;
    size_t pos = 8;
    while (pos + 12 <= bytes.size()) {
        const uint32_t len = (uint32_t(bytes[pos]) << 24) | (uint32_t(bytes[pos + 1]) << 16) |
                             (uint32_t(bytes[pos + 2]) << 8) | bytes[pos + 3];
        r.push_back({std::string(reinterpret_cast<const char*>(bytes.data() + pos + 4), 4),
                     Bytes(bytes.begin() + std::ptrdiff_t(pos + 8), bytes.begin() + std::ptrdiff_t(pos + 8 + len))});
        pos += 12 + len;
    }
    return r;
}

// Width and height go in high byte first, as PNG stores them, and the filter method is fixed at 0.
// Values are not checked, so a test can ask for a depth of 3 or an interlace method of 5.
Bytes ihdr(uint32_t w, uint32_t h, uint8_t depth, uint8_t ct, uint8_t compression = 0, uint8_t interlace = 0)
{
    return chunk("IHDR", {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w), uint8_t(h >> 24),
                          uint8_t(h >> 16), uint8_t(h >> 8), uint8_t(h), depth, ct, compression, 0, interlace});
}

}  // namespace

// Looks at the file on three levels: the chunk list, the filter bytes inside the inflated data,
// and the pixels as libpng sees them. A wrong filter byte would still decode to some picture, so
// the inflated rows are examined directly.
TEST(PNGObject, TwentyFourBitSaveIsSubFilteredRgb)
{
    TBitmap b = makeBitmap(33, 17, pf24bit, 1);
    TPNGObject png;
    png.Assign(b);
    const Bytes file = saveObject(png);
    const auto chunks = chunksOf(file);
    ASSERT_EQ(chunks.size(), 3u);
    EXPECT_EQ(chunks[0].type, "IHDR");
    EXPECT_EQ(chunks[1].type, "IDAT");
    EXPECT_EQ(chunks[2].type, "IEND");
    // In the IHDR data, byte 8 is the bit depth and byte 9 the colour type, where 2 means RGB.
    EXPECT_EQ(chunks[0].data[8], 8);
    EXPECT_EQ(chunks[0].data[9], 2);
    // every row is Sub-filtered
    Bytes raw(size_t(17) * (1 + 33 * 3));
    // uncompress reads the buffer size from n and writes the inflated length back. A stream longer
    // than 17 rows of 100 bytes would not fit into the 1700 bytes and would not return Z_OK.
    uLongf n = uLongf(raw.size());
    ASSERT_EQ(uncompress(raw.data(), &n, chunks[1].data.data(), uLong(chunks[1].data.size())), Z_OK);
    // Row y starts at y * 100 with its filter byte, and 1 stands for Sub.
    for (int y = 0; y < 17; ++y)
        EXPECT_EQ(raw[size_t(y) * (1 + 33 * 3)], 1);
    // The shell lookup returns 0 when pngcheck is on the path. Without the tool this step is
    // passed over and the libpng comparison below still runs.
    if (std::system("command -v pngcheck >/dev/null 2>&1") == 0) {
        const auto path = std::filesystem::temp_directory_path() / ("qn_rgb_" + std::to_string(::getpid()) + ".png");
        png.SaveToFile(path);
        EXPECT_EQ(std::system(("pngcheck -q " + path.string() + " >/dev/null").c_str()), 0);
        std::filesystem::remove(path);
    }
    const RawPng ref = LibPngRead(file);
    // The bitmap keeps a pixel as blue, green, red, and libpng returns red, green, blue. So sample
    // s = 0, the red one, is compared with byte 2 of the pixel.
    for (int y = 0; y < 17; ++y)
        for (int x = 0; x < 33; ++x)
            for (int s = 0; s < 3; ++s)
                ASSERT_EQ(ref.rows[size_t(y)][size_t(x) * 3 + s], b.ScanLine(y)[x * 3 + 2 - s]);
}

// The alpha bytes have to survive both directions: into the file, as judged by libpng, and back
// into a bitmap through a second TImages.
TEST(PNGObject, ThirtyTwoBitSaveThroughTImagesKeepsAlpha)
{
    InitializeImagingUnits();
    TImages images;
    TBitmap b = makeBitmap(21, 12, pf32bit, 2);
    images.Picture.Bitmap() = b;
    const auto path = std::filesystem::temp_directory_path() / ("qn_alpha_" + std::to_string(::getpid()) + ".png");
    // An ASSERT, since the steps below read the file and make no sense without it. The process id
    // in its name keeps parallel runs apart.
    ASSERT_EQ(images.SaveImageFile(path.string()), 1);
    const RawPng ref = LibPngRead(ReadFileBytes(path));
    // Colour type 6 is RGB with an alpha sample.
    EXPECT_EQ(ref.colorType, 6);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 21; ++x) {
            // p holds blue, green, red, alpha and q holds red, green, blue, alpha, so bytes 0 and
            // 2 swap while 1 and 3 keep their places.
            const uint8_t* p = b.ScanLine(y) + x * 4;
            const uint8_t* q = ref.rows[size_t(y)].data() + x * 4;
            ASSERT_EQ(q[0], p[2]);
            ASSERT_EQ(q[1], p[1]);
            ASSERT_EQ(q[2], p[0]);
            ASSERT_EQ(q[3], p[3]);
        }
    if (std::system("command -v pngcheck >/dev/null 2>&1") == 0) {
        EXPECT_EQ(std::system(("pngcheck -q " + path.string() + " >/dev/null").c_str()), 0);
    }
    // loading it back through the picture registry keeps the alpha
    TImages reader;
    ASSERT_TRUE(reader.LoadImageFile(path.string()));
    TBitmap& r = reader.Picture.Bitmap();
    ASSERT_EQ(r.PixelFormat(), pf32bit);
    // Compares 21 * 4 = 84 bytes row by row through ScanLine, so the result does not depend on how
    // the rows lie in memory.
    for (int y = 0; y < 12; ++y)
        EXPECT_EQ(0, std::memcmp(r.ScanLine(y), b.ScanLine(y), 21 * 4));
    std::filesystem::remove(path);
}

TEST(PNGObject, LargeImagesSplitIntoFullIdatChunks)
{
    std::mt19937 rng(3);
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(300, 300);  // noise compresses badly: well over 65535 bytes
    for (int y = 0; y < 300; ++y)
        for (int x = 0; x < 900; ++x)
            b.ScanLine(y)[x] = uint8_t(rng());
    TPNGObject png;
    png.Assign(b);
    const auto chunks = chunksOf(saveObject(png));
    std::vector<size_t> sizes;
    for (const auto& c : chunks)
        if (c.type == "IDAT")
            sizes.push_back(c.data.size());
    // 300 rows of 1 + 900 bytes make 270300 bytes that hardly shrink. At 65535 bytes a chunk that
    // is about 4.1 chunks, well above the three required here.
    ASSERT_GE(sizes.size(), 3u);
    // Leaves out the last chunk, which holds the remainder and is checked after the loop.
    for (size_t i = 0; i + 1 < sizes.size(); ++i)
        EXPECT_EQ(sizes[i], 65535u);
    EXPECT_LT(sizes.back(), 65535u);
    TPNGObject back;
    loadObject(back, saveObject(png));
    // The last pixel sits near the end of the compressed stream, so it comes out right only if the
    // IDAT chunks were joined in order.
    EXPECT_EQ(back.GetPixel(299, 299), png.GetPixel(299, 299));
}

// The 15 pairs are the colour types and depths that PNG permits, each tried with and without
// interlacing. Libpng writes the file and also supplies the expected samples.
TEST(PNGObject, DecodesEveryColourTypeLikeLibpng)
{
    const int combos[][2] = {{0, 1}, {0, 2}, {0, 4}, {0, 8}, {0, 16}, {2, 8}, {2, 16}, {3, 1},
                             {3, 2}, {3, 4}, {3, 8}, {4, 8}, {4, 16}, {6, 8}, {6, 16}};
    for (const auto& c : combos)
        for (int interlace = 0; interlace <= 1; ++interlace) {
            const int ct = c[0], depth = c[1];
            SCOPED_TRACE(std::to_string(ct) + "/" + std::to_string(depth) + "/" + std::to_string(interlace));
            RawPng raw;
            raw.width = 11;
            raw.height = 9;
            raw.colorType = ct;
            raw.depth = depth;
            raw.interlace = interlace;
            const int samples = ct == 2 ? 3 : ct == 4 ? 2 : ct == 6 ? 4 : 1;
            // The seed leaves out the interlace flag, so both layouts of a pair carry the same
            // samples.
            std::mt19937 rng(unsigned(ct * 31 + depth));
            for (uint32_t y = 0; y < raw.height; ++y) {
                // Samples are packed, with the row rounded up to whole bytes: 11 pixels of 1 bit
                // take 2 bytes.
                std::vector<uint8_t> row((raw.width * samples * depth + 7) / 8);
                for (auto& v : row)
                    v = uint8_t(rng());
                raw.rows.push_back(row);
            }
            // The palette gets 2^depth entries, so whatever index the random bits form has a
            // colour.
            if (ct == 3)
                for (int i = 0; i < (1 << depth); ++i)
                    raw.palette.push_back({uint8_t(i), uint8_t(i * 5), uint8_t(255 - i)});
            const Bytes file = LibPngWrite(raw);
            TPNGObject png;
            loadObject(png, file);
            // The reference: libpng's own decode of the samples, taken to 8 bits as the graphic holds them.
            const RawPng ref = LibPngRead(file);
            // Below 8 bits the leftmost pixel sits in the high bits: at depth 2, x = 5 starts at
            // bit 10, so byte 1 is shifted right by 8 - 2 - 2 = 4 and masked with 3. Those depths
            // have one sample per pixel, so s plays no part. At 16 bits the index points at the
            // high byte, which is the part an 8-bit graphic keeps.
            auto sample = [&](uint32_t x, uint32_t y, int s) -> int {
                const auto& row = ref.rows[y];
                if (depth < 8) {
                    const size_t bit = size_t(x) * depth;
                    return (row[bit / 8] >> (8 - depth - bit % 8)) & ((1 << depth) - 1);
                }
                const size_t i = (size_t(x) * samples + s) * (depth / 8);
                return row[i];
            };
            TBitmap out;
            png.AssignTo(out);
            const bool alpha = ct == 4 || ct == 6;
            // Comparing two booleans checks both directions: types with alpha must give a 32-bit
            // bitmap, and the others must not.
            ASSERT_EQ(out.PixelFormat() == pf32bit, alpha);
            // One common QImage format lets the same pixel test serve palette, grey and colour
            // bitmaps.
            QImage view = out.ToQImage().convertToFormat(QImage::Format_ARGB32);
            for (uint32_t y = 0; y < 9; ++y)
                for (uint32_t x = 0; x < 11; ++x) {
                    int r, g, bl, a = 255;
                    if (ct == 3) {
                        const png_color pc = raw.palette[size_t(sample(x, y, 0))];
                        r = pc.red, g = pc.green, bl = pc.blue;
                    } else if (ct == 0 || ct == 4) {
                        // Low grey depths are stretched to the full range: at depth 2 a sample of
                        // 1 becomes 1 * 255 / 3 = 85, and at depth 4 a sample of 7 becomes 119.
                        const int v = depth < 8 ? sample(x, y, 0) * 255 / ((1 << depth) - 1) : sample(x, y, 0);
                        r = g = bl = v;
                        if (ct == 4)
                            a = sample(x, y, 1);
                    } else {
                        r = sample(x, y, 0), g = sample(x, y, 1), bl = sample(x, y, 2);
                        if (ct == 6)
                            a = sample(x, y, 3);
                    }
                    const QRgb got = view.pixel(int(x), int(y));
                    ASSERT_EQ(qRed(got), r) << x << "," << y;
                    ASSERT_EQ(qGreen(got), g);
                    ASSERT_EQ(qBlue(got), bl);
                    if (alpha) {
                        ASSERT_EQ(qAlpha(got), a);
                    }
                }
        }
}

// One transparent palette colour is followed through the tRNS chunk, an interlaced file, the way
// back into a bitmap, and drawing.
TEST(PNGObject, RoundTripsPaletteTransparencyAndInterlace)
{
    TBitmap b = makeBitmap(13, 7, pf8bit, 4);
    // The quad starts with blue, so {1, 2, 3} is the same colour as RGB(3, 2, 1). This makes entry
    // 9 the transparent one.
    b.Palette()[9] = TRGBQuad{1, 2, 3, 0};
    b.SetTransparent(true);
    b.SetTransparentColor(RGB(3, 2, 1));
    TPNGObject png;
    png.Assign(b);
    png.InterlaceMethod = 1;
    const Bytes file = saveObject(png);
    const RawPng ref = LibPngRead(file);
    EXPECT_EQ(ref.colorType, 3);
    EXPECT_EQ(ref.interlace, 1);
    // For palette images tRNS holds one alpha value per entry, and entries past its end count as
    // opaque. It can therefore stop at index 9, which gives ten values: 0 for the last and 255 for
    // the opaque ones before it.
    ASSERT_EQ(ref.trns.size(), 10u);
    EXPECT_EQ(ref.trns[9], 0);
    EXPECT_EQ(ref.trns[0], 255);
    TPNGObject back;
    loadObject(back, file);
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x)
            ASSERT_EQ(back.GetPixel(x, y), png.GetPixel(x, y));
    TBitmap out;
    back.AssignTo(out);
    EXPECT_TRUE(out.Transparent());
    EXPECT_EQ(out.TransparentColor(), RGB(3, 2, 1));

    // a transparent pixel leaves the canvas as it was
    QImage canvas(13, 7, QImage::Format_ARGB32);
    canvas.fill(qRgb(10, 200, 30));
    {
        // The inner block ends the painter before the canvas pixels are read.
        QPainter p(&canvas);
        back.Draw(p, QRect(0, 0, 13, 7));
    }
    for (int y = 0; y < 7; ++y)
        for (int x = 0; x < 13; ++x) {
            const TColor c = back.GetPixel(x, y);
            // The expectation goes by colour, not by index: a pixel equal to the transparent
            // colour has to show the green fill.
            const QRgb expected = c == RGB(3, 2, 1) ? qRgb(10, 200, 30) : qRgb(GetRValue(c), GetGValue(c), GetBValue(c));
            ASSERT_EQ(canvas.pixel(x, y), expected);
        }
}

// Each case damages one thing and names the exception class it must raise. Several files stop
// right after the faulty chunk, so the error has to come from that chunk and not from a later one.
TEST(PNGObject, HostileFilesRaiseTheirErrors)
{
    // Two rows of a 2 x 2 grey image, each led by filter byte 0: samples 1, 2 and then 3, 4.
    const Bytes idat = chunk("IDAT", zlibData({0, 1, 2, 0, 3, 4}));
    const Bytes good = cat({kSig, ihdr(2, 2, 8, 0), idat, chunk("IEND", {})});
    Bytes badCrc = good;
    // Past the 8-byte signature and the 8 bytes of length and type, data byte 3 is the low byte of
    // the width. The width turns from 2 into 3 while the stored CRC still belongs to the old data.
    badCrc[8 + 8 + 3] ^= 1;
    struct Case {
        const char* name;
        Bytes bytes;
        const char* expected;
    };
    // The two size cases sit on either side of a limit: 70000 is refused as a width, while 65535 x
    // 65535 passes that check and fails on memory, at about 17 GB for four bytes a pixel. The
    // truncated header keeps 20 bytes, so 4 of the 13 IHDR data bytes. The missing parts case
    // inflates well but holds one row out of two.
    const std::vector<Case> cases = {
        {"signature", Bytes{1, 2, 3}, "EPNGInvalidFileHeader"},
        {"bad CRC", badCrc, "EPngInvalidCRC"},
        {"truncated header", Bytes(good.begin(), good.begin() + 20), "EPngUnexpectedEnd"},
        {"first chunk", cat({kSig, chunk("gAMA", {0, 0, 0, 1})}), "EPNGIHDRNotFirst"},
        {"IHDR size", cat({kSig, chunk("IHDR", Bytes(10, 0))}), "EPngInvalidIHDR"},
        {"too wide", cat({kSig, ihdr(70000, 2, 8, 2)}), "EPNGSizeExceeds"},
        {"too large for memory", cat({kSig, ihdr(65535, 65535, 8, 6)}), "EPNGOutMemory"},
        {"depth", cat({kSig, ihdr(2, 2, 3, 0)}), "EPngInvalidIHDR"},
        {"compression", cat({kSig, ihdr(2, 2, 8, 0, 1)}), "EPNGUnknownCompression"},
        {"interlace", cat({kSig, ihdr(2, 2, 8, 0, 0, 5)}), "EPNGUnknownInterlace"},
        {"unknown critical", cat({kSig, ihdr(2, 2, 8, 0), chunk("XYZW", {}), idat}), "EPNGUnknownCriticalChunk"},
        {"no image data", cat({kSig, ihdr(2, 2, 8, 0), chunk("IEND", {})}), "EPNGNoImageData"},
        {"missing image parts",
         cat({kSig, ihdr(2, 2, 8, 0), chunk("IDAT", zlibData({0, 1, 2})), chunk("IEND", {})}),
         "EPNGMissingMultipleIDAT"},
        {"zlib data error",
         cat({kSig, ihdr(2, 2, 8, 0), chunk("IDAT", {0x78, 0x9C, 0xFF, 0xFF, 0xFF}), chunk("IEND", {})}),
         "EPNGZLIBError"},
        {"long tRNS", cat({kSig, ihdr(2, 2, 8, 3), chunk("tRNS", Bytes(300, 1))}), "EPNGInvalidPalette"},
        {"huge chunk length", cat({kSig, ihdr(2, 2, 8, 0), Bytes{0x7F, 0xFF, 0xFF, 0xF0, 't', 'E', 'X', 't'}}),
         "EPngUnexpectedEnd"},
    };
    // Handlers are tried in order, so the general Exception one stands last; further up it would
    // take the derived classes too. A fresh object per call keeps one case from touching the next.
    auto classify = [](const Bytes& bytes) -> std::string {
        TPNGObject png;
        try {
            loadObject(png, bytes);
        } catch (const EPNGInvalidFileHeader&) { return "EPNGInvalidFileHeader";
        } catch (const EPngInvalidCRC&) { return "EPngInvalidCRC";
        } catch (const EPngUnexpectedEnd&) { return "EPngUnexpectedEnd";
        } catch (const EPNGIHDRNotFirst&) { return "EPNGIHDRNotFirst";
        } catch (const EPngInvalidIHDR&) { return "EPngInvalidIHDR";
        } catch (const EPNGSizeExceeds&) { return "EPNGSizeExceeds";
        } catch (const EPNGOutMemory&) { return "EPNGOutMemory";
        } catch (const EPNGUnknownCompression&) { return "EPNGUnknownCompression";
        } catch (const EPNGUnknownInterlace&) { return "EPNGUnknownInterlace";
        } catch (const EPNGUnknownCriticalChunk&) { return "EPNGUnknownCriticalChunk";
        } catch (const EPNGNoImageData&) { return "EPNGNoImageData";
        } catch (const EPNGMissingMultipleIDAT&) { return "EPNGMissingMultipleIDAT";
        } catch (const EPNGZLIBError& e) {
            // The message has to carry zlib's own text and its code, -3 for a data error.
            EXPECT_NE(e.Message().find("\n Description: data error (-3)"), std::string::npos);
            return "EPNGZLIBError";
        } catch (const EPNGInvalidPalette&) { return "EPNGInvalidPalette";
        } catch (const Exception& e) { return "other: " + e.Message();
        }
        return "no error";
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(classify(c.bytes), c.expected);
    }
    TPNGObject ok;
    loadObject(ok, good);
    // The second sample of the second row is 4, and grey spreads it over the three channels.
    EXPECT_EQ(ok.GetPixel(1, 1), RGB(4, 4, 4));
    // a gamma of 0 leaves the samples as they are
    TPNGObject zero;
    loadObject(zero, cat({kSig, ihdr(2, 2, 8, 0), chunk("gAMA", {0, 0, 0, 0}), idat, chunk("IEND", {})}));
    EXPECT_EQ(zero.GetPixel(1, 1), RGB(4, 4, 4));
    // every truncation fails cleanly
    const Bytes file = saveObject(ok);
    // IEND takes the last 12 bytes, so even the longest cut here also loses a byte of the chunk
    // before it. n = 0 covers empty input.
    for (size_t n = 0; n + 12 < file.size(); ++n)
        EXPECT_NE(classify(Bytes(file.begin(), file.begin() + std::ptrdiff_t(n))), "no error") << n;
}

// Follows one object from empty to valid, since which chunks may be added depends on that state.
TEST(PNGObject, ChunkListRulesAndResizing)
{
    TPNGObject png;
    try {
        png.SetWidth(5);
        FAIL();
    } catch (const EPngError& e) {
        EXPECT_EQ(e.Message(), "The \"Portable Network Graphics\" image can not be resize by changing width and height "
                               "properties. Try assigning the image from a bitmap.");
    }
    // An empty object has no header to write. The temporary stream lives until the end of the full
    // expression, long enough for the call.
    EXPECT_THROW(png.SaveToStream(*std::make_unique<TMemoryStream>()), EPNGHeaderNotPresent);
    EXPECT_THROW(png.Chunks.Add(std::make_unique<TChunktEXt>(&png)), EPngError);  // image invalid
    png.Assign(makeBitmap(4, 4, pf24bit, 5));
    // Image data comes from Assign, and a further IDAT added by hand is refused even on a valid
    // image.
    EXPECT_THROW(png.Chunks.Add(std::make_unique<TChunkIDAT>(&png)), EPngError);
    png.Chunks.Add(std::make_unique<TChunktEXt>(&png));
    png.Chunks.Add(std::make_unique<TChunkgAMA>(&png));
    png.Chunks.Add(std::make_unique<TChunktRNS>(&png));
    // A second gAMA is refused, so the list below holds one.
    EXPECT_THROW(png.Chunks.Add(std::make_unique<TChunkgAMA>(&png)), EPngError);
    std::vector<std::string> names;
    for (int i = 0; i < png.Chunks.Count(); ++i)
        names.push_back(png.Chunks.Item(i)->Name);
    // The list is ordered by PNG's rules and not by time of adding: tEXt came first but lands
    // after IDAT, while gAMA and tRNS go in front of it and IEND stays last.
    EXPECT_EQ(names, (std::vector<std::string>{"IHDR", "gAMA", "tRNS", "IDAT", "tEXt", "IEND"}));
    EXPECT_EQ(png.Width(), 4);
    // Item 0 is IHDR and item 1 is gAMA: a chunk does not accept the content of another type.
    EXPECT_THROW(png.Chunks.Item(0)->Assign(*png.Chunks.Item(1)), EPngError);
}

TEST(PNGObject, PaletteAndClipboardPair)
{
    TBitmap indexed = makeBitmap(5, 3, pf8bit, 7);
    TPNGObject png;
    png.Assign(indexed);
    const std::vector<TRGBQuad> palette = png.GetPalette();
    ASSERT_EQ(palette.size(), indexed.Palette().size());
    // Compares the three colour channels and leaves the reserved byte out. The arrays make a
    // failure print the whole colour.
    for (size_t i = 0; i < palette.size(); ++i)
        EXPECT_EQ((std::array<int, 3>{palette[i].rgbRed, palette[i].rgbGreen, palette[i].rgbBlue}),
                  (std::array<int, 3>{indexed.Palette()[i].rgbRed, indexed.Palette()[i].rgbGreen,
                                      indexed.Palette()[i].rgbBlue}));
    TPNGObject rgb;
    rgb.Assign(makeBitmap(5, 3, pf24bit, 8));
    EXPECT_TRUE(rgb.GetPalette().empty());

    // Through the clipboard data as an image, for the PNG object and the linear graphic alike.
    QMimeData data;
    rgb.SaveToClipboardFormat(data);
    ASSERT_TRUE(data.hasImage());
    TPNGObject back;
    back.LoadFromClipboardFormat(data);
    TLinearGraphic linear;
    linear.LoadFromClipboardFormat(data);
    ASSERT_EQ(back.Width(), 5);
    ASSERT_EQ(linear.Width(), 5);
    for (int y = 0; y < 3; ++y)
        for (int x = 0; x < 5; ++x) {
            EXPECT_EQ(back.GetPixel(x, y), rgb.GetPixel(x, y));
            // PixelSize is the distance between pixels in bytes, and the channels lie as blue,
            // green, red.
            const uint8_t* p = linear.Image.ScanLine(y) + linear.Image.PixelSize * x;
            EXPECT_EQ(RGB(p[2], p[1], p[0]), rgb.GetPixel(x, y));
        }
    QMimeData again;
    linear.SaveToClipboardFormat(again);
    // Converting both sides to one format leaves just the pixels to decide whether the images are
    // equal.
    EXPECT_EQ(qvariant_cast<QImage>(again.imageData()).convertToFormat(QImage::Format_RGB32),
              qvariant_cast<QImage>(data.imageData()).convertToFormat(QImage::Format_RGB32));

    QMimeData text;
    text.setText("not a picture");
    for (TGraphic* g : std::initializer_list<TGraphic*>{&back, &linear, &indexed})
        try {
            g->LoadFromClipboardFormat(text);
            // ADD_FAILURE records the failure without leaving the test, so the remaining graphics
            // still get their turn.
            ADD_FAILURE() << g->ClassName();
        } catch (const EInvalidGraphic& e) {
            EXPECT_EQ(e.Message(), "Unsupported clipboard format");
        }
    EXPECT_EQ(back.Width(), 5); // a failed paste leaves the picture
}
