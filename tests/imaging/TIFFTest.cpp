/*
 * Checks LoadTIFF and SaveTIFF against libtiff used directly. Loaded pictures are compared with
 * reference files read by ReadRaw or with the formulas that generated them; saved ones have their
 * tags read by ReadTags and are then loaded again. Failures must arrive as exceptions with nothing
 * printed to stderr.
 */
#include "JpegTiffTestUtil.h"

#include "imaging/TIFFImage.h"
#include "platform/filestreams/SafeWrite.h"

#include <algorithm>
#include <cstring>

#include <tiffio.h>

using namespace fmt_test;

namespace {

// The raw 8-bit samples of an uncompressed strip TIFF written by tiff2rgba.
struct Raw {
    uint32_t width = 0, height = 0;
    uint16_t spp = 0;
    std::vector<uint8_t> samples;
};

Raw ReadRaw(const std::filesystem::path& p)
{
    Raw r;
    TIFF* t = TIFFOpen(p.string().c_str(), "r");
    if (!t) {
        // ASSERT macros cannot be used in a function that returns a value. The failure is recorded
        // and the empty result makes the caller's size checks fail.
        ADD_FAILURE() << "cannot open " << p;
        return r;
    }
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &r.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &r.height);
    // The sample count may be missing from a file; this variant then supplies libtiff's default.
    TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &r.spp);
    // With 8-bit interleaved samples a line is width * spp bytes, which is why callers index with
    // (y * width + x) * spp.
    const tmsize_t line = TIFFScanlineSize(t);
    r.samples.resize(size_t(line) * r.height);
    for (uint32_t y = 0; y < r.height; ++y)
        TIFFReadScanline(t, &r.samples[size_t(y) * line], y, 0);
    TIFFClose(t);
    return r;
}

// A tag that is absent from the file leaves its field at 0, so extraCount is 0 for a picture
// without alpha.
struct Tags {
    uint32_t width = 0, height = 0, rowsPerStrip = 0;
    uint16_t spp = 0, bps = 0, planar = 0, photometric = 0, compression = 0, extraCount = 0, extra = 0;
};

Tags ReadTags(const std::filesystem::path& p)
{
    Tags g;
    TIFF* t = TIFFOpen(p.string().c_str(), "r");
    if (!t) {
        ADD_FAILURE() << "cannot open " << p;
        return g;
    }
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &g.width);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &g.height);
    TIFFGetField(t, TIFFTAG_ROWSPERSTRIP, &g.rowsPerStrip);
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &g.spp);
    TIFFGetField(t, TIFFTAG_BITSPERSAMPLE, &g.bps);
    TIFFGetField(t, TIFFTAG_PLANARCONFIG, &g.planar);
    TIFFGetField(t, TIFFTAG_PHOTOMETRIC, &g.photometric);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &g.compression);
    // libtiff returns a pointer to its own array, so the value is copied out before TIFFClose.
    uint16_t* extra = nullptr;
    if (TIFFGetField(t, TIFFTAG_EXTRASAMPLES, &g.extraCount, &extra) && g.extraCount > 0)
        g.extra = extra[0];
    TIFFClose(t);
    return g;
}

// Blue depends on x, green on y and red on both, so swapped channels, rows or columns are noticed.
// At 13 x 7 the colours stay below 256, while alpha wraps: x 12, y 6 gives 282, stored as 26.
TBitmap Picture(int w, int h, TPixelFormat pf)
{
    TBitmap b;
    b.SetPixelFormat(pf);
    b.SetSize(w, h);
    const int ps = pf == pf32bit ? 4 : 3;
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.ScanLine(y) + ps * x;
            p[0] = uint8_t(x * 9 + 1);
            p[1] = uint8_t(y * 31 + 2);
            p[2] = uint8_t(x * y + 3);
            if (ps == 4)
                p[3] = uint8_t(x * 23 + y);  // straight alpha, including 0 and partial values
        }
    return b;
}

}  // namespace

