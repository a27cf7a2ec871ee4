/*
 * Checks JPEG reading, writing and grey conversion against stored PNM pictures or values worked
 * out by hand. Bytes go through the loader into a TLinearBitmap, or through TJPEGImage into a
 * TBitmap. Written files are handed back to plain libjpeg, which reports the component count,
 * coding mode and quantisation really used. Pixels in memory lie blue, green, red while PNM pixels
 * lie red, green, blue, so comparisons swap the outer channels. Re-encoded pictures get a small
 * tolerance, as the coding is lossy.
 */
#include "JpegTiffTestUtil.h"

#include "imaging/JPEGLoader.h"
#include "platform/classlib/JPEG.h"
#include "platform/classlib/JPEGErrors.h"

#include <csetjmp>
#include <cstring>

#include <jpeglib.h>

using namespace fmt_test;

namespace {

TLinearBitmap LoadWithLoader(const std::vector<uint8_t>& bytes)
{
    TJPEGLoader loader;
    TMemoryStream stream(bytes);
    TLinearBitmap bitmap;
    loader.LoadFromStream(stream, "JPG", bitmap);
    return TLinearBitmap(bitmap);
}

std::vector<uint8_t> SaveWithLoader(TLinearBitmap& bitmap)
{
    TJPEGLoader loader;
    TMemoryStream stream;
    loader.SaveToStream(stream, "JPG", bitmap);
    return stream.Data();
}

// What libjpeg itself reads from a file's header.
struct HeaderFacts {
    int components = 0;
    bool progressive = false;
    int lumaDC = 0;  // the first entry of the first quantisation table
};

// Asks libjpeg directly and reads only the header, so a mistake shared by the project's reader and
// writer still shows. Bad input records a test failure and returns the defaults.
HeaderFacts ReadFacts(const std::vector<uint8_t>& bytes)
{
    // Zeroed because the error path may destroy the struct before it was created; libjpeg then
    // finds no memory manager to release.
    jpeg_decompress_struct c{};
    JpegErrorManager err;
    InitJpegErrors(err);
    c.err = &err.pub;
    HeaderFacts f;
    // A libjpeg error handler must not return to the library, so errors jump back here. The target
    // has to be set before the first call that can fail, creation included.
    if (setjmp(err.jump)) {
        jpeg_destroy_decompress(&c);
        ADD_FAILURE() << "not a JPEG";
        return f;
    }
    jpeg_create_decompress(&c);
    jpeg_mem_src(&c, bytes.data(), static_cast<unsigned long>(bytes.size()));
    jpeg_read_header(&c, TRUE);
    f.components = c.num_components;
    f.progressive = c.progressive_mode;
    f.lumaDC = c.quant_tbl_ptrs[0] ? c.quant_tbl_ptrs[0]->quantval[0] : 0;
    jpeg_destroy_decompress(&c);
    return f;
}

// Blue grows by 8 per column and green by 8 per row, so expected values follow from the position:
// column 20 has blue 160. Values wrap from column 32 on (32 * 8 = 256 becomes 0). Formats other
// than pf32bit are stepped at 3 bytes per pixel.
TBitmap MakeGradient(int w, int h, TPixelFormat pf = pf24bit)
{
    TBitmap b;
    b.SetPixelFormat(pf);
    b.SetSize(w, h);
    const int ps = pf == pf32bit ? 4 : 3;
    for (int y = 0; y < h; ++y) {
        uint8_t* p = b.ScanLine(y);
        for (int x = 0; x < w; ++x, p += ps) {
            p[0] = uint8_t(x * 8);
            p[1] = uint8_t(y * 8);
            p[2] = uint8_t(128);
            if (ps == 4)
                p[3] = 255;
        }
    }
    return b;
}

}  // namespace

