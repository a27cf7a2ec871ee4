#include "formats_ext/graphics/TIFFGraphic.h"
#include "platform/filestreams/ByteOrder.h"
#include "support/ExceptionText.h"
#include "support/Files.h"
#include "support/Pam.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <array>
#include <cstdlib>
#include <new>

using testsupport::messageOf;

namespace {

using Bytes = std::vector<uint8_t>;
const std::string kData = std::string(QN_TEST_DATA) + "/";
const std::string kInvalid = "Cannot load image. Invalid or unexpected TIF/TIFF image format.";

// libtiff's own decode of a file, red, green, blue, alpha, top row first.
PamImage libtiffDecode(const std::string& file)
{
    TIFFSetWarningHandler(nullptr);
    PamImage p;
    TIFF* t = TIFFOpen(file.c_str(), "r");
    if (!t)
        return p;
    uint32_t w = 0, h = 0;
    TIFFGetField(t, TIFFTAG_IMAGEWIDTH, &w);
    TIFFGetField(t, TIFFTAG_IMAGELENGTH, &h);
    std::vector<uint32_t> pixels(size_t(w) * h);
    if (TIFFReadRGBAImageOriented(t, w, h, pixels.data(), ORIENTATION_TOPLEFT, 0)) {
        p.width = int(w);
        p.height = int(h);
        for (uint32_t v : pixels)
            p.rgba.insert(p.rgba.end(), {uint8_t(TIFFGetR(v)), uint8_t(TIFFGetG(v)), uint8_t(TIFFGetB(v)),
                                         uint8_t(TIFFGetA(v))});
    }
    TIFFClose(t);
    return p;
}

// Equal within tolerance per sample (16-bit samples narrow to 8 bits by scaling here and by
// dropping the low byte in libtiff).
void expectSamePicture(TBitmap& got, const PamImage& ref, int tolerance)
{
    const PamImage ours = PamFromBitmap(got);
    ASSERT_EQ(ours.width, ref.width);
    ASSERT_EQ(ours.height, ref.height);
    ASSERT_EQ(ours.rgba.size(), ref.rgba.size());
    for (size_t i = 0; i < ours.rgba.size(); ++i)
        ASSERT_LE(std::abs(int(ours.rgba[i]) - int(ref.rgba[i])), tolerance)
            << "pixel " << i / 4 % size_t(ref.width) << "," << i / 4 / size_t(ref.width) << " sample " << i % 4;
}

void load(TTIFFGraphic& graphic, const Bytes& bytes)
{
    TReadOnlyMemoryStream stream(bytes.data(), int64_t(bytes.size()));
    graphic.LoadFromStream(stream);
}

// A little-endian TIFF: the header, the pixel data at offset 8, then one directory. Entry
// values are given as numbers and stored in place or after the directory.
struct Entry {
    uint16_t tag, type;
    std::vector<uint32_t> values;
    uint32_t count = 0;  // 0: the number of values
};
constexpr uint16_t kShort = 3, kLong = 4;

Bytes tiffFile(const std::vector<Entry>& entries, const Bytes& pixels)
{
    Bytes out = {'I', 'I', 42, 0, 0, 0, 0, 0};
    out.insert(out.end(), pixels.begin(), pixels.end());
    if (out.size() % 2)
        out.push_back(0);
    const size_t ifd = out.size();
    PutLE32(&out[4], uint32_t(ifd));
    out.resize(ifd + 2 + entries.size() * 12 + 4);
    PutLE16(&out[ifd], uint32_t(entries.size()));
    for (size_t i = 0; i < entries.size(); ++i) {
        const Entry& e = entries[i];
        const size_t size = e.type == kShort ? 2 : 4;
        Bytes data;
        for (uint32_t v : e.values) {
            uint8_t b[4];
            PutLE32(b, v);
            data.insert(data.end(), b, b + size);
        }
        uint8_t* p = &out[ifd + 2 + i * 12];
        PutLE16(p, e.tag);
        PutLE16(p + 2, e.type);
        PutLE32(p + 4, e.count ? e.count : uint32_t(e.values.size()));
        if (data.size() <= 4) {
            std::copy(data.begin(), data.end(), p + 8);
        } else {
            PutLE32(p + 8, uint32_t(out.size()));
            out.insert(out.end(), data.begin(), data.end());
        }
    }
    return out;
}

// An 8-bit grey picture of width x height stored at offset 8; extra entries add tags or replace
// the ones given here.
Bytes greyTiff(uint32_t width, uint32_t height, const Bytes& pixels, const std::vector<Entry>& extra,
               uint32_t compression = 1)
{
    std::vector<Entry> entries = {
        {256, kLong, {width}}, {257, kLong, {height}}, {258, kShort, {8}},
        {259, kShort, {compression}}, {262, kShort, {1}}, {273, kLong, {8}},
    };
    for (const Entry& e : extra) {
        std::erase_if(entries, [&](const Entry& old) { return old.tag == e.tag; });
        entries.push_back(e);
    }
    std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.tag < b.tag; });
    return tiffFile(entries, pixels);
}

