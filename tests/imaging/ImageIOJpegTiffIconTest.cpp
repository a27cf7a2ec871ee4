// The load/save switch's JPEG, TIFF, icon, HIPS and SGI codes.
#include "JpegTiffTestUtil.h"

#include "imaging/ImageIO.h"
#include "imaging/Icon32.h"
#include "platform/classlib/JPEG.h"
#include "platform/graphics32/GR32.h"

#include <atomic>
#include <cstring>
#include <functional>
#include <thread>

#include <tiffio.h>

using namespace fmt_test;

namespace {

// Colour and alpha depend on the position, so swapped rows, columns or channels show up. Values
// wrap past 255: alpha does so from column 18 on, blue from column 26. The tests rely on known
// pixels, such as green 100 in row 10.
TBitmap Bitmap32(int w, int h)
{
    TBitmap b;
    b.SetPixelFormat(pf32bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            uint8_t* p = b.ScanLine(y) + 4 * x;
            p[0] = uint8_t(x * 10);
            p[1] = uint8_t(y * 10);
            p[2] = 90;
            p[3] = uint8_t(x * 15);
        }
    return b;
}

}  // namespace

TEST(ImageIOFormats, LoadsJPEGTIFFIconAndHIPS)
{
    TempDir dir;
    TImages images;
    ASSERT_TRUE(images.LoadImageFile(DataPath("jpeg/colour.jpg").string()));
    EXPECT_EQ(images.LoadFormat, 3);
    EXPECT_EQ(images.PixelFormatName, "24 bit True Colors");
    EXPECT_EQ(images.Picture.Width(), 16);

    // A greyscale JPEG decodes to an 8-bit grey picture, which the switch makes 24-bit.
    ASSERT_TRUE(images.LoadImageFile(DataPath("jpeg/grey.jpg").string()));
    // The name describes the format found in the file, while the bitmap has already been
    // converted, so the two differ on purpose.
    EXPECT_EQ(images.PixelFormatName, "8 bit Pal Colors");
    EXPECT_EQ(images.Picture.Bitmap().PixelFormat(), pf24bit);

    ASSERT_TRUE(images.LoadImageFile(DataPath("tiff/palette.tif").string()));
    EXPECT_EQ(images.LoadFormat, 4);
    EXPECT_EQ(images.PixelFormatName, "32 bit True Colors");
    // Byte 3 of pixel 5 in row 3 is its alpha. A palette TIFF becomes 32-bit and has to come out
    // opaque.
    EXPECT_EQ(images.Picture.Bitmap().ScanLine(3)[4 * 5 + 3], 255);

    // A 32-bit icon keeps its alpha; another icon goes through the loader registry.
    const TBitmap icon = Bitmap32(16, 16);
    ASSERT_TRUE(SaveIcon32File(dir / "a.ico", icon));
    ASSERT_TRUE(images.LoadImageFile((dir / "a.ico").string()));
    EXPECT_EQ(images.PixelFormatName, "32 bit True Colors");
    // One row of 16 pixels is 64 bytes; comparing it whole includes the alpha, which runs from 0
    // to 225.
    EXPECT_EQ(std::memcmp(images.Picture.Bitmap().ScanLine(7), icon.ScanLine(7), 64), 0);
    {
        TLinearBitmap small;
        small.New(4, 4, pf24bitCode);
        small.FillBytes(0x20);
        // The extension selects the icon format here, and a 24-bit picture gives an icon without
        // 32-bit pixels, which is what the second route needs.
        small.SaveToFile(dir / "b.ico");
    }
    ASSERT_TRUE(images.LoadImageFile((dir / "b.ico").string()));
    EXPECT_EQ(images.PixelFormatName, "24 bit True Colors");
    EXPECT_EQ(images.Picture.Bitmap().ScanLine(0)[0], 0x20);

    // One row of two columns, pixel format 0 and one colour; the last four zeros are an empty
    // history, an empty description, no parameters and the closing line. The two grey bytes follow
    // directly.
    const std::string hips = "o\ns\n1\nd\n1\n2\n1\n2\n0\n0\n0\n1\n0\n0\n0\n0\n";
    std::vector<uint8_t> bytes(hips.begin(), hips.end());
    bytes.push_back(50);
    bytes.push_back(60);
    WriteAll(dir / "c.hips", bytes);
    ASSERT_TRUE(images.LoadImageFile((dir / "c.hips").string()));
    EXPECT_EQ(images.LoadFormat, 7);
    // The grey picture is 24-bit by now, so the second pixel starts at byte 3 instead of byte 1.
    EXPECT_EQ(images.Picture.Bitmap().ScanLine(0)[3], 60);
}