TEST(JPEGLoader, ColourAndProgressiveFilesDecodeAsDjpegDoes)
{
    for (const char* name : {"colour", "progressive"}) {
        SCOPED_TRACE(name);
        TLinearBitmap b = LoadWithLoader(ReadAll(DataPath(std::string("jpeg/") + name + ".jpg")));
        const Pnm expected = ReadPnm(DataPath(std::string("jpeg/") + name + ".expected.ppm"));
        ASSERT_EQ(b.PixelFormat, pf24bitCode);
        // The loops below index the expected pixels by the decoded size, so a size mismatch has to
        // end the test first.
        ASSERT_EQ(b.Width, expected.width);
        ASSERT_EQ(b.Height, expected.height);
        for (int y = 0; y < b.Height; ++y)
            for (int x = 0; x < b.Width; ++x) {
                const uint8_t* p = b.ScanLine(y) + 3 * x;
                const uint8_t* e = expected.at(x, y);
                ASSERT_EQ(p[0], e[2]) << x << "," << y;
                ASSERT_EQ(p[1], e[1]);
                ASSERT_EQ(p[2], e[0]);
            }
    }
}

TEST(JPEGLoader, GreyFileLoadsAsEightBitGreyRamp)
{
    TLinearBitmap b = LoadWithLoader(ReadAll(DataPath("jpeg/grey.jpg")));
    const Pnm expected = ReadPnm(DataPath("jpeg/grey.expected.pgm"));
    ASSERT_EQ(b.PixelFormat, pf8bitCode);
    // 768 bytes are 256 entries of 3. With the full ramp in place an index equals its grey level,
    // so rows can be compared with the PGM bytes directly.
    EXPECT_EQ(std::memcmp(b.Palette, GrayPalette, 768), 0);
    ASSERT_EQ(b.Width, expected.width);
    for (int y = 0; y < b.Height; ++y)
        EXPECT_EQ(std::memcmp(b.ScanLine(y), expected.at(0, y), size_t(b.Width)), 0) << y;
}

TEST(JPEGLoader, AdobeCMYKIsConvertedToRGB)
{
    TLinearBitmap b = LoadWithLoader(ReadAll(DataPath("jpeg/cmyk.jpg")));
    const Pnm expected = ReadPnm(DataPath("jpeg/cmyk.expected.ppm"));
    ASSERT_EQ(b.PixelFormat, pf24bitCode);
    int worst = 0;
    for (int y = 0; y < b.Height; ++y)
        for (int x = 0; x < b.Width; ++x)
            for (int c = 0; c < 3; ++c)
                worst = std::max(worst, std::abs(int(b.ScanLine(y)[3 * x + c]) - int(expected.at(x, y)[2 - c])));
    EXPECT_LE(worst, 3);
}

TEST(JPEGLoader, YCCKIsConvertedToRGB)
{
    // An Adobe YCCK file of one flat colour, written by libjpeg from inverted CMYK.
    const int w = 16, h = 16;
    // With inverted CMYK, red is cyan * black / 255. Black is stored as 255, so 200 * 255 / 255 =
    // 200, and the stored C, M and Y are the expected R, G and B.
    const uint8_t r = 200, g = 100, bl = 30;
    std::vector<uint8_t> cmyk(size_t(w) * h * 4);
    for (size_t i = 0; i < cmyk.size(); i += 4) {
        cmyk[i] = r;  // inverted cyan: 255 - ink
        cmyk[i + 1] = g;
        cmyk[i + 2] = bl;
        cmyk[i + 3] = 255;  // no black ink
    }
    jpeg_compress_struct c{};
    jpeg_error_mgr err;
    c.err = jpeg_std_error(&err);
    jpeg_create_compress(&c);
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = w;
    c.image_height = h;
    c.input_components = 4;
    c.in_color_space = JCS_CMYK;
    // The defaults depend on the input colour space, so that is set first. They would keep CMYK in
    // the file, so YCCK is chosen afterwards, which also makes libjpeg write the Adobe marker
    // naming the transform.
    jpeg_set_defaults(&c);
    jpeg_set_colorspace(&c, JCS_YCCK);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    for (int y = 0; y < h; ++y) {
        JSAMPROW row = &cmyk[size_t(y) * w * 4];
        jpeg_write_scanlines(&c, &row, 1);
    }
    jpeg_finish_compress(&c);
    // The pointer and size are final only after jpeg_finish_compress. jpeg_destroy_compress does
    // not release this buffer, hence the copy and the separate free.
    std::vector<uint8_t> bytes(out, out + outSize);
    jpeg_destroy_compress(&c);
    free(out);

    TLinearBitmap b = LoadWithLoader(bytes);
    ASSERT_EQ(b.PixelFormat, pf24bitCode);
    const uint8_t* p = b.ScanLine(5) + 3 * 5;
    EXPECT_NEAR(p[2], r, 2);
    EXPECT_NEAR(p[1], g, 2);
    EXPECT_NEAR(p[0], bl, 2);
}

