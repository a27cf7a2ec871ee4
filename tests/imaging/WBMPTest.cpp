/*
 * Checks the WBMP writer and reader against literal bytes, then through the loading and saving
 * code of TImages. Uniform grey bitmaps are dithered to one bit per pixel by WriteWBMP, and the
 * tests compare the header, the number of white bits or a full round trip. Damaged input is built
 * by hand from a header and a few pixel bytes, because ReadWBMP answers in two ways: it returns
 * false for files it does not take and throws for broken ones.
 */
#include "imaging/ImageIO.h"
#include "imaging/WBMP.h"

#include <gtest/gtest.h>

#include <unistd.h>

namespace {

std::filesystem::path tempDir()
{
    // The process id keeps test runs that go on at the same time out of each other's files.
    auto d = std::filesystem::temp_directory_path() / ("qn-wbmp-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
}

TBitmap grey(int w, int h, uint8_t level)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        std::memset(b.ScanLine(y), level, size_t(w) * 3);
    return b;
}

// Gives a header without pixels, so that a test can append exactly as many row bytes as it wants.
std::vector<uint8_t> header(uint32_t w, uint32_t h)
{
    std::vector<uint8_t> out{0, 0};
    PutWBMPInt(out, w);
    PutWBMPInt(out, h);
    return out;
}

} // namespace

TEST(WBMP, ByteVectors)
{
    EXPECT_EQ(WriteWBMP(grey(1, 1, 255)), (std::vector<uint8_t>{0, 0, 1, 1, 0x80}));
    struct Case {
        uint32_t value;
        std::vector<uint8_t> bytes;
    };
    // Seven bits go into each byte, highest group first, and the top bit says that another byte
    // follows. 200 is 1 * 128 + 72, so it becomes 0x81 0x48.
    const Case ints[] = {{0, {0}}, {127, {0x7F}}, {128, {0x81, 0x00}}, {200, {0x81, 0x48}},
                         {16383, {0xFF, 0x7F}}, {16384, {0x81, 0x80, 0x00}}, {20000, {0x81, 0x9C, 0x20}}};
    for (const Case& c : ints) {
        std::vector<uint8_t> out;
        PutWBMPInt(out, c.value);
        EXPECT_EQ(out, c.bytes) << c.value;
    }
    // Mid grey (s = 400): white in odd columns of row 0.
    TBitmap mid = grey(8, 1, 133);
    auto bytes = WriteWBMP(mid);
    EXPECT_EQ(bytes.back(), 0x55);
}

TEST(WBMP, PatternsPerGreyLevel)
{
    // White share of each band over a 60 x 60 area (a multiple of 3, 4 and 5).
    const std::pair<int, int> levels[] = {{255, 3600}, {210, 3200}, {170, 2700}, {133, 1800},
                                          {100, 400},  {70, 225},   {30, 144},   {15, 0}};
    for (auto [level, whites] : levels) {
        auto bytes = WriteWBMP(grey(60, 60, uint8_t(level)));
        int count = 0;
        // Two zero bytes and two one-byte sizes make a header of 4. A row of 60 pixels fills 8
        // bytes and leaves 4 spare bits, which must be 0 or they would be counted as white.
        for (size_t i = 4; i < bytes.size(); ++i)
            count += __builtin_popcount(bytes[i]);
        EXPECT_EQ(count, whites) << level;
    }
}

TEST(WBMP, ReadsWhatItWrites)
{
    TBitmap src = grey(200, 3, 133);
    src.ScanLine(1)[0] = 0;
    auto bytes = WriteWBMP(src);
    EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 5), (std::vector<uint8_t>{0, 0, 0x81, 0x48, 3}));
    TBitmap back;
    ASSERT_TRUE(ReadWBMP(back, bytes.data(), bytes.size()));
    EXPECT_EQ(back.Width(), 200);
    EXPECT_EQ(back.Height(), 3);
    EXPECT_EQ(back.PixelFormat(), pf1bit);
    ASSERT_EQ(back.Palette().size(), 2u);
    EXPECT_EQ(back.Palette()[1].rgbRed, 255);
    EXPECT_EQ(WriteWBMP(back), bytes);

    // Beyond the two-byte integers: 20000 wide.
    TBitmap wide = grey(20000, 1, 255);
    auto wb = WriteWBMP(wide);
    TBitmap wideBack;
    ASSERT_TRUE(ReadWBMP(wideBack, wb.data(), wb.size()));
    EXPECT_EQ(wideBack.Width(), 20000);
}

