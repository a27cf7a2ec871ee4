#include "platform/classlib/JPEG.h"
#include "platform/classlib/JPEGBands.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <thread>
#include <vector>

namespace {

// A gradient under noise: every block has detail at every frequency, so quality 100 codes large
// coefficients and quality 1 codes long zero runs.
std::vector<uint8_t> Picture(int width, int height, int channels, unsigned seed)
{
    std::mt19937 rng(seed);
    std::vector<uint8_t> pixels(size_t(width) * size_t(height) * size_t(channels));
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            for (int c = 0; c < channels; ++c)
                pixels[(size_t(y) * size_t(width) + size_t(x)) * size_t(channels) + size_t(c)] =
                    uint8_t((x * (c + 1) + y * 3) / 4 + int(rng() % 48));
    return pixels;
}

std::vector<JSAMPROW> Rows(std::vector<uint8_t>& pixels, int width, int height, int channels)
{
    std::vector<JSAMPROW> rows(static_cast<size_t>(height));
    for (int y = 0; y < height; ++y)
        rows[size_t(y)] = pixels.data() + size_t(y) * size_t(width) * size_t(channels);
    return rows;
}

} // namespace

// Bands of one MCU row and of many, on pictures whose sides are not whole MCUs (the padding
// blocks at the right and bottom), at the ends of the quality range, colour and grey, baseline
// and progressive, from 24- and 32-bit rows: the same bytes as one pass over the picture.
TEST(JPEGBands, SameBytesAsOnePass)
{
    struct Size {
        int width, height;
    };
    const Size sizes[] = {{1, 1}, {17, 9}, {33, 31}, {1, 70}, {70, 1}, {255, 257}, {1000, 600}, {65500, 24}};
    unsigned seed = 1;
    for (const Size size : sizes)
        for (const int channels : {3, 4})
            for (const bool grey : {false, true})
                for (const bool progressive : {false, true})
                    for (const int quality : {1, 50, 90, 100}) {
                        // The widest picture once per colour model: it costs more than the rest together.
                        if (size.width > 10000 && (channels == 4 || quality != 90))
                            continue;
                        std::vector<uint8_t> pixels = Picture(size.width, size.height, channels, seed++);
                        const std::vector<JSAMPROW> rows = Rows(pixels, size.width, size.height, channels);
                        const TJPEGWriteSettings s{size.width, size.height, channels == 4 ? JCS_EXT_BGRX : JCS_EXT_BGR,
                                                   channels, quality, progressive, grey};
                        SCOPED_TRACE(testing::Message() << size.width << " x " << size.height << " channels " << channels
                                                        << (grey ? " grey" : " colour")
                                                        << (progressive ? " progressive" : " baseline") << " q" << quality);
                        const std::vector<uint8_t> once = CompressJPEGRows(rows.data(), s);
                        ASSERT_GT(once.size(), 100u);
                        for (const int band : {1, 3, 32})
                            EXPECT_TRUE(CompressJPEGBands(rows.data(), s, band) == once) << "bands of " << band << " MCU rows";
                    }
}

// A libjpeg error on a worker thread reaches the caller as EJPEG, after every worker ended.
TEST(JPEGBands, WorkerErrorBecomesEJPEG)
{
    // Wider than JPEG allows: every band's compressor refuses to start, before reading a row.
    const int width = 70000, height = 512;
    std::vector<uint8_t> row(size_t(width) * 3);
    const std::vector<JSAMPROW> rows(size_t(height), row.data());
    const TJPEGWriteSettings s{width, height, JCS_EXT_BGR, 3, 90, false, false};
    try {
        CompressJPEGBands(rows.data(), s);
        FAIL() << "no error";
    } catch (const EJPEG& e) {
        EXPECT_THAT(e.what(), testing::HasSubstr("65500")) << e.what();
    }
}

// The program's save of a picture large enough for bands, from a 32-bit bitmap.
TEST(JPEGBands, LargeSaveGivesTheOnePassBytes)
{
    const int width = 2000, height = 1100;
    TBitmap bitmap;
    bitmap.AllocateForOverwrite(width, height, pf32bit);
    std::vector<uint8_t> pixels = Picture(width, height, 4, 5);
    for (int y = 0; y < height; ++y)
        std::copy_n(pixels.data() + size_t(y) * width * 4, size_t(width) * 4, bitmap.ScanLine(y));
    const std::vector<JSAMPROW> rows = Rows(pixels, width, height, 4);
    const TJPEGWriteSettings s{width, height, JCS_EXT_BGRX, 4, 85, false, false};
    ASSERT_TRUE(JPEGBandsPay(s) || std::thread::hardware_concurrency() < 4);
    EXPECT_TRUE(CompressJPEG(bitmap, 85, false, false) == CompressJPEGRows(rows.data(), s));
}

TEST(JPEGBands, PayOnlyForLargeBaselinePicturesOfModerateSize)
{
    EXPECT_FALSE(JPEGBandsPay({640, 480, JCS_EXT_BGR, 3, 90, false, false}));
    EXPECT_EQ(JPEGBandsPay({6000, 4000, JCS_EXT_BGR, 3, 90, false, false}), std::thread::hardware_concurrency() >= 4);
    EXPECT_FALSE(JPEGBandsPay({6000, 4000, JCS_EXT_BGR, 3, 90, true, false}));
    EXPECT_FALSE(JPEGBandsPay({20000, 20000, JCS_EXT_BGR, 3, 90, false, false}));
}