TEST(ImageIOFormats, SavesJPEGAndTIFFWithTheirOptions)
{
    TempDir dir;
    TImages images;
    images.AskOptions = 0;
    images.Picture.Bitmap() = Bitmap32(40, 30);
    // The save reads SaveOptions at the time of the call, so both fields are set again before each
    // file.
    images.SaveOptions.JPEGQuality = 30;
    images.SaveOptions.JPEGProgressive = 1;
    ASSERT_EQ(images.SaveImageFile((dir / "low.jpg").string()), 1);
    images.SaveOptions.JPEGQuality = 95;
    images.SaveOptions.JPEGProgressive = 0;
    ASSERT_EQ(images.SaveImageFile((dir / "high.jpeg").string()), 1);
    TJPEGImage low, high;
    low.LoadFromFile(dir / "low.jpg");
    high.LoadFromFile(dir / "high.jpeg");
    EXPECT_TRUE(low.Progressive());
    EXPECT_FALSE(high.Progressive());
    // Same picture, so the quality setting has to account for the smaller file.
    EXPECT_LT(std::filesystem::file_size(dir / "low.jpg"), std::filesystem::file_size(dir / "high.jpeg"));

    // The preview encodes and decodes in memory and writes nothing.
    TBitmap preview = Bitmap32(40, 30);
    TSaveOptions options = TSaveOptions::Defaults();
    options.Preview = 1;
    // With Preview set, the bitmap passed in is replaced by its decoded JPEG form, which is why it
    // turns from 32-bit into 24-bit.
    TImages::WriteJPEG((dir / "preview.jpg").string(), preview, options);
    EXPECT_FALSE(std::filesystem::exists(dir / "preview.jpg"));
    EXPECT_EQ(preview.PixelFormat(), pf24bit);
    // Green in row 10 was 10 x 10 = 100. JPEG is lossy, so the check allows a difference of 8.
    EXPECT_NEAR(preview.ScanLine(10)[3 * 20 + 1], 100, 8);

    images.SaveOptions.TIFFNoAlpha = 1;
    images.SaveOptions.TIFFCompressionCode = 32773;
    ASSERT_EQ(images.SaveImageFile((dir / "a.tiff").string()), 1);
    // The file is opened with libtiff itself, so the tags are checked without relying on the
    // program's own reader.
    TIFF* t = TIFFOpen((dir / "a.tiff").string().c_str(), "r");
    ASSERT_TRUE(t);
    uint16_t spp = 0, compression = 0;
    TIFFGetField(t, TIFFTAG_SAMPLESPERPIXEL, &spp);
    TIFFGetField(t, TIFFTAG_COMPRESSION, &compression);
    TIFFClose(t);
    // Dropping alpha leaves three samples per pixel, and the compression code from the options
    // arrives in the file's tag unchanged.
    EXPECT_EQ(spp, 3);
    EXPECT_EQ(compression, 32773);
    images.SaveOptions.TIFFNoAlpha = 0;
    images.SaveOptions.TIFFCompressionCode = 5;
    ASSERT_EQ(images.SaveImageFile((dir / "b.tif").string()), 1);
    ASSERT_TRUE(images.LoadImageFile((dir / "b.tif").string()));
    const TBitmap expected = Bitmap32(40, 30);
    // The last row, 40 pixels of 4 bytes, must come back exactly, alpha included, so this
    // compression has to be lossless.
    EXPECT_EQ(std::memcmp(images.Picture.Bitmap().ScanLine(29), expected.ScanLine(29), 160), 0);
}