TEST(WBMP, RefusedAndMalformedFiles)
{
    TBitmap keep = grey(2, 2, 0);
    // A first byte other than 0 is refused by the return value, and the bitmap passed in keeps its
    // old size.
    std::vector<uint8_t> type1{1, 0, 1, 1, 0x80};
    EXPECT_FALSE(ReadWBMP(keep, type1.data(), type1.size()));
    EXPECT_EQ(keep.Width(), 2);
    std::vector<uint8_t> zero{0, 0, 0, 1};
    EXPECT_FALSE(ReadWBMP(keep, zero.data(), zero.size()));

    // Rows the file does not reach stay black while it holds half the picture's bytes; a row cut
    // in the middle is an I/O error.
    auto h = header(16, 3);
    // A row of 16 pixels takes 2 bytes, so the picture needs 6. These 4 fill rows 0 and 1.
    h.insert(h.end(), {0xFF, 0xFF, 0x0F, 0x0F});
    TBitmap part;
    ASSERT_TRUE(ReadWBMP(part, h.data(), h.size()));
    EXPECT_EQ(part.ScanLine(0)[0], 0xFF);
    EXPECT_EQ(part.ScanLine(1)[0], 0x0F);
    EXPECT_EQ(part.ScanLine(2)[0], 0);
    h.push_back(0xFF);
    EXPECT_THROW(ReadWBMP(part, h.data(), h.size()), EInOutError);
    // Less than half: one row of three, and seven bytes that declare 16365 x 8577.
    auto third = header(16, 3);
    third.insert(third.end(), {0xFF, 0xFF});
    EXPECT_THROW(ReadWBMP(part, third.data(), third.size()), EInOutError);
    // The second header field is itself a multi-byte integer here: 0x92 continues into 0x00. Then
    // 0xff 0x6d is 127 * 128 + 109 = 16365 and 0xc3 0x01 is 67 * 128 + 1 = 8577.
    const std::vector<uint8_t> tiny{0x00, 0x92, 0x00, 0xff, 0x6d, 0xc3, 0x01};
    EXPECT_THROW(ReadWBMP(part, tiny.data(), tiny.size()), EInOutError);
    EXPECT_EQ(part.Width(), 16);

    // No pixels follow, yet the size is what gets reported, so it must be checked before the
    // missing data. The product, 2^54, needs 64-bit arithmetic.
    auto huge = header(1u << 27, 1u << 27);
    EXPECT_THROW(ReadWBMP(part, huge.data(), huge.size()), EInvalidGraphic);
    // 20000 x 20000 fits the cap in 1 bit (50 MB) but not in the 24 bits every load ends in.
    auto big = header(20000, 20000);
    try {
        ReadWBMP(part, big.data(), big.size());
        ADD_FAILURE() << "loaded";
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "WBMP: invalid image size 20000 x 20000");
    }
    std::vector<uint8_t> longInt{0, 0, 0x81, 0x81, 0x81, 0x81, 0x01, 1};
    EXPECT_THROW(ReadWBMP(part, longInt.data(), longInt.size()), EInvalidGraphic);
    std::vector<uint8_t> cutHeader{0, 0, 0x81};
    EXPECT_THROW(ReadWBMP(part, cutHeader.data(), cutHeader.size()), EInOutError);
}

TEST(WBMP, ThroughTheSwitch)
{
    auto file = (tempDir() / "a.wbmp").string();
    TImages images;
    images.Picture.Bitmap() = grey(9, 2, 255);
    ASSERT_EQ(images.SaveImageFile(file), 1);
    // Nine pixels need 2 bytes a row, so the file is 4 header bytes and 2 rows of 2.
    EXPECT_EQ(ReadFileBytes(file).size(), 4u + 2 * 2);
    TImages loader;
    ASSERT_TRUE(loader.LoadImageFile(file));
    EXPECT_EQ(loader.Picture.Width(), 9);
    EXPECT_EQ(loader.Picture.Bitmap().PixelFormat(), pf24bit);

    // A failed read or write is reported, never success.
    auto bad = (tempDir() / "bad.wbmp").string();
    {
        TFileStream f(bad, fmCreate);
        uint8_t type1[] = {1, 0, 1, 1, 0x80};
        f.WriteBuffer(type1, 5);
    }
    EXPECT_THROW(loader.LoadImageFile(bad), Exception);
    TImages empty;
    empty.Picture.Bitmap() = TBitmap();
    EXPECT_THROW(empty.SaveImageFile((tempDir() / "empty.wbmp").string()), Exception);
    EXPECT_FALSE(std::filesystem::exists(tempDir() / "empty.wbmp"));
}
