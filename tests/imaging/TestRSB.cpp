/*
 * Checks the RSB reader and writer on files assembled in memory: a version, a size, four bit
 * counts and 16-bit pixels, all little-endian. File builds version 1 layouts, which go to
 * DecodeRSB and also serve as the exact bytes expected from EncodeRSB. The file-based functions
 * are covered by one save and reload and by a path that can't be opened.
 */
#include "imaging/RSBLoad.h"

#include "FormatTestUtil.h"

using namespace qntest;

namespace {

// The bit counts come in the order red, green, blue, alpha. The number of pixels isn't tied to w
// and h, so tests can leave data out.
std::vector<uint8_t> File(uint32_t version, uint32_t w, uint32_t h, std::vector<uint32_t> bits,
                          const std::vector<uint16_t>& pixels)
{
    std::vector<uint8_t> f;
    PutLE32(f, version);
    PutLE32(f, w);
    PutLE32(f, h);
    for (uint32_t b : bits)
        PutLE32(f, b);
    for (uint16_t p : pixels)
        PutLE16(f, p);
    return f;
}

} // namespace

TEST(RSB, DecodesBitCounts)
{
    RGBImage img = ToRGB(DecodeRSB(File(1, 3, 1, {5, 6, 5, 0}, {0xFFFF, 0xF800, 0x001F})));
    // Channel bits move to the top of each byte and the low bits stay zero, so full 5-6-5 white is
    // 248, 252, 248 and not 255.
    EXPECT_EQ(img.Pixels, (std::vector<uint8_t>{248, 252, 248, 248, 0, 0, 0, 0, 248}));
    // 5-5-5 and 4-4-4 layouts; counts summing below 8 shift left rather than misbehave
    img = ToRGB(DecodeRSB(File(1, 2, 1, {5, 5, 5, 1}, {0x7C00, 0x03E0})));
    EXPECT_EQ(img.Pixels, (std::vector<uint8_t>{248, 0, 0, 0, 248, 0}));
    // Two bits per channel make 0x3F full white; each channel's 3 shifted left by six is 192.
    img = ToRGB(DecodeRSB(File(1, 1, 1, {2, 2, 2, 0}, {0x3F})));
    EXPECT_EQ(img.Pixels, (std::vector<uint8_t>{192, 192, 192}));
    // version 0 with its flag set skips width x height + 1024 bytes
    std::vector<uint8_t> f;
    // The fourth value is the flag, and a 1 x 1 picture then has 1 + 1024 = 1025 bytes to skip.
    // Their 0xEE filler would be refused as bit counts if the skip stopped short.
    PutLE32(f, 0), PutLE32(f, 1), PutLE32(f, 1), PutLE32(f, 1);
    f.resize(f.size() + 1025, 0xEE);
    for (uint32_t b : {5, 6, 5, 0})
        PutLE32(f, b);
    PutLE16(f, 0xF800);
    EXPECT_EQ(ToRGB(DecodeRSB(f)).Pixels, (std::vector<uint8_t>{248, 0, 0}));
}

TEST(RSB, WritesByteExact)
{
    TPicture pic;
    pic.SetGraphic(std::make_unique<TBitmap>(MakeBitmap(2, 1, {255, 0, 0, 8, 4, 255})));
    // The second pixel, 8, 4, 255, is cut to 8 >> 3 = 1, 4 >> 2 = 1 and 255 >> 3 = 31.
    std::vector<uint8_t> want = File(1, 2, 1, {5, 6, 5, 0}, {0xF800, uint16_t(1 << 11 | 1 << 5 | 31)});
    EXPECT_EQ(EncodeRSB(pic), want);
    TempDir dir;
    SaveRSBFile(dir / "a.rsb", pic);
    EXPECT_EQ(ReadAll(dir / "a.rsb"), want);
    TPicture back;
    LoadRSBFile(dir / "a.rsb", back);
    // Only the 255 in blue loses bits and returns as 248; 8 and 4 fit their channels exactly.
    EXPECT_EQ(ToRGB(back.Bitmap()).Pixels, (std::vector<uint8_t>{248, 0, 0, 8, 4, 248}));
}

TEST(RSB, MalformedFilesFail)
{
    QN_EXPECT_THROW_MSG(DecodeRSB(File(2, 1, 1, {5, 6, 5, 0}, {0})), Exception, "Unsuported format or version!");
    // A channel count of 9 is more than a byte holds and gets the same message as an unknown
    // version.
    QN_EXPECT_THROW_MSG(DecodeRSB(File(1, 1, 1, {9, 6, 5, 0}, {0})), Exception, "Unsuported format or version!");
    QN_EXPECT_THROW_MSG(DecodeRSB(File(1, 1, 1, {5, 6, 5, 0xFFFFFFFF}, {0})), Exception,
                        "Unsuported format or version!");
    QN_EXPECT_THROW_MSG(DecodeRSB(File(1, 0, 1, {5, 6, 5, 0}, {})), Exception, "RSB: invalid image size");
    // The product of these sides is far beyond 32 bits, so the size has to be refused before it is
    // used in such arithmetic.
    QN_EXPECT_THROW_MSG(DecodeRSB(File(1, 0x7FFFFFFF, 0x7FFFFFFF, {5, 6, 5, 0}, {})), Exception,
                        "RSB: invalid image size");
    // pixel data shorter than width x height, checked before the picture is sized
    QN_EXPECT_THROW_MSG(DecodeRSB(File(1, 10000, 10000, {5, 6, 5, 0}, {1, 2, 3})), EReadError,
                        "RSB: the file ends before its pixel data");
    // One pixel is present where two are needed.
    QN_EXPECT_THROW_MSG(DecodeRSB(File(1, 2, 1, {5, 6, 5, 0}, {1})), EReadError,
                        "RSB: the file ends before its pixel data");
    // Three bytes don't complete the version field, and the message is the one used for missing
    // pixels.
    QN_EXPECT_THROW_MSG(DecodeRSB({1, 0, 0}), EReadError, "RSB: the file ends before its pixel data");
    TPicture pic;
    EXPECT_THROW(LoadRSBFile("/nonexistent/a.rsb", pic), EStreamError);
}