TEST(JPEGLoader, GreyRampImageSavesAsOneComponentJPEG)
{
    TLinearBitmap gray;
    gray.New(32, 8, pf8bitCode);
    std::memcpy(gray.Palette, GrayPalette, 768);
    for (int y = 0; y < 8; ++y)
        for (int x = 0; x < 32; ++x)
            gray.ScanLine(y)[x] = uint8_t(x * 8);
    const std::vector<uint8_t> bytes = SaveWithLoader(gray);
    EXPECT_EQ(ReadFacts(bytes).components, 1);
    TLinearBitmap back = LoadWithLoader(bytes);
    EXPECT_EQ(back.PixelFormat, pf8bitCode);
    EXPECT_NEAR(back.ScanLine(4)[20], 160, 3);

    // A colour palette is written in colour.
    gray.Palette[3 * 200 + 2] = 255;
    gray.ScanLine(0)[0] = 200;
    EXPECT_EQ(ReadFacts(SaveWithLoader(gray)).components, 3);
}

TEST(JPEGLoader, SixteenAndThirtyTwoBitImagesSaveAsTrueColour)
{
    TLinearBitmap b;
    b.New(8, 8, pf32bitCode);
    b.FillBytes(0x40);
    for (int y = 0; y < 8; ++y)
        b.ScanLine(y)[2] = 0xF0;  // one reddish pixel per row keeps it in colour
    EXPECT_EQ(ReadFacts(SaveWithLoader(b)).components, 3);
    TLinearBitmap g;
    g.New(8, 8, pf16bitGray);
    g.FillBytes(0x80);
    EXPECT_EQ(ReadFacts(SaveWithLoader(g)).components, 1);
}

TEST(JPEGImage, QualityAndProgressiveAreHonoured)
{
    const TBitmap bmp = MakeGradient(40, 24);
    const auto q50 = CompressJPEG(bmp, 50, false, false);
    const auto q95 = CompressJPEG(bmp, 95, true, false);
    // libjpeg's scaled standard luminance table: 16 at quality 50, 1 at 95.
    EXPECT_EQ(ReadFacts(q50).lumaDC, 16);
    // At quality 95 libjpeg scales by 200 - 2 * 95 = 10 percent, so the base entry 16 becomes (16
    // * 10 + 50) / 100 = 2. At 50 the scale is 100 percent and 16 stays.
    EXPECT_EQ(ReadFacts(q95).lumaDC, 2);
    EXPECT_FALSE(ReadFacts(q50).progressive);
    EXPECT_TRUE(ReadFacts(q95).progressive);

    TJPEGImage jpeg;
    jpeg.Assign(MakeGradient(40, 24, pf32bit));
    // Set before SaveToStream, whose output must show both settings: quality 75 scales by 50
    // percent, and (16 * 50 + 50) / 100 = 8.
    jpeg.CompressionQuality = 75;
    jpeg.ProgressiveEncoding = true;
    TMemoryStream s;
    jpeg.SaveToStream(s);
    EXPECT_EQ(ReadFacts(s.Data()).lumaDC, 8);
    EXPECT_TRUE(ReadFacts(s.Data()).progressive);
    TJPEGImage back;
    s.SetPosition(0);
    back.LoadFromStream(s);
    EXPECT_EQ(back.Width(), 40);
    EXPECT_TRUE(back.Progressive());
    EXPECT_FALSE(back.Grayscale());
    const TBitmap& decoded = back.Bitmap();
    EXPECT_EQ(decoded.PixelFormat(), pf24bit);
    EXPECT_NEAR(decoded.ScanLine(10)[3 * 20], 160, 6);
}