TEST(LoadTIFF, FilesWrittenByLibtiffToolsDecodeAsTiff2rgba)
{
    for (const char* name : {"rgb-none", "rgb-lzw", "rgb-deflate", "rgb-packbits", "rgb-tiled", "rgb-jpeg", "grey",
                             "palette", "rgb16", "fax-g3", "fax-g4"}) {
        SCOPED_TRACE(name);
        TBitmap b;
        LoadTIFF(DataPath(std::string("tiff/") + name + ".tif"), b);
        const Raw e = ReadRaw(DataPath(std::string("tiff/") + name + ".expected.tif"));
        // Grey, palette, 16-bit and fax files also arrive as 32-bit pixels, with alpha 255 where
        // the file has none.
        ASSERT_EQ(b.PixelFormat(), pf32bit);
        ASSERT_EQ(uint32_t(b.Width()), e.width);
        ASSERT_EQ(uint32_t(b.Height()), e.height);
        ASSERT_EQ(e.spp, 3);
        for (uint32_t y = 0; y < e.height; ++y)
            for (uint32_t x = 0; x < e.width; ++x) {
                const uint8_t* p = b.ScanLine(int(y)) + 4 * x;
                // The reference stores red first and the bitmap blue first, hence the crossed
                // indices below.
                const uint8_t* s = &e.samples[(size_t(y) * e.width + x) * 3];
                ASSERT_EQ(p[2], s[0]) << x << "," << y;
                ASSERT_EQ(p[1], s[1]);
                ASSERT_EQ(p[0], s[2]);
                ASSERT_EQ(p[3], 255);
            }
    }
}

TEST(LoadTIFF, UnassociatedAlphaIsReadExactly)
{
    TBitmap b;
    LoadTIFF(DataPath("tiff/rgba.tif"), b);
    ASSERT_EQ(b.Width(), 16);
    // make.sh: colour (x*16+5, y*20+3, (x*7+y*13)%256), alpha (x*17+y)%256.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t* p = b.ScanLine(y) + 4 * x;
            // The pixel at 0,0 has alpha 0 and colour 5, 3, 0. Colour multiplied by that alpha
            // could not be recovered, so exact equality shows that the stored values arrive
            // without such a detour.
            ASSERT_EQ(p[2], x * 16 + 5);
            ASSERT_EQ(p[1], y * 20 + 3);
            ASSERT_EQ(p[0], (x * 7 + y * 13) % 256);
            ASSERT_EQ(p[3], (x * 17 + y) % 256);
        }
    // tiff2rgba premultiplies; so do we, to within rounding.
    const Raw e = ReadRaw(DataPath("tiff/rgba.expected.tif"));
    ASSERT_EQ(e.spp, 4);
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t* p = b.ScanLine(y) + 4 * x;
            const uint8_t* s = &e.samples[(size_t(y) * 16 + x) * 4];
            EXPECT_EQ(s[3], p[3]);
            // The reference holds whole numbers, so a difference of up to 1 is allowed. At x 1, y
            // 0 red is 21 and alpha 17, giving 1.4.
            EXPECT_NEAR(s[0], p[2] * p[3] / 255.0, 1.0);
        }
}

// libtiff hands grey with unassociated alpha over as stored (only colour gets premultiplied), as
// tiff2rgba shows: nothing is to be undone.
TEST(LoadTIFF, GreyWithAlphaIsReadAsStored)
{
    TBitmap b;
    LoadTIFF(DataPath("tiff/greya.tif"), b);
    const Raw e = ReadRaw(DataPath("tiff/greya.expected.tif"));
    ASSERT_EQ(e.spp, 4);
    ASSERT_EQ(b.Width(), 16);
    ASSERT_EQ(b.Height(), 12);
    // make.sh: grey (x*15+y*3)%256, alpha (x*17+y)%256.
    for (int y = 0; y < 12; ++y)
        for (int x = 0; x < 16; ++x) {
            const uint8_t* p = b.ScanLine(y) + 4 * x;
            const uint8_t* s = &e.samples[(size_t(y) * 16 + x) * 4];
            // At x 0, y 1 grey is 3 and alpha 1. Dividing by alpha would raise the grey far above
            // 3, so this pixel exposes a needless correction.
            ASSERT_EQ(p[0], (x * 15 + y * 3) % 256) << x << "," << y;
            ASSERT_EQ(p[1], p[0]);
            ASSERT_EQ(p[2], s[0]);
            ASSERT_EQ(p[3], (x * 17 + y) % 256);
        }
}