TEST(ImageIOFormats, SavesSGIAndIcons)
{
    TempDir dir;
    TImages images;
    images.Picture.Bitmap() = Bitmap32(16, 16);
    for (const char* name : {"a.sgi", "a.rgb", "a.rgba"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(images.SaveImageFile((dir / name).string()), 1);
        const std::vector<uint8_t> f = ReadAll(dir / name);
        const int channels = std::string(name) == "a.rgba" ? 4 : 3;
        // The data is stored uncompressed behind a 512-byte header: 1280 bytes for three channels
        // and 1536 for four. Byte 11 is the low byte of the big-endian channel count.
        EXPECT_EQ(f.size(), size_t(512 + 16 * 16 * channels));
        EXPECT_EQ(f[11], channels);
    }
    EXPECT_EQ(images.Picture.Bitmap().PixelFormat(), pf32bit);  // the copy was made 24-bit, not the picture

    ASSERT_EQ(images.SaveImageFile((dir / "i.ico").string()), 1);
    EXPECT_EQ(std::filesystem::file_size(dir / "i.ico"), 1150u);
    images.Picture.Bitmap() = Bitmap32(24, 24);
    // Through the switch, a size the icon writer does not support is an exception with a fixed
    // message, while SaveIcon32File reports it by returning false. No file may be left behind in
    // either case.
    try {
        images.SaveImageFile((dir / "j.ico").string());
        FAIL();
    } catch (const Exception& e) {
        EXPECT_EQ(e.Message(), kInvalidIconSizeMessage);
    }
    EXPECT_FALSE(std::filesystem::exists(dir / "j.ico"));
}

TEST(ImageIOFormats, ReadersRunOnSeveralThreadsAtOnce)
{
    // The thumbnail worker and the main thread load at the same time; each has its own TImages.
    const std::vector<std::string> files = {DataPath("jpeg/colour.jpg").string(), DataPath("jpeg/cmyk.jpg").string(),
                                            DataPath("tiff/rgb-lzw.tif").string(), DataPath("tiff/fax-g4.tif").string(),
                                            DataPath("jpeg/grey.jpg").string(), DataPath("tiff/rgb-jpeg.tif").string()};
    // The expected pixels are read on one thread before any worker starts, so a later difference
    // comes from loading in parallel.
    std::vector<std::vector<uint8_t>> reference;
    for (const std::string& f : files) {
        TImages images;
        images.LoadImageFile(f);
        const TBitmap& b = images.Picture.Bitmap();
        // Takes all rows as one block, padding included. This relies on the rows following each
        // other in memory from row 0 downwards.
        reference.emplace_back(b.ScanLine(0), b.ScanLine(0) + size_t(b.BytesPerLine()) * b.Height());
    }
    std::vector<std::thread> threads;
    // The workers only count; the check itself is made on the main thread after they have ended.
    std::atomic<int> mismatches{0};
    for (int t = 0; t < 6; ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 20; ++round) {
                // The threads start at different files and move on by one each round. In 20 rounds
                // each thread loads each of the six files at least three times, mostly beside a
                // different one elsewhere.
                const size_t i = size_t(t + round) % files.size();
                TImages images;
                images.LoadImageFile(files[i]);
                const TBitmap& b = images.Picture.Bitmap();
                if (std::memcmp(b.ScanLine(0), reference[i].data(), reference[i].size()) != 0)
                    ++mismatches;
            }
        });
    // The workers hold references to files, reference and mismatches, so they must end before
    // these go out of scope and before the count is read.
    for (auto& th : threads)
        th.join();
    EXPECT_EQ(mismatches.load(), 0);
}