TEST(JPEGImage, DamagedFilesFailCleanlyOrDecodePartly)
{
    const std::vector<uint8_t> good = ReadAll(DataPath("jpeg/colour.jpg"));
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        bool loads;  // a truncated scan still gives a picture
    };
    // The scan starts near the end of this small file: cut inside it.
    std::vector<uint8_t> truncated(good.begin(), good.end() - 30);
    std::vector<uint8_t> headerOnly(good.begin(), good.begin() + 20);
    std::vector<uint8_t> notJpeg = {'G', 'I', 'F', '8', '9', 'a', 0, 0, 0, 0};
    // A baseline frame header claiming 65000 x 65000 pixels.
    std::vector<uint8_t> huge = good;
    // Looks for the baseline frame marker FF C0 after the two-byte start marker. A 2-byte length
    // and a 1-byte precision follow it, so the height sits at offsets 5 and 6 and the width at 7
    // and 8, high byte first: 0xFDE8 = 65000. The loop bound keeps these writes inside the buffer.
    for (size_t i = 2; i + 9 < huge.size(); ++i)
        if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
            huge[i + 5] = 0xFD;
            huge[i + 6] = 0xE8;
            huge[i + 7] = 0xFD;
            huge[i + 8] = 0xE8;
            break;
        }
    // 8000 x 8000 fits the picture cap, but a few hundred bytes cannot hold one bit for each of its
    // million blocks: refused before the picture is sized, with libjpeg's fill never reached.
    std::vector<uint8_t> large = huge;
    for (size_t i = 2; i + 9 < large.size(); ++i)
        if (large[i] == 0xFF && large[i + 1] == 0xC0) {
            // 0x1F40 = 8000 for both sides. That gives 1000 x 1000 blocks of 8 x 8 pixels, or
            // 125000 bytes at one bit per block.
            large[i + 5] = large[i + 7] = 0x1F;
            large[i + 6] = large[i + 8] = 0x40;
            break;
        }
    try {
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(large);
        TBitmap b;
        jpeg.DecodeTo(b);
        ADD_FAILURE() << "decoded";
    } catch (const EJPEG& e) {
        EXPECT_EQ(e.Message(), "JPEG error: not enough image data for 8000 x 8000");
    }
    std::vector<uint8_t> garbledScan = good;
    // Changes nine bytes, seven apart, near the end, and leaves the last two, the place of the end
    // marker, as they are.
    for (size_t i = good.size() - 60; i < good.size() - 2; i += 7)
        garbledScan[i] ^= 0x5A;
    const std::vector<Case> cases = {
        {"truncated", truncated, true},   {"header only", headerOnly, false}, {"not a JPEG", notJpeg, false},
        {"empty", {}, false},             {"huge", huge, false},             {"garbled scan", garbledScan, true},
        {"large", large, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        testing::internal::CaptureStderr();
        if (c.loads) {
            TLinearBitmap b = LoadWithLoader(c.bytes);
            EXPECT_EQ(b.Width, 16);
        } else {
            EXPECT_THROW(LoadWithLoader(c.bytes), EJPEG);
        }
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }
}