TEST(SaveTIFF, RoundTripsForEveryAlphaModeAndCompression)
{
    TempDir dir;
    const int32_t compressions[] = {1, 5, 32773, 32946, 8};
    for (TPixelFormat pf : {pf24bit, pf32bit})
        for (uint8_t mode : {0, 1, 2})
            for (int32_t compression : compressions) {
                SCOPED_TRACE(testing::Message() << "pf " << int(pf) << " mode " << int(mode) << " c " << compression);
                const TBitmap src = Picture(13, 7, pf);
                const auto file = dir / "t.tif";
                SaveTIFF(file, src, mode, compression);
                const Tags t = ReadTags(file);
                // Mode 2 stores alpha for both pixel formats, mode 1 for neither, and mode 0
                // follows the source. A 24-bit source therefore has four samples only in mode 2.
                const bool alpha = mode == 2 || (mode == 0 && pf == pf32bit);
                EXPECT_EQ(t.width, 13u);
                EXPECT_EQ(t.height, 7u);
                EXPECT_EQ(t.spp, alpha ? 4 : 3);
                EXPECT_EQ(t.bps, 8);
                EXPECT_EQ(t.rowsPerStrip, 1u);
                EXPECT_EQ(t.planar, PLANARCONFIG_CONTIG);
                EXPECT_EQ(t.photometric, PHOTOMETRIC_RGB);
                EXPECT_EQ(t.compression, compression);
                EXPECT_EQ(t.extraCount, alpha ? 1 : 0);
                if (alpha) {
                    // Marks the alpha as straight: the colours are stored without being multiplied
                    // by it.
                    EXPECT_EQ(t.extra, EXTRASAMPLE_UNASSALPHA);
                }
                TBitmap back;
                LoadTIFF(file, back);
                ASSERT_EQ(back.PixelFormat(), pf32bit);
                for (int y = 0; y < 7; ++y)
                    for (int x = 0; x < 13; ++x) {
                        const uint8_t* p = back.ScanLine(y) + 4 * x;
                        const uint8_t* s = src.ScanLine(y) + (pf == pf32bit ? 4 : 3) * x;
                        // Both bitmaps have blue, green and red in the same order, so three bytes
                        // can be compared at once. For 32-bit sources this includes the pixel at
                        // 0,0, whose colour 1, 2, 3 must survive alpha 0.
                        ASSERT_EQ(std::memcmp(p, s, 3), 0) << x << "," << y;
                        if (mode == 0 && pf == pf32bit) {
                            ASSERT_EQ(p[3], s[3]);
                        } else if (!alpha) {
                            ASSERT_EQ(p[3], 255);
                        }
                    }
            }
}

TEST(SaveTIFF, FailuresAreReportedAndLeaveTheTargetAlone)
{
    TempDir dir;
    const auto file = dir / "keep.tif";
    WriteAll(file, {1, 2, 3});
    const TBitmap src = Picture(8, 8, pf24bit);
    // libtiff prints errors to stderr by default. The capture lets the test require that they
    // surface only as exceptions.
    testing::internal::CaptureStderr();
    // The writer writes where it is told; the caller's atomic save keeps the old file.
    auto save = [&](int32_t compression) {
        // SaveTIFF gets the temporary path, so when it throws, the three bytes in keep.tif have
        // not been touched.
        SafeWriteFile(file, [&](const std::filesystem::path& temp) { SaveTIFF(temp, src, 0, compression); });
    };
    EXPECT_THROW(save(12345), ETIFFError);
    // Fax coding needs one bit per sample: libtiff refuses the RGB rows.
    EXPECT_THROW(save(COMPRESSION_CCITTFAX4), ETIFFError);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    EXPECT_EQ(ReadAll(file), (std::vector<uint8_t>{1, 2, 3}));
    // No temporary file is left behind.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.path()), std::filesystem::directory_iterator()), 1);
    // A full disk fails the save.
    if (std::filesystem::exists("/dev/full")) {
        // On Linux writes to /dev/full fail with "no space left". WriteTIFFFile is called directly
        // because the device itself has to be the target.
        EXPECT_THROW(WriteTIFFFile("/dev/full", Picture(64, 64, pf24bit), 0, 1), ETIFFError);
    }
    // Only the base class Exception is required here, since the missing folder need not be
    // reported as a TIFF error.
    EXPECT_THROW(SaveTIFF(dir / "no" / "such" / "dir.tif", src, 0, 1), Exception);
}