TEST(ImageIOFormats, JPEGOfTheSameSizeReusesThePictureCorrectly)
{
    TImages images;
    ASSERT_TRUE(images.LoadImageFile(DataPath("jpeg/colour.jpg").string()));
    // The second load meets a picture of the same size that still holds the first photo, and
    // pixels left from it would fail the comparison below.
    ASSERT_TRUE(images.LoadImageFile(DataPath("jpeg/progressive.jpg").string()));
    const Pnm expected = ReadPnm(DataPath("jpeg/progressive.expected.ppm"));
    const TBitmap& b = images.Picture.Bitmap();
    ASSERT_EQ(b.Width(), expected.width);
    // Bitmap rows are blue first and the expected picture is red first, so byte 2 is compared with
    // component 0.
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            ASSERT_EQ(b.ScanLine(y)[3 * x + 2], expected.at(x, y)[0]) << x << "," << y;
}

namespace {

// Rewrites the declared size in the first baseline or progressive frame header (FF C0 or FF C2)
// and leaves the compressed data alone. It works on its own copy of the bytes.
std::vector<uint8_t> withSofSize(std::vector<uint8_t> jpeg, uint16_t w, uint16_t h)
{
    for (size_t i = 0; i + 8 < jpeg.size(); ++i)
        if (jpeg[i] == 0xFF && (jpeg[i + 1] == 0xC0 || jpeg[i + 1] == 0xC2)) {
            // Marker, length and precision take the first five bytes. Height then comes before
            // width, both big-endian: 30000 is written as 75 30.
            jpeg[i + 5] = uint8_t(h >> 8), jpeg[i + 6] = uint8_t(h);
            jpeg[i + 7] = uint8_t(w >> 8), jpeg[i + 8] = uint8_t(w);
            return jpeg;
        }
    ADD_FAILURE() << "no frame header";
    return jpeg;
}

// What a read gives, or the message it raised, and what a save as JPEG after it writes.
struct TReadResult {
    // When this is set, the fields below keep their defaults, because capture returns before
    // filling them.
    std::string error;
    uint8_t loadFormat = 0;
    std::string extension, pixelFormatName, comment, segments, warning;
    TBitmap bitmap;
    std::vector<uint8_t> saved;
};

// Format, size and row length are asserted before the rows are compared, since the comparison
// reads BytesPerLine bytes from both. A failed assertion leaves this function only, and the caller
// goes on.
void ExpectSameBitmap(const TBitmap& a, const TBitmap& b)
{
    ASSERT_EQ(a.PixelFormat(), b.PixelFormat());
    ASSERT_EQ(a.Width(), b.Width());
    ASSERT_EQ(a.Height(), b.Height());
    ASSERT_EQ(a.BytesPerLine(), b.BytesPerLine());
    EXPECT_EQ(a.Transparent(), b.Transparent());
    EXPECT_EQ(a.TransparentColor(), b.TransparentColor());
    for (int y = 0; y < a.Height(); ++y) // padding included
        ASSERT_EQ(std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.BytesPerLine())), 0) << "row " << y;
}

}  // namespace