Bytes rowsOf(const TBitmap& b)
{
    Bytes out;
    for (int y = 0; y < b.Height(); ++y)
        out.insert(out.end(), b.ScanLine(y), b.ScanLine(y) + b.Width());
    return out;
}

// Writes rows of a 1-bit min-is-white page with libtiff in a coding no tool writes.
void writeFax(const std::string& file, const PamImage& page, uint16_t compression, uint16_t fillOrder)
{
    TIFF* out = TIFFOpen(file.c_str(), "w");
    ASSERT_NE(out, nullptr);
    TIFFSetField(out, TIFFTAG_IMAGEWIDTH, uint32_t(page.width));
    TIFFSetField(out, TIFFTAG_IMAGELENGTH, uint32_t(page.height));
    TIFFSetField(out, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(out, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(out, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(out, TIFFTAG_FILLORDER, fillOrder);
    TIFFSetField(out, TIFFTAG_COMPRESSION, compression);
    TIFFSetField(out, TIFFTAG_ROWSPERSTRIP, 20);
    Bytes row(size_t(page.width + 7) / 8);
    for (int y = 0; y < page.height; ++y) {
        std::fill(row.begin(), row.end(), 0);
        for (int x = 0; x < page.width; ++x)
            if (page.rgba[(size_t(y) * page.width + x) * 4] == 0)
                row[size_t(x) / 8] |= uint8_t(0x80 >> (x % 8));
        ASSERT_EQ(TIFFWriteScanline(out, row.data(), uint32_t(y), 0), 1);
    }
    TIFFClose(out);
}

}  // namespace

// Fax files in every coding the reader knows decode as libtiff decodes them.
TEST(TIFFGraphic, FaxFilesMatchLibtiff)
{
    const struct {
        const char* file;
        TPixelFormat format;
        int tolerance;
    } cases[] = {
        {"fax/g3.fax", pf1bit, 0},                    // group 3 one-dimensional, strips of 16 rows
        {"fax/g3-fill-lsb.fax", pf1bit, 0},           // byte-aligned end-of-line codes, fill order 2
        {"fax/g3-black0.fax", pf1bit, 0},             // min-is-black
        {"fax/packbits.fax", pf1bit, 0},              // strips of 10 rows, the last one short
        {"fax/none.fax", pf1bit, 0},
        {"fax/zip-predictor.fax", pf24bit, 0},        // deflate, predictor 2 over 3-byte pixels
        {"fax/zip-predictor16-be.fax", pf8bit, 1},    // big-endian 16-bit grey with predictor 2
        {"fax/palette-be.fax", pf4bit, 1},            // big-endian colour map
        {"tiff/rgb16.tif", pf24bit, 1},               // 16-bit RGB
        {"tiff/rgb-packbits.tif", pf24bit, 0},
        {"tiff/rgb-deflate.tif", pf24bit, 0},
        {"tiff/grey.tif", pf8bit, 0},
        {"tiff/rgb-jpeg.tif", pf24bit, 0},
        {"fax/planar.fax", pf24bit, 0},               // separate planes, uncompressed
        {"fax/planar-packbits.fax", pf24bit, 0},      // separate planes in PackBits strips of 8 rows
        {"fax/planar-zip-predictor.fax", pf24bit, 0}, // separate planes, deflate with predictor 2
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TTIFFGraphic graphic;
        graphic.LoadFromFile(kData + c.file);
        EXPECT_EQ(graphic.PixelFormat(), c.format);
        expectSamePicture(graphic, libtiffDecode(kData + c.file), c.tolerance);
    }

    // Modified Huffman, also word-aligned and with reversed bits: no tool writes these.
    const PamImage page = libtiffDecode(kData + "fax/none.fax");
    testfiles::TempDir dir("tiffgraphic");
    const struct {
        const char* what;
        uint16_t compression, fillOrder;
    } written[] = {
        {"modified huffman", COMPRESSION_CCITTRLE, FILLORDER_MSB2LSB},
        {"modified huffman, fill order 2", COMPRESSION_CCITTRLE, FILLORDER_LSB2MSB},
        {"word-aligned modified huffman", COMPRESSION_CCITTRLEW, FILLORDER_MSB2LSB},
    };
    for (const auto& c : written) {
        SCOPED_TRACE(c.what);
        const std::string file = dir.path("page.fax");
        writeFax(file, page, c.compression, c.fillOrder);
        TTIFFGraphic graphic;
        graphic.LoadFromFile(file);
        expectSamePicture(graphic, page, 0);
    }
}

// Variants as ImageMagick writes them (fax/make.sh): 8-bit grey with an alpha sample shows its
// grey levels as libtiff decodes them; RGB of 4 bits a sample as ImageMagick decodes it (libtiff's
// RGBA interface refuses it).
TEST(TIFFGraphic, GreyAlphaAndFourBitRGBOfImageMagick)
{
    TTIFFGraphic grey;
    grey.LoadFromFile(kData + "fax/grey-alpha.fax");
    EXPECT_EQ(grey.PixelFormat(), pf8bit);
    PamImage ref = libtiffDecode(kData + "fax/grey-alpha.fax");
    ASSERT_GT(ref.width, 0);
    // The alpha sample is stepped over: the picture is opaque.
    for (size_t i = 3; i < ref.rgba.size(); i += 4)
        ref.rgba[i] = 255;
    expectSamePicture(grey, ref, 0);

    TTIFFGraphic rgb4;
    rgb4.LoadFromFile(kData + "fax/rgb4.fax");
    EXPECT_EQ(rgb4.PixelFormat(), pf24bit);
    PamImage magick;
    ASSERT_TRUE(ReadPam(kData + "fax/rgb4.pam", magick));
    expectSamePicture(rgb4, magick, 0);
}

// Layouts other writers use (fax/make.sh), each equal to libtiff's decode of the same file or,
// where libtiff's RGBA interface refuses it, to ImageMagick's: grey with a 4- and 2-bit alpha
// sample (the alpha is not shown), YCbCr subsampled 2 x 2 and 2 x 1 in plain and deflated strips,
// fill order 2 on plain and PackBits strips, JPEG strips of RGB samples, associated alpha.
TEST(TIFFGraphic, LayoutsOfOtherWritersMatchTheirDecoders)
{
    const struct {
        const char* file;
        const char* magick;  // ImageMagick's decode; libtiff's when null
        TPixelFormat format;
        int tolerance;
    } cases[] = {
        {"fax/grey-alpha4.fax", "fax/grey-alpha4.pam", pf4bit, 0},
        {"fax/grey-alpha2.fax", "fax/grey-alpha2.pam", pf4bit, 0},
        {"fax/ycbcr22.fax", nullptr, pf24bit, 2},
        {"fax/ycbcr21.fax", nullptr, pf24bit, 2},
        {"fax/ycbcr22-zip.fax", nullptr, pf24bit, 2},
        {"fax/ycbcr21-zip.fax", nullptr, pf24bit, 2},
        {"fax/none-lsb.fax", nullptr, pf1bit, 0},
        {"fax/packbits-lsb.fax", nullptr, pf1bit, 0},
        {"fax/jpeg-rgb.fax", nullptr, pf24bit, 0},
        {"fax/rgba-associated.fax", "fax/rgba-associated.pam", pf32bit, 1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TTIFFGraphic graphic;
        try {
            graphic.LoadFromFile(kData + c.file);
        } catch (const std::exception& e) {
            ADD_FAILURE() << e.what();
            continue;
        }
        EXPECT_EQ(graphic.PixelFormat(), c.format);
        PamImage ref;
        if (c.magick) {
            ASSERT_TRUE(ReadPam(kData + c.magick, ref));
            if (c.format != pf32bit)
                for (size_t i = 3; i < ref.rgba.size(); i += 4)
                    ref.rgba[i] = 255;
        } else {
            ref = libtiffDecode(kData + c.file);
            ASSERT_GT(ref.width, 0);
        }
        expectSamePicture(graphic, ref, c.tolerance);
    }
}

// Byte-built files of the variants the reader used to get wrong, each with the picture it shows
// (red, green, blue of each pixel, top row first).
TEST(TIFFGraphic, PlanesExtraSamplesThunderScanAndDefaults)
{
    auto rgb = [](std::initializer_list<uint32_t> pixels) {
        std::vector<std::array<int, 3>> out;
        for (uint32_t p : pixels)
            out.push_back({int(p >> 16), int(p >> 8 & 255), int(p & 255)});
        return out;
    };
    // RGB, 2 x 2: the red plane at 8, green at 12, blue at 16.
    const std::vector<Entry> planarRGB = {{256, kLong, {2}},         {257, kLong, {2}},
                                          {258, kShort, {8, 8, 8}},  {259, kShort, {1}},
                                          {262, kShort, {2}},        {273, kLong, {8, 12, 16}},
                                          {277, kShort, {3}},        {279, kLong, {4, 4, 4}},
                                          {284, kShort, {2}}};
    // The same in PackBits strips of one row: each strip is a literal of 2 bytes.
    const std::vector<Entry> planarPackBits = {
        {256, kLong, {2}},       {257, kLong, {2}},
        {258, kShort, {8, 8, 8}}, {259, kShort, {32773}},
        {262, kShort, {2}},      {273, kLong, {8, 11, 14, 17, 20, 23}},
        {277, kShort, {3}},      {278, kLong, {1}},
        {279, kLong, {3, 3, 3, 3, 3, 3}}, {284, kShort, {2}}};
    // RGB of 4 bits, 2 x 2, planar: each plane row is one byte of two samples.
    const std::vector<Entry> planar4 = {{256, kLong, {2}},        {257, kLong, {2}},
                                        {258, kShort, {4, 4, 4}}, {259, kShort, {1}},
                                        {262, kShort, {2}},       {273, kLong, {8, 10, 12}},
                                        {277, kShort, {3}},       {279, kLong, {2, 2, 2}},
                                        {284, kShort, {2}}};
    const struct {
        const char* what;
        Bytes file;
        TPixelFormat format;
        std::vector<std::array<int, 3>> pixels;
    } cases[] = {
        {"planar RGB", tiffFile(planarRGB, {10, 11, 12, 13, 20, 21, 22, 23, 30, 31, 32, 33}), pf24bit,
         rgb({0x0A141E, 0x0B151F, 0x0C1620, 0x0D1721})},
        {"planar RGB, PackBits",
         tiffFile(planarPackBits, {1, 10, 11, 1, 12, 13, 1, 20, 21, 1, 22, 23, 1, 30, 31, 1, 32, 33}), pf24bit,
         rgb({0x0A141E, 0x0B151F, 0x0C1620, 0x0D1721})},
        {"planar RGB of 4 bits", tiffFile(planar4, {0xF0, 0x18, 0x0F, 0x29, 0x88, 0x3A}), pf24bit,
         rgb({0xFF0088, 0x00FF88, 0x112233, 0x8899AA})},
        // Grey and an alpha sample, interleaved: the alpha is stepped over.
        {"grey with alpha", greyTiff(3, 1, {10, 255, 20, 0, 30, 128}, {{277, kShort, {2}}, {338, kShort, {2}}}),
         pf8bit, rgb({0x0A0A0A, 0x141414, 0x1E1E1E})},
        // The same as planes, 2 x 2: the grey plane, then the alpha plane.
        {"grey with alpha, planar",
         greyTiff(2, 2, {10, 20, 30, 40, 255, 0, 128, 64},
                  {{273, kLong, {8, 12}}, {277, kShort, {2}}, {279, kLong, {4, 4}}, {284, kShort, {2}},
                   {338, kShort, {2}}}),
         pf8bit, rgb({0x0A0A0A, 0x141414, 0x1E1E1E, 0x282828})},
        // ThunderScan, 3 x 2: row 1 is 5 (literal) and a run of 2; row 2 is deltas 0, +1, +1, which
        // start again from 0.
        {"ThunderScan of two rows", greyTiff(3, 2, {0xC5, 0x02, 0x45}, {{258, kShort, {4}}, {279, kLong, {3}}}, 32809),
         pf4bit, rgb({0x555555, 0x555555, 0x555555, 0x000000, 0x111111, 0x222222})},
        // RGB of 4 bits, interleaved: samples F 0 8 and 4 2 F.
        {"RGB of 4 bits",
         greyTiff(2, 1, {0xF0, 0x84, 0x2F}, {{258, kShort, {4, 4, 4}}, {262, kShort, {2}}, {277, kShort, {3}}}),
         pf24bit, rgb({0xFF0088, 0x4422FF})},
        // Without a compression tag the data is uncompressed (a 1-bit min-is-white row: white, black).
        {"no compression tag", tiffFile({{256, kLong, {2}}, {257, kLong, {1}}, {273, kLong, {8}}}, {0x40}), pf1bit,
         rgb({0xFFFFFF, 0x000000})},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTIFFGraphic graphic;
        ASSERT_NO_THROW(load(graphic, c.file));
        EXPECT_EQ(graphic.PixelFormat(), c.format);
        const PamImage seen = PamFromBitmap(graphic);
        std::vector<std::array<int, 3>> pixels;
        for (size_t i = 0; i < seen.rgba.size(); i += 4)
            pixels.push_back({seen.rgba[i], seen.rgba[i + 1], seen.rgba[i + 2]});
        EXPECT_EQ(pixels, c.pixels);
    }
}

TEST(TIFFGraphic, HeaderDirectoriesAndProperties)
{
    const Bytes two = testfiles::ReadAll(kData + "fax/two-pages.fax");
    TReadOnlyMemoryStream stream(two.data(), int64_t(two.size()));
    TTIFFGraphic graphic;
    EXPECT_TRUE(graphic.CanLoadStream(stream));
    EXPECT_EQ(stream.Position(), 0);
    ASSERT_TRUE(graphic.ReadImageHeader(stream, 1));
    EXPECT_EQ(graphic.ImageProperties.Width, 9);
    EXPECT_EQ(graphic.ImageProperties.Height, 4);
    stream.SetPosition(0);
    EXPECT_FALSE(graphic.ReadImageHeader(stream, 2));
    // Loading takes the first page.
    stream.SetPosition(0);
    graphic.LoadFromStream(stream);
    EXPECT_EQ(graphic.Width(), 203);
    const TImageProperties& p = graphic.ImageProperties;
    EXPECT_EQ(p.Compression, ctFax3);
    EXPECT_EQ(p.ColorScheme, csG);
    EXPECT_TRUE(p.Options & ifMinIsWhite);
    EXPECT_EQ(p.BitsPerPixel, 1);
    // Photometric 0: entry 0 is white, so black runs show black.
    ASSERT_EQ(graphic.PixelFormat(), pf1bit);
    EXPECT_EQ(graphic.Palette()[0].rgbRed, 255);
    EXPECT_EQ(graphic.Palette()[1].rgbRed, 0);

    const Bytes lsb = testfiles::ReadAll(kData + "fax/g3-fill-lsb.fax");
    TReadOnlyMemoryStream lsbStream(lsb.data(), int64_t(lsb.size()));
    ASSERT_TRUE(graphic.ReadImageHeader(lsbStream, 0));
    EXPECT_TRUE(graphic.ImageProperties.Options & ifReversed);
    EXPECT_FALSE(graphic.ImageProperties.Options & ifBigEndian);

    // Resolution in centimetres comes in inches; missing rows per strip mean one strip.
    const Bytes cm = greyTiff(2, 1, {1, 2}, {{282, 5, {300, 1}}, {283, 5, {150, 2}}, {296, kShort, {3}}});
    TReadOnlyMemoryStream cmStream(cm.data(), int64_t(cm.size()));
    ASSERT_TRUE(graphic.ReadImageHeader(cmStream, 0));
    EXPECT_FLOAT_EQ(graphic.ImageProperties.XResolution, 762.0f);
    EXPECT_FLOAT_EQ(graphic.ImageProperties.YResolution, 190.5f);
    EXPECT_EQ(graphic.ImageProperties.RowsPerStrip, std::vector<uint32_t>{1});

    const Bytes notTiff = {'I', 'I', 43, 0, 8, 0, 0, 0, 0};
    TReadOnlyMemoryStream notStream(notTiff.data(), int64_t(notTiff.size()));
    EXPECT_FALSE(graphic.CanLoadStream(notStream));
}

// Two strips of one 3-pixel row, uncompressed; the second starts at the file's last byte.
Bytes shortLastStrip()
{
    // The two offsets are stored after the directory, so the second is the file's last 4 bytes.
    Bytes file = greyTiff(3, 2, {10, 20, 30}, {{278, kLong, {1}}, {273, kLong, {8, 0}}});
    PutLE32(&file[file.size() - 4], uint32_t(file.size()));
    file.push_back(50);
    return file;
}

TEST(TIFFGraphic, PredictorAndStripLayouts)
{
    const Bytes pixels = {10, 20, 30, 40, 50, 60};
    const struct {
        const char* what;
        Bytes file;
        Bytes rows;  // the picture's pixels, top row first
    } cases[] = {
        // Uncompressed data is taken as stored whatever the predictor tag says.
        {"uncompressed with predictor", greyTiff(3, 2, pixels, {{317, kShort, {2}}}), pixels},
        // Rows per strip beyond the rows left: the strip holds only the rows that remain.
        {"rows per strip beyond the image", greyTiff(3, 2, pixels, {{278, kLong, {1000}}, {279, kLong, {6}}}),
         pixels},
        // The last strip holds only the rows that remain.
        {"short last strip", greyTiff(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {{273, kLong, {8, 14}}, {278, kLong, {2}}}),
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
        // Packed data that ends early: what it decodes is kept, the rest stays 0.
        {"packed strip cut short", greyTiff(4, 2, {3, 1, 2, 3, 4}, {{279, kLong, {5}}}, 32773),
         {1, 2, 3, 4, 0, 0, 0, 0}},
        // PackBits strips with fewer byte counts than offsets: strips without a count stay 0.
        {"byte counts shorter than offsets",
         greyTiff(3, 2, {2, 1, 2, 3, 2, 4, 5, 6}, {{273, kLong, {8, 12}}, {278, kLong, {1}}, {279, kLong, {4}}},
                  32773),
         {1, 2, 3, 0, 0, 0}},
        // Rows per strip given per strip; the last value serves further strips.
        {"rows per strip array",
         greyTiff(3, 3, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {{273, kLong, {8, 14}}, {278, kLong, {2, 1}}}),
         {1, 2, 3, 4, 5, 6, 7, 8, 9}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTIFFGraphic graphic;
        load(graphic, c.file);
        ASSERT_EQ(graphic.PixelFormat(), pf8bit);
        EXPECT_EQ(rowsOf(graphic), c.rows);
    }
}

TEST(TIFFGraphic, ColourMapsAndDepths)
{
    // A colour map of 3000 values uses its first 768: three planes of 256 entries.
    std::vector<uint32_t> map(3000, 0);
    for (uint32_t i = 0; i < 256; ++i) {
        map[i] = i * 257;                // red
        map[256 + i] = (255 - i) * 257;  // green
        map[512 + i] = 0xFFFF;           // blue
    }
    TTIFFGraphic graphic;
    load(graphic, greyTiff(2, 1, {0, 200}, {{262, kShort, {3}}, {320, kShort, map}}));
    ASSERT_EQ(graphic.PixelFormat(), pf8bit);
    ASSERT_EQ(graphic.Palette().size(), 256u);
    EXPECT_EQ(graphic.Palette()[200].rgbRed, 200);
    EXPECT_EQ(graphic.Palette()[200].rgbGreen, 55);
    EXPECT_EQ(graphic.Palette()[200].rgbBlue, 255);
    EXPECT_EQ(graphic.ScanLine(0)[1], 200);

    // No bitmap holds 2-bit pixels: 2-bit grey becomes 4-bit with the same four levels, other
    // depths below 8 become 8-bit.
    const struct {
        uint32_t bits;
        Bytes pixels;
        TPixelFormat format;
        std::vector<uint8_t> grey;  // the grey level of each pixel
    } depths[] = {
        {2, {0x1B}, pf4bit, {0, 85, 170, 255}},
        {3, {0x05, 0x70}, pf8bit, {0, 36, 72, 255}},
    };
    for (const auto& d : depths) {
        SCOPED_TRACE(d.bits);
        load(graphic, greyTiff(4, 1, d.pixels, {{258, kShort, {d.bits}}}));
        EXPECT_EQ(graphic.PixelFormat(), d.format);
        const PamImage seen = PamFromBitmap(graphic);
        for (size_t x = 0; x < d.grey.size(); ++x)
            EXPECT_NEAR(seen.rgba[4 * x], d.grey[x], 1) << x;
    }
}

TEST(TIFFGraphic, HostileFilesFailCleanly)
{
    const Bytes g3 = testfiles::ReadAll(kData + "fax/g3.fax");
    const std::string unsupported = "Cannot load image. The compression scheme is not supported for TIF/TIFF files.";
    const struct {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"empty", {}, kInvalid},
        {"no byte order mark", {'X', 'X', 42, 0, 8, 0, 0, 0}, kInvalid},
        {"version 43", {'I', 'I', 43, 0, 8, 0, 0, 0, 0, 0}, kInvalid},
        {"directory beyond the end", {'I', 'I', 42, 0, 0xFF, 0xFF, 0, 0, 0, 0}, kInvalid},
        {"cut inside the directory", Bytes(g3.begin(), g3.begin() + GetLE32(&g3[4]) + 4), kInvalid},
        {"width 0", greyTiff(0, 1, {1}, {}), kInvalid},
        {"negative height", greyTiff(1, 0x80000000u, {1}, {}), kInvalid},
        {"no height", tiffFile({{256, kLong, {1}}, {259, kShort, {1}}}, {1}), kInvalid},
        {"no strips", tiffFile({{256, kLong, {1}}, {257, kLong, {1}}, {259, kShort, {1}}}, {1}), kInvalid},
        {"tiled", greyTiff(1, 1, {1}, {{322, kLong, {16}}, {323, kLong, {16}}}),
         "Cannot load image. Tiled images are not supported for TIF/TIFF files."},
        {"LZW", greyTiff(1, 1, {1}, {}, 5), unsupported},
        {"group 4", greyTiff(1, 1, {1}, {}, 4), unsupported},
        {"two-dimensional group 3", greyTiff(1, 1, {1}, {{258, kShort, {1}}, {292, kLong, {1}}}, 3), unsupported},
        {"group 3 uncompressed mode", greyTiff(1, 1, {1}, {{258, kShort, {1}}, {292, kLong, {2}}}, 3), unsupported},
        {"CMYK of 4 bits", greyTiff(1, 1, {0x12, 0x34}, {{258, kShort, {4}}, {262, kShort, {5}}, {277, kShort, {4}}}),
         "Invalid color format in TIF/TIFF file."},
        {"YCbCr of 2 bits", greyTiff(1, 1, {0x12}, {{258, kShort, {2}}, {262, kShort, {6}}, {277, kShort, {3}}}),
         "Invalid color format in TIF/TIFF file."},
        {"planes of JPEG data",
         greyTiff(1, 1, {1, 2, 3}, {{262, kShort, {2}}, {273, kLong, {8, 9, 10}}, {277, kShort, {3}},
                                    {279, kLong, {1, 1, 1}}, {284, kShort, {2}}}, 7),
         unsupported},
        {"planes without a strip each", greyTiff(1, 1, {1, 2}, {{262, kShort, {2}}, {273, kLong, {8, 9}},
                                                                {277, kShort, {3}}, {284, kShort, {2}}}),
         kInvalid},
        {"0 bits per sample", greyTiff(1, 1, {1}, {{258, kShort, {0}}}),
         "Color depth is invalid. Bits per sample must be 1, 2, 4, 8 or 16."},
        {"RGB with 2 samples", greyTiff(1, 1, {1, 2}, {{262, kShort, {2}}, {277, kShort, {2}}}),
         "Sample count per pixel does not correspond to the given color scheme."},
        {"over a gigabyte", greyTiff(100000, 100000, {1}, {}), kInvalid},
        {"1-bit page over a gigabyte", greyTiff(0x7FFFFFFF, 8, {1}, {{258, kShort, {1}}}), kInvalid},
        // The file must hold the data of its picture, at the coding's greatest ratio.
        {"uncompressed data cut short", shortLastStrip(), "Stream read error in TIF/TIFF file."},
        {"small file, huge fax page", greyTiff(60000, 60000, {0, 0}, {{258, kShort, {1}}, {279, kLong, {2}}}, 2),
         "Stream read error in TIF/TIFF file."},
        {"strip beyond the end", greyTiff(2, 2, {1, 2, 3, 4}, {{273, kLong, {0xFFFFFFF0u}}}),
         "Stream read error in TIF/TIFF file."},
        // Strips that all claim the whole file still hold no more than the file.
        {"shared strips, tall picture",
         greyTiff(8, 4000000, Bytes(64, 0), {{273, kLong, std::vector<uint32_t>(1000, 8)},
                                            {279, kLong, std::vector<uint32_t>(1000, 100000)},
                                            {278, kLong, {400}}},
                  32946),
         "Stream read error in TIF/TIFF file."},
        // 600 MB of picture and 600 MB of strip are more than a load may hold.
        {"picture and strip over a gigabyte", greyTiff(30000, 20000, {1}, {}), kInvalid},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TTIFFGraphic graphic;
        EXPECT_EQ(messageOf([&] { load(graphic, c.bytes); }), c.message);
        EXPECT_TRUE(graphic.Empty());
    }

    // Counts that claim more values than the stream holds read what is there and allocate no
    // more; strips that lie about their sizes end inside the picture.
    const struct {
        const char* what;
        Bytes bytes;
    } survivable[] = {
        {"strip offsets count of 2^30", greyTiff(2, 2, {1, 2, 3, 4}, {{273, kLong, {8, 10}, 0x40000000u}})},
        {"colour map count of 2^31",
         greyTiff(2, 1, {1, 2}, {{262, kShort, {3}}, {320, kShort, {1, 2, 3}, 0x80000000u}})},
        // Two values fill the entry's field, which a count of 3 makes an offset past the end.
        {"colour map beyond the end",
         greyTiff(2, 1, {1, 2}, {{262, kShort, {3}}, {320, kShort, {0xFFFF, 0xFFFF}, 3}})},
        {"bits per sample count of 2^31", greyTiff(1, 1, {1}, {{258, kShort, {8, 8, 8}, 0x80000000u}})},
        {"packed strip with a huge byte count",
         greyTiff(64, 64, {0x81, 7}, {{279, kLong, {0xFFFFFFFFu}}, {278, kLong, {0}}}, 32773)},
        {"a thousand strips sharing all data",
         greyTiff(8, 1000, Bytes(64, 0), {{273, kLong, std::vector<uint32_t>(1000, 8)},
                                         {279, kLong, std::vector<uint32_t>(1000, 64)},
                                         {278, kLong, {1}}},
                  32946)},
    };
    for (const auto& c : survivable) {
        SCOPED_TRACE(c.what);
        TTIFFGraphic graphic;
        try {
            load(graphic, c.bytes);
        } catch (const Exception&) {
        } catch (const std::bad_alloc&) {
            ADD_FAILURE() << "allocation from a lying count";
        }
    }

    // A failed load leaves the picture it had.
    TTIFFGraphic graphic;
    load(graphic, g3);
    EXPECT_NE(messageOf([&] { load(graphic, greyTiff(1, 1, {1}, {}, 5)); }), "(no exception)");
    EXPECT_EQ(graphic.Width(), 203);
    EXPECT_EQ(graphic.ImageProperties.Compression, ctFax3);
}

TEST(TIFFGraphic, EPSPreview)
{
    // The preview starts at byte 1000; its offsets count from there.
    const Bytes eps = testfiles::ReadAll(kData + "fax/preview.eps");
    TReadOnlyMemoryStream stream(eps.data(), int64_t(eps.size()));
    TEPSGraphic graphic;
    EXPECT_TRUE(graphic.CanLoadStream(stream));
    EXPECT_EQ(stream.Position(), 0);
    graphic.LoadFromStream(stream);
    EXPECT_EQ(graphic.PixelFormat(), pf24bit);
    testfiles::TempDir dir("tiffgraphic");
    testfiles::WriteAll(dir.path("preview.tif"), Bytes(eps.begin() + 1000, eps.end()));
    expectSamePicture(graphic, libtiffDecode(dir.path("preview.tif")), 0);

    // After other bytes in the stream, the header's offsets count from the header.
    Bytes shifted(7, 'x');
    shifted.insert(shifted.end(), eps.begin(), eps.end());
    TReadOnlyMemoryStream shiftedStream(shifted.data(), int64_t(shifted.size()));
    shiftedStream.SetPosition(7);
    TEPSGraphic again;
    again.LoadFromStream(shiftedStream);
    EXPECT_EQ(PamFromBitmap(again).rgba, PamFromBitmap(graphic).rgba);

    const std::string invalid = "Cannot load image. Invalid or unexpected EPS image format.";
    Bytes noPreview = eps;
    PutLE32(&noPreview[20], 0);
    PutLE32(&noPreview[24], 0);
    Bytes wrongMagic = eps;
    wrongMagic[0] = '%';
    Bytes badPreview = eps;
    PutLE32(&badPreview[20], 1001);
    const struct {
        const char* what;
        Bytes bytes;
        std::string message;
    } cases[] = {
        {"wrong magic", wrongMagic, invalid},
        {"no preview", noPreview, invalid},
        {"preview offset off by one", badPreview, kInvalid},
        {"header cut short", Bytes(eps.begin(), eps.begin() + 20), "Stream read error"},
    };
    TReadOnlyMemoryStream noPreviewStream(noPreview.data(), int64_t(noPreview.size()));
    EXPECT_FALSE(graphic.CanLoadStream(noPreviewStream));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        TReadOnlyMemoryStream s(c.bytes.data(), int64_t(c.bytes.size()));
        TEPSGraphic g;
        EXPECT_EQ(messageOf([&] { g.LoadFromStream(s); }), c.message);
    }
}
