// Tall photos are decoded in parts at once, each part by a decoder of its own. The pixels, in 24
// and 32 bits, and the warning of a damaged file are what one decoder gives (djpeg's output).
#include "platform/classlib/JPEG.h"
#include "platform/classlib/Graphics.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

struct TReference {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

// djpeg's decode of the file: one libjpeg decoder with the program's settings.
TReference Djpeg(const std::filesystem::path& file)
{
    TReference r;
    FILE* pipe = popen(("djpeg -dct int -pnm '" + file.string() + "' 2>/dev/null").c_str(), "r");
    if (!pipe)
        return r;
    int maxval = 0;
    if (std::fscanf(pipe, "P6 %d %d %d", &r.width, &r.height, &maxval) == 3 && std::fgetc(pipe) != EOF) {
        r.rgb.resize(size_t(r.width) * size_t(r.height) * 3);
        r.rgb.resize(std::fread(r.rgb.data(), 1, r.rgb.size(), pipe));
    }
    pclose(pipe);
    return r;
}

void ExpectDjpegPixels(const TReference& ref, const uint8_t* base, ptrdiff_t stride, int pixelBytes)
{
    ASSERT_EQ(ref.rgb.size(), size_t(ref.width) * size_t(ref.height) * 3);
    for (int y = 0; y < ref.height; ++y)
        for (int x = 0; x < ref.width; ++x) {
            const uint8_t* p = base + y * stride + x * pixelBytes;
            const uint8_t* q = &ref.rgb[(size_t(y) * size_t(ref.width) + size_t(x)) * 3];
            ASSERT_TRUE(p[0] == q[2] && p[1] == q[1] && p[2] == q[0] && (pixelBytes == 3 || p[3] == 0xFF))
                << "pixel " << x << "," << y;
        }
}

} // namespace

TEST(JPEGParts, TallPhotosDecodeAsOneDecoderWould)
{
    using namespace testfiles;
    TempDir dir("jpegparts");
    const std::string data = std::string(QN_TEST_DATA) + "/jpeg/";
    // A file cut inside the first part and one cut inside the last.
    const std::vector<uint8_t> tall = ReadAll(data + "tall-2x2.jpg");
    for (const int percent : {30, 90})
        WriteAll(dir.dir / ("cut" + std::to_string(percent) + ".jpg"),
                 std::vector<uint8_t>(tall.begin(), tall.begin() + long(tall.size() * size_t(percent) / 100)));
    const struct {
        std::filesystem::path file;
        bool damaged;
    } cases[] = {
        {data + "tall-2x2.jpg", false},   {data + "tall-2x1.jpg", false},    {data + "tall-1x2.jpg", false},
        {data + "tall-1x1.jpg", false},   {data + "tall-restart.jpg", false}, {dir.dir / "cut30.jpg", true},
        {dir.dir / "cut90.jpg", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file.string());
        const TReference ref = Djpeg(c.file);
        ASSERT_GE(ref.height, 1024); // tall enough to be decoded in parts
        TJPEGImage jpeg;
        jpeg.LoadFromFile(c.file.string());
        TBitmap bitmap;
        jpeg.DecodeTo(bitmap);
        ASSERT_EQ(bitmap.Width(), ref.width);
        ASSERT_EQ(bitmap.Height(), ref.height);
        ExpectDjpegPixels(ref, bitmap.ScanLine(0), bitmap.ScanLine(1) - bitmap.ScanLine(0), 3);
        EXPECT_EQ(jpeg.DecodeWarning().empty(), !c.damaged) << jpeg.DecodeWarning();
        const std::string warning = jpeg.DecodeWarning();

        std::vector<uint8_t> bgra;
        ASSERT_TRUE(jpeg.DecodeIntoBGRA([&](int w, int h, bool, ptrdiff_t& stride) {
            stride = ptrdiff_t(w) * 4;
            bgra.assign(size_t(w) * size_t(h) * 4, 0x55);
            return bgra.data();
        }));
        ExpectDjpegPixels(ref, bgra.data(), ptrdiff_t(ref.width) * 4, 4);
        EXPECT_EQ(jpeg.DecodeWarning(), warning);
    }
}

// Decodes running at once (a batch conversion's threads): one may take parts, the others decode
// alone; every picture comes out whole.
TEST(JPEGParts, DecodesAtOnceEachGetTheirPicture)
{
    const std::filesystem::path file = std::string(QN_TEST_DATA) + "/jpeg/tall-2x2.jpg";
    const TReference ref = Djpeg(file);
    ASSERT_FALSE(ref.rgb.empty());
    std::vector<TBitmap> bitmaps(6);
    std::vector<std::thread> threads;
    for (TBitmap& b : bitmaps)
        threads.emplace_back([&file, &b] {
            for (int i = 0; i < 4; ++i) {
                TJPEGImage jpeg;
                jpeg.LoadFromFile(file.string());
                jpeg.DecodeTo(b);
            }
        });
    for (std::thread& t : threads)
        t.join();
    for (const TBitmap& b : bitmaps)
        ExpectDjpegPixels(ref, b.ScanLine(0), b.ScanLine(1) - b.ScanLine(0), 3);
}