// The start photo's read decodes a colour JPEG straight into the view's 32-bit pixels and makes
// the 24-bit picture from them only when asked. Both, and everything the read carries (comment,
// EXIF/ICC/IPTC segments, the damaged-file warning, the errors), are the ordinary read's, and a
// save writes the same bytes. Other JPEGs are left to the ordinary read, with nothing changed.
TEST(ImageIOFormats, AJPEGReadForTheViewGivesWhatTheOrdinaryReadGives)
{
    TempDir dir;
    // EXIF, ICC and IPTC from a camera, and a comment.
    std::vector<uint8_t> camera = ReadAll(DataPath("exif/camera.jpg"));
    // A comment segment: marker FF FE, then the length 10, which counts its own two bytes and the
    // eight letters. The length 12 is passed explicitly because the zero byte would otherwise end
    // the string.
    const std::string com("\xFF\xFE\x00\x0Aholidays", 12);
    // The segment goes in right after the two-byte start marker.
    camera.insert(camera.begin() + 2, com.begin(), com.end());
    WriteAll(dir / "camera.jpg", camera);
    TBitmap padded; // odd width: 24-bit rows are padded
    padded.SetPixelFormat(pf24bit);
    // 333 x 3 = 999 bytes per row, so one byte of padding follows.
    padded.SetSize(333, 120);
    for (int y = 0; y < 120; ++y)
        for (int x = 0; x < 333 * 3; ++x)
            padded.ScanLine(y)[x] = uint8_t((x * 7 + y * 3) ^ (x / 37));
    const std::vector<uint8_t> whole = CompressJPEG(padded, 85, false, false);
    WriteAll(dir / "whole.jpg", whole);
    WriteAll(dir / "truncated.jpg", std::vector<uint8_t>(whole.begin(), whole.begin() + long(whole.size() / 2)));
    const std::vector<uint8_t> progressive = CompressJPEG(padded, 85, true, false);
    WriteAll(dir / "truncated-progressive.jpg",
             std::vector<uint8_t>(progressive.begin(), progressive.begin() + long(progressive.size() / 3)));
    // Tall photos are decoded in parts at once: every sampling, restart markers, and files cut
    // inside the first or the last part.
    const std::vector<uint8_t> tall = ReadAll(DataPath("jpeg/tall-2x2.jpg"));
    // The cuts keep 30 and 90 percent of the bytes.
    for (const int percent : {30, 90})
        WriteAll(dir / ("tall-cut" + std::to_string(percent) + ".jpg"),
                 std::vector<uint8_t>(tall.begin(), tall.begin() + long(tall.size() * percent / 100)));
    // 682 bytes that declare 30000 x 30000 pixels.
    WriteAll(dir / "bomb.jpg", withSofSize(ReadAll(DataPath("jpeg/colour.jpg")), 30000, 30000));
    // The name says JPEG and the content does not, so the error has to come from the JPEG reader
    // on both routes.
    WriteAll(dir / "notjpeg.jpg", std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'J', 'P', 'E', 'G'});
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(4, 4);
    bmp.SaveToFile((dir / "a.bmp").string());

    struct Case {
        std::string file;
        bool shown; // decoded into the view's pixels, else left to the ordinary read
        // A damaged file still loads, but LoadWarning is then not empty.
        bool warned;
        // Both routes have to throw. The shown flag of such a row has no effect then, because the
        // exception comes before it is compared.
        bool fails;
    };
    const Case cases[] = {
        {(dir / "camera.jpg").string(), true, false, false},
        {(dir / "whole.jpg").string(), true, false, false},
        {DataPath("jpeg/progressive.jpg").string(), true, false, false},
        {DataPath("jpegcomment/twocomments.jpg").string(), true, false, false},
        {(dir / "truncated.jpg").string(), true, true, false},
        {(dir / "truncated-progressive.jpg").string(), true, true, false},
        {DataPath("jpeg/tall-2x2.jpg").string(), true, false, false},
        {DataPath("jpeg/tall-2x1.jpg").string(), true, false, false},
        {DataPath("jpeg/tall-1x2.jpg").string(), true, false, false},
        {DataPath("jpeg/tall-1x1.jpg").string(), true, false, false},
        {DataPath("jpeg/tall-restart.jpg").string(), true, false, false},
        {(dir / "tall-cut30.jpg").string(), true, true, false},
        {(dir / "tall-cut90.jpg").string(), true, true, false},
        {DataPath("jpeg/grey.jpg").string(), false, false, false},
        {DataPath("jpeg/cmyk.jpg").string(), false, false, false},
        {(dir / "a.bmp").string(), false, false, false},
        {(dir / "bomb.jpg").string(), true, false, true},
        {(dir / "notjpeg.jpg").string(), true, false, true},
    };
    // Runs one read on a fresh TImages and records everything the two routes are compared by. An
    // exception from the read is kept as its message and ends the capture; otherwise the picture
    // is first saved as JPEG, so the fields are recorded after the save for both routes.
    auto capture = [&](TReadResult& r, const std::string& saveAs, const std::function<void(TImages&)>& read) {
        TImages images;
        images.AskOptions = 0;
        try {
            read(images);
        } catch (const Exception& e) {
            r.error = e.Message();
            return;
        }
        ASSERT_EQ(images.SaveImageFile((dir / saveAs).string()), 1);
        r.saved = ReadAll(dir / saveAs);
        r.loadFormat = images.LoadFormat;
        r.extension = images.Extension;
        r.pixelFormatName = images.PixelFormatName;
        r.comment = images.Comment;
        r.segments = images.JPEGSegments;
        r.warning = images.LoadWarning;
        r.bitmap = images.Picture.Bitmap();
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.file);
        TReadResult ordinary, viewed;
        capture(ordinary, "ordinary.jpg", [&](TImages& images) { ASSERT_TRUE(images.LoadImageFile(c.file)); });
        // A small picture with one marked pixel. Finding it unchanged later proves that a declined
        // or failed read has not touched the view.
        TBitmap32 shown(2, 3);
        shown.SetPixel(1, 2, 0xFF102030);
        capture(viewed, "viewed.jpg", [&](TImages& images) {
            TImageRead read;
            read.Comment = "kept";
            const bool taken = TImages::ReadImageFileShown(c.file, read, shown);
            // A failed assertion returns from this lambda alone, and capture would carry on with
            // the save.
            ASSERT_EQ(taken, c.shown);
            if (!taken) {
                EXPECT_EQ(read.Comment, "kept");
                ASSERT_EQ(shown.Width(), 2);
                EXPECT_EQ(shown.Pixel(1, 2), 0xFF102030u);
                // A declined read hands the file to the ordinary one, which fills read from the
                // start.
                read = TImages::ReadImageFile(c.file);
            }
            // The pixels are in one place: in shown when the file was taken, else in read.Bitmap.
            EXPECT_EQ(read.Bitmap.Empty(), taken);
            // The comment, segments and warning move into images first. The picture is then still
            // without pixels when the file was taken, and MakePictureFromShown has to supply them
            // before capture saves it.
            ASSERT_TRUE(images.TakeImage(std::move(read)));
            if (taken)
                images.MakePictureFromShown(shown);
        });
        EXPECT_EQ(viewed.error, ordinary.error);
        EXPECT_EQ(!ordinary.error.empty(), c.fails) << ordinary.error;
        if (c.fails) {
            // The size of 2 set above is still there, so the error came before the view was
            // resized. The 30000 x 30000 file is the case where this matters most.
            EXPECT_EQ(shown.Width(), 2);
            continue;
        }
        if (c.file == (dir / "camera.jpg").string()) {
            EXPECT_EQ(ordinary.comment, "holidays");
            // The colour profile's marker text shows that the segments were really carried; two
            // empty strings would compare equal as well.
            EXPECT_NE(ordinary.segments.find("ICC_PROFILE"), std::string::npos);
        }
        EXPECT_EQ(viewed.loadFormat, ordinary.loadFormat);
        EXPECT_EQ(viewed.extension, ordinary.extension);
        EXPECT_EQ(viewed.pixelFormatName, ordinary.pixelFormatName);
        EXPECT_EQ(viewed.comment, ordinary.comment);
        EXPECT_EQ(viewed.segments, ordinary.segments);
        EXPECT_EQ(viewed.warning, ordinary.warning);
        EXPECT_EQ(!ordinary.warning.empty(), c.warned);
        // The comparison covers row padding, so the 24-bit picture made from the view must match
        // there too, as in the 333-wide files.
        ExpectSameBitmap(viewed.bitmap, ordinary.bitmap);
        EXPECT_TRUE(viewed.saved == ordinary.saved);
        if (c.shown) {
            // The ordinary picture converted to 32-bit is the reference for what the view received
            // directly from the decoder.
            TBitmap32 expected;
            expected.Assign(ordinary.bitmap);
            ASSERT_EQ(shown.Width(), expected.Width());
            ASSERT_EQ(shown.Height(), expected.Height());
            // The 32-bit rows have no padding, so width x height x 4 bytes cover the whole
            // picture.
            EXPECT_EQ(std::memcmp(shown.Bits(), expected.Bits(), size_t(shown.Width()) * shown.Height() * 4), 0);
        }
    }
}