// A decoder that reuses the memory of an earlier picture writes every pixel: the picture is the
// same as one decoded into fresh memory, for a whole file and for a truncated one.
TEST(JPEGImage, DecodingIntoUsedMemoryGivesTheSamePicture)
{
    TBitmap source;
    source.SetPixelFormat(pf24bit);
    source.SetSize(1023, 400); // large enough for its memory to be kept and reused; rows padded
    for (int y = 0; y < 400; ++y)
        for (int x = 0; x < 1023 * 3; ++x)
            source.ScanLine(y)[x] = uint8_t((x * 7 + y * 3) ^ (x / 97));
    const std::vector<uint8_t> whole = CompressJPEG(source, 85, false, false);
    // With half of the bytes the decoder runs out of data partway; the rows after that point are
    // where old memory would show.
    const std::vector<uint8_t> truncated(whole.begin(), whole.begin() + whole.size() / 2);
    for (const auto* bytes : {&whole, &truncated}) {
        SCOPED_TRACE(bytes == &whole ? "whole" : "truncated");
        TJPEGImage jpeg;
        jpeg.LoadFromBytes(*bytes);
        TBitmap fresh;
        jpeg.DecodeTo(fresh);
        ASSERT_EQ(fresh.Width(), 1023);
        {
            TBitmap used = fresh; // the same size, then filled and given back
            for (int y = 0; y < 400; ++y)
                std::memset(used.ScanLine(y), 0x77, size_t(used.BytesPerLine()));
        }
        // Created after the block has ended, so the memory filled with 0x77 has been released and
        // can be handed out again. A byte the decoder skips would then differ from the fresh
        // picture.
        TBitmap again;
        jpeg.DecodeTo(again);
        TBitmap over = fresh; // decoded over a picture of the same size
        for (int y = 0; y < 400; ++y)
            std::memset(over.ScanLine(y), 0x77, size_t(over.BytesPerLine()));
        jpeg.DecodeTo(over);
        // Whole rows, the bytes that pad them included (BMP files hold them).
        for (int y = 0; y < 400; ++y) {
            ASSERT_EQ(std::memcmp(again.ScanLine(y), fresh.ScanLine(y), size_t(fresh.BytesPerLine())), 0) << y;
            ASSERT_EQ(std::memcmp(over.ScanLine(y), fresh.ScanLine(y), size_t(fresh.BytesPerLine())), 0) << y;
            // Pixels end at byte 1023 * 3 = 3069. The padding after them must be zero, not merely
            // equal in both pictures.
            for (int x = 1023 * 3; x < again.BytesPerLine(); ++x)
                ASSERT_EQ(again.ScanLine(y)[x], 0) << x << "," << y;
        }
    }
}

TEST(JPEGLoader, FiltersAndExtensions)
{
    TJPEGLoader loader;
    // Loading takes more extensions than saving: jpe can be read but not written. Case does not
    // matter, and the bare prefix JP is refused.
    EXPECT_TRUE(loader.CanLoad("JPE"));
    EXPECT_FALSE(loader.CanSave("JPE"));
    EXPECT_TRUE(loader.CanSave("jpeg"));
    EXPECT_FALSE(loader.CanLoad("JP"));
    EXPECT_EQ(loader.GetLoadFilter(), "Joint Picture Expert Group (*.jpg;*.jpeg;*.jpe)|*.jpg;*.jpeg;*.jpe");
    EXPECT_EQ(loader.GetSaveFilter(), "Joint Picture Expert Group (*.jpg)|*.jpg");
}

TEST(JPEGLoader, ToGrayScaleUsesTheWeightedAverage)
{
    TLinearBitmap b;
    b.New(2, 1, pf24bitCode);
    const uint8_t px[] = {30, 60, 90, 255, 255, 255};  // blue, green, red
    std::memcpy(b.Map, px, 6);
    ToGrayScale(b);
    ASSERT_EQ(b.PixelFormat, pf8bitCode);
    // Red counts 2, green 3 and blue 1 out of 6, and the added 3 rounds: (180 + 180 + 30 + 3) / 6
    // = 65. White gives (6 * 255 + 3) / 6 = 255, so full brightness is kept.
    EXPECT_EQ(b.ScanLine(0)[0], (2 * 90 + 3 * 60 + 30 + 3) / 6);
    EXPECT_EQ(b.ScanLine(0)[1], 255);

    TLinearBitmap p;
    p.New(1, 1, pf8bitCode);
    std::memset(p.Palette, 0, 768);
    // Entry 7 has the colour of the first pixel above, so the index itself must change from 7 to
    // 65 while the ramp replaces the palette.
    p.Palette[3 * 7] = 30;
    p.Palette[3 * 7 + 1] = 60;
    p.Palette[3 * 7 + 2] = 90;
    p.ScanLine(0)[0] = 7;
    ToGrayScale(p);
    EXPECT_EQ(p.ScanLine(0)[0], (2 * 90 + 3 * 60 + 30 + 3) / 6);
    EXPECT_EQ(std::memcmp(p.Palette, GrayPalette, 768), 0);
}
