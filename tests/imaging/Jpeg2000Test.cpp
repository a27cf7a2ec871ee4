// The JPEG 2000 plug-in as the program uses it: through TImages and the loader registry.
#include "imaging/ImageDLLLoader.h"
#include "imaging/ImageIO.h"

#include <gtest/gtest.h>

#include <fstream>
#include <atomic>
#include <random>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The process id keeps test programs running at the same time apart. Within one process each call
// gives the same folder, so tests must use different file names or accept overwriting.
fs::path tempDir()
{
    auto d = fs::temp_directory_path() / ("qn-jp2-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

std::string fixture(const std::string& name) { return std::string(QN_TEST_DATA) + "/jp2/" + name; }

// P5/P6 with one blank or newline after each header field, as make.sh writes them.
std::vector<uint8_t> readNetpbm(const std::string& file, int& width, int& height, int& maxValue)
{
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    in >> magic >> width >> height >> maxValue;
    // Takes the single separator after the maximum value. Left in place, it would become the first
    // pixel byte and shift all samples by one.
    in.get();
    return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

// The seed is fixed, so the noise is the same in each run. Noise hardly compresses, which makes
// the rate limit decide the file size; the other pattern is smooth.
TBitmap pattern(int width, int height, bool noise)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(width, height);
    std::mt19937 random(7);
    for (int y = 0; y < height; ++y) {
        uint8_t* row = b.ScanLine(y);
        for (int x = 0; x < width * 3; ++x)
            row[x] = noise ? uint8_t(random()) : uint8_t(x * 7 + y * 13);
    }
    return b;
}

// Compares three bytes per pixel and leaves row padding out, so it fits 24-bit bitmaps, the format
// pattern() makes.
bool samePixels(const TBitmap& a, const TBitmap& b)
{
    if (a.Width() != b.Width() || a.Height() != b.Height() || a.PixelFormat() != b.PixelFormat())
        return false;
    for (int y = 0; y < a.Height(); ++y)
        if (std::memcmp(a.ScanLine(y), b.ScanLine(y), size_t(a.Width()) * 3) != 0)
            return false;
    return true;
}

// A failed ASSERT leaves only this helper, not the calling test, which goes on with its next
// statement.
void saveJ2K(const fs::path& file, TBitmap bitmap, const std::string& rate)
{
    TImages images;
    images.AskOptions = 0;
    images.SaveOptions.J2KRate = rate;
    images.Picture.Bitmap() = std::move(bitmap);
    ASSERT_EQ(images.SaveImageFile(file.string()), 1);
}

} // namespace

TEST(Jpeg2000, PluginInstalledBesideTheProgram)
{
    InitializeImagingUnits();
    EXPECT_TRUE(FormatPlugins().CanLoad("JP2"));
    EXPECT_TRUE(FormatPlugins().CanLoad("J2K"));
    EXPECT_TRUE(FormatPlugins().CanLoad("JPC"));
    EXPECT_TRUE(FormatPlugins().CanSave("JP2"));
    ASSERT_NE(TPicture::FindFormat("jp2"), nullptr);
    EXPECT_EQ(TPicture::FindFormat("jp2")->className, "TLinearGraphic");
}

TEST(Jpeg2000, ReadsFilesOfAnotherWriter)
{
    int w, h, maxValue;
    auto rgb = readNetpbm(fixture("rgb.ppm"), w, h, maxValue);
    TImages images;
    ASSERT_TRUE(images.LoadImageFile(fixture("rgb.jp2")));
    TBitmap& b = images.Picture.Bitmap();
    ASSERT_EQ(b.Width(), w);
    ASSERT_EQ(b.Height(), h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            const uint8_t* p = b.ScanLine(y) + x * 3;
            const uint8_t* q = rgb.data() + (size_t(y) * w + x) * 3;
            // Compared as whole triples, so a failure prints all three channels of the pixel at
            // once.
            ASSERT_EQ((std::vector<int>{p[2], p[1], p[0]}), (std::vector<int>{q[0], q[1], q[2]})) << x << "," << y;
        }

    // 16-bit grey code stream: 16-bit little-endian samples.
    auto grey = readNetpbm(fixture("grey16.pgm"), w, h, maxValue);
    TLinearBitmap g;
    g.LoadFromFile(fixture("grey16.j2k"));
    ASSERT_EQ(g.PixelFormat, pf16bitGray);
    ASSERT_EQ(g.Size, w * h * 2);
    // PGM stores 16-bit samples high byte first, the bitmap low byte first. Sample 0x1234 is 34 12
    // in Map and 12 34 in the file, and both sides of the comparison rebuild 0x1234.
    for (int i = 0; i < w * h; ++i)
        ASSERT_EQ(g.Map[i * 2] | g.Map[i * 2 + 1] << 8, grey[i * 2] << 8 | grey[i * 2 + 1]) << i;
}

TEST(Jpeg2000, BadFilesFailCleanly)
{
    const fs::path junk = tempDir() / "junk.jp2";
    // The unnamed stream closes at the end of the statement, so the text is on disk before the
    // file is loaded.
    std::ofstream(junk) << "this is no JPEG 2000 file at all";
    for (const std::string& file : {fixture("truncated.jp2"), junk.string()}) {
        TImages images;
        try {
            images.LoadImageFile(file);
            ADD_FAILURE() << file << " loaded";
        } catch (const Exception& e) {
            EXPECT_EQ(e.Message(), "Error in bitmap data") << file;
        }
    }
}

TEST(Jpeg2000, LosslessRoundTripThroughTImages)
{
    // An odd width gives rows of 33 * 3 = 99 bytes, no multiple of 4, so mistakes with row padding
    // would show.
    const TBitmap original = pattern(33, 17, false);
    // A rate of 1 or more, and a rate that is no number, code without loss.
    for (const char* rate : {"1", "", "x"}) {
        for (const char* name : {"round.jp2", "round.j2k"}) {
            const fs::path file = tempDir() / name;
            saveJ2K(file, original, rate);
            // Always the JP2 file format, also under .j2k.
            std::ifstream in(file, std::ios::binary);
            char head[12];
            in.read(head, 12);
            // A JP2 file opens with a 12-byte signature box: four bytes of length, four of type,
            // four of content. The type at offset 4 therefore tells it from a bare code stream.
            EXPECT_EQ(std::string(head + 4, 4), "jP  ");
            TImages images;
            ASSERT_TRUE(images.LoadImageFile(file.string()));
            EXPECT_TRUE(samePixels(images.Picture.Bitmap(), original)) << rate << " " << name;
        }
    }
}

TEST(Jpeg2000, RateIsHonoured)
{
    const TBitmap noise = pattern(64, 64, true);
    const int64_t raw = 64 * 64 * 3;
    int64_t previous = 0;
    for (const char* rate : {"0.01", "0.05", "0.2"}) {
        const fs::path file = tempDir() / "rate.jp2";
        saveJ2K(file, noise, rate);
        const int64_t size = int64_t(fs::file_size(file));
        EXPECT_GT(size, previous) << rate;
        // The raw picture has 12288 bytes. At rate 0.05 that allows 614.4 * 1.1 = 675 bytes after
        // truncation, plus 400, so 1075. The check against the previous size also proves that a
        // higher rate really spends more bytes.
        EXPECT_LE(size, int64_t(std::stod(rate) * raw * 1.1) + 400) << rate;  // plus the boxes
        previous = size;
        TImages images;
        ASSERT_TRUE(images.LoadImageFile(file.string()));
        EXPECT_EQ(images.Picture.Bitmap().Width(), 64);
        EXPECT_FALSE(samePixels(images.Picture.Bitmap(), noise));
    }
    saveJ2K(tempDir() / "lossless.jp2", noise, "1");
    EXPECT_GT(int64_t(fs::file_size(tempDir() / "lossless.jp2")), previous);
}

TEST(Jpeg2000, GreyPicturesStayOneComponent)
{
    InitializeImagingUnits();
    TLinearBitmap grey;
    grey.New(9, 4, pf8bitCode);
    std::memcpy(grey.Palette, GrayPalette, 768);
    // 9 x 4 pixels give values up to 35 * 7 = 245, so none wrap and each grey level occurs once.
    for (int i = 0; i < grey.Size; ++i)
        grey.Map[i] = uint8_t(i * 7);
    const fs::path file = tempDir() / "grey.jp2";
    FormatPlugins().SaveToFileWithOptions(file, "JP2", grey, "rate=1");
    TLinearBitmap back;
    back.LoadFromFile(file);
    ASSERT_EQ(back.PixelFormat, pf8bitCode);
    EXPECT_EQ(std::vector<uint8_t>(back.Map, back.Map + back.Size), std::vector<uint8_t>(grey.Map, grey.Map + grey.Size));
}

TEST(Jpeg2000, LoadsOnOtherThreadsWhileSaving)
{
    // Formats are registered and the reference is loaded before a thread starts, so the threads
    // only read what they share, apart from the atomic counter.
    InitializeImagingUnits();
    TLinearBitmap reference;
    reference.LoadFromFile(fixture("rgb.jp2"));
    std::atomic<int> mismatches{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 3; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 20; ++i) {
                TLinearBitmap b;
                b.LoadFromFile(fixture("rgb.jp2"));
                // The sizes are compared first, so memcmp does not run past the shorter picture.
                if (b.Size != reference.Size || std::memcmp(b.Map, reference.Map, size_t(b.Size)) != 0)
                    ++mismatches;
            }
        });
    const TBitmap noise = pattern(32, 32, true);
    // Saves run on this thread with a different rate each time while the others decode. The size
    // comparison at the end shows that the rates were not mixed up.
    for (const char* rate : {"0.01", "0.2", "1", "0.05"})
        saveJ2K(tempDir() / ("threads-" + std::string(rate) + ".jp2"), noise, rate);
    // Joined before the counter is read and before the locals that the threads hold by reference
    // go away.
    for (auto& t : threads)
        t.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_LT(fs::file_size(tempDir() / "threads-0.01.jp2"), fs::file_size(tempDir() / "threads-0.2.jp2"));
}