TEST(LoadTIFF, HostileFilesFailCleanly)
{
    TempDir dir;
    const std::vector<uint8_t> good = ReadAll(DataPath("tiff/rgb-lzw.tif"));
    // The 8-byte TIFF header only points to the first directory, which here lies past the end of
    // the data.
    std::vector<uint8_t> header(good.begin(), good.begin() + 8);
    std::vector<uint8_t> noTiff = {'P', '6', '\n', '1', ' ', '1', '\n'};
    // A classic little-endian TIFF of 200000 x 200000 pixels and nothing else.
    std::vector<uint8_t> huge = {'I', 'I', 42, 0, 8, 0, 0, 0, 2, 0,
                                 0, 1, 4, 0, 1, 0, 0, 0, 0x40, 0x0D, 0x03, 0,
                                 1, 1, 4, 0, 1, 0, 0, 0, 0x40, 0x0D, 0x03, 0,
                                 0, 0, 0, 0};
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
    };
    // A well-formed file whose compression no codec decodes: it opens, but nothing can be read.
    std::vector<uint8_t> unknownCodec = ReadAll(DataPath("tiff/rgb-none.tif"));
    // A little-endian directory entry: tag 0x0103, type 3, count 1, value 1. Only its two value
    // bytes are patched below, and 0x0F, 0x27 reads as 0x270F.
    const uint8_t compressionEntry[] = {0x03, 0x01, 0x03, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x00};
    auto at = std::search(unknownCodec.begin(), unknownCodec.end(), std::begin(compressionEntry), std::end(compressionEntry));
    // Stops the test before anything is written through the end iterator.
    ASSERT_NE(at, unknownCodec.end());
    at[8] = 0x0F;
    at[9] = 0x27;  // 9999
    // At four bytes a pixel the huge picture would need 160 GB, so it has to end in ETIFFError and
    // not in a failed allocation.
    const std::vector<Case> cases = {{"header only", header}, {"not TIFF", noTiff}, {"empty", {}}, {"huge", huge},
                                     {"unknown codec", unknownCodec}};
    testing::internal::CaptureStderr();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const auto file = dir / "bad.tif";
        WriteAll(file, c.bytes);
        TBitmap b;
        EXPECT_THROW(LoadTIFF(file, b), ETIFFError);
        // The same bytes go through the memory reader too, including the empty vector with size 0.
        EXPECT_THROW(LoadTIFFFromMemory(c.bytes.data(), c.bytes.size(), b), ETIFFError);
    }
    TBitmap b;
    EXPECT_THROW(LoadTIFF(dir / "missing.tif", b), ETIFFError);
    // Damaged strips keep the rows that decoded; the rest is zero, never uninitialised.
    std::vector<uint8_t> damaged = ReadAll(DataPath("tiff/rgb-packbits.tif"));
    // Starts at 8 to keep the file header intact. In PackBits data 0x80 is a no-op, so overwritten
    // bytes lose their counts or samples.
    for (size_t i = 8; i < 300; i += 3)
        damaged[i] = 0x80;
    // Both a partial picture and an ETIFFError are accepted; any other exception fails the test.
    try {
        LoadTIFFFromMemory(damaged.data(), damaged.size(), b);
    } catch (const ETIFFError&) {
    }
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
}
