#include "platform/classlib/Graphics.h"
#include "support/Pam.h"

#include <gtest/gtest.h>

#include <QPainter>

#include <cerrno>
#include <cstring>

#include <sys/mman.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

std::string fixture(const std::string& name) { return std::string(QN_TEST_DATA) + "/bmp/" + name; }

std::vector<uint8_t> saveToBytes(TBitmap& b)
{
    TMemoryStream m;
    b.SaveToStream(m);
    return m.Data();
}

TBitmap loadBytes(const std::vector<uint8_t>& bytes)
{
    TMemoryStream m(bytes);
    TBitmap b;
    b.LoadFromStream(m);
    return b;
}

std::vector<uint8_t> testBytesOf(const std::string& file)
{
    TMemoryStream m;
    m.LoadFromFile(file);
    return m.Data();
}

void put32(std::vector<uint8_t>& v, size_t at, uint32_t x)
{
    for (int i = 0; i < 4; ++i)
        v[at + i] = uint8_t(x >> (8 * i));
}

} // namespace

// Every fixture was written by ImageMagick; its own decode is the reference.
class BmpFixture : public ::testing::TestWithParam<std::pair<const char*, TPixelFormat>> {};

TEST_P(BmpFixture, DecodesLikeImageMagick)
{
    auto [name, pf] = GetParam();
    TBitmap b;
    b.LoadFromFile(fixture(std::string(name) + ".bmp"));
    EXPECT_EQ(b.PixelFormat(), pf);
    PamImage ref;
    ASSERT_TRUE(ReadPam(fixture(std::string(name) + ".pam"), ref));
    PamImage got = PamFromBitmap(b);
    ASSERT_EQ(got.width, ref.width);
    ASSERT_EQ(got.height, ref.height);
    // ImageMagick widens 5- and 6-bit channels slightly differently; allow one level there.
    int tolerance = (pf == pf15bit || pf == pf16bit) ? 8 : 0;
    for (size_t i = 0; i < ref.rgba.size(); ++i) {
        if (i % 4 == 3 && pf != pf32bit)
            continue;
        ASSERT_NEAR(got.rgba[i], ref.rgba[i], tolerance) << name << " byte " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, BmpFixture,
                         ::testing::Values(std::make_pair("mono1", pf1bit), std::make_pair("pal4", pf4bit),
                                           std::make_pair("pal8", pf8bit), std::make_pair("rle8", pf8bit),
                                           std::make_pair("rgb555", pf15bit), std::make_pair("rgb565", pf16bit),
                                           std::make_pair("rgb24", pf24bit), std::make_pair("rgba32", pf32bit)));

TEST(Bmp, RoundTripOfEveryDepthKeepsThePixels)
{
    TBitmap src;
    src.LoadFromFile(fixture("rgba32.bmp"));
    for (TPixelFormat pf : {pf1bit, pf4bit, pf8bit, pf15bit, pf16bit, pf24bit, pf32bit}) {
        TBitmap b = src;
        b.SetPixelFormat(pf);
        TBitmap back = loadBytes(saveToBytes(b));
        EXPECT_EQ(back.PixelFormat(), pf);
        ASSERT_EQ(back.Width(), b.Width());
        for (int y = 0; y < b.Height(); ++y)
            ASSERT_EQ(0, std::memcmp(back.ScanLine(y), b.ScanLine(y), size_t(b.Width() * BitsOfPixelFormat(pf) + 7) / 8))
                << "format " << int(pf) << " row " << y;
    }
}

TEST(Bmp, TopDownRowsAndRle4)
{
    TBitmap src;
    src.LoadFromFile(fixture("rgb24.bmp"));
    std::vector<uint8_t> bytes = saveToBytes(src);
    // Flip to a top-down file: negative height, rows reversed.
    std::vector<uint8_t> flipped = bytes;
    int h = src.Height(), stride = src.BytesPerLine();
    put32(flipped, 22, uint32_t(-h));
    for (int y = 0; y < h; ++y)
        std::memcpy(&flipped[54 + size_t(y) * stride], &bytes[54 + size_t(h - 1 - y) * stride], size_t(stride));
    TBitmap top = loadBytes(flipped);
    for (int y = 0; y < h; ++y)
        EXPECT_EQ(0, std::memcmp(top.ScanLine(y), src.ScanLine(y), size_t(stride)));

    // RLE4, 4x2 bottom-up: row 0 (bottom) is a run "1 2 1 2", row 1 an absolute "3 4 5 6".
    std::vector<uint8_t> rle = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> info(40, 0);
    put32(info, 0, 40);
    put32(info, 4, 4);
    put32(info, 8, 2);
    info[12] = 1;
    info[14] = 4;
    put32(info, 16, 2);
    rle.insert(rle.end(), info.begin(), info.end());
    for (int i = 0; i < 16; ++i) { // palette: grey levels i*16
        uint8_t g = uint8_t(i * 16);
        rle.insert(rle.end(), {g, g, g, 0});
    }
    put32(rle, 10, uint32_t(rle.size()));
    rle.insert(rle.end(), {4, 0x12, 0, 0, 0, 4, 0x34, 0x56, 0, 0, 0, 1});
    TBitmap b = loadBytes(rle);
    ASSERT_EQ(b.PixelFormat(), pf4bit);
    EXPECT_EQ(b.ScanLine(1)[0], 0x12);
    EXPECT_EQ(b.ScanLine(1)[1], 0x12);
    EXPECT_EQ(b.ScanLine(0)[0], 0x34);
    EXPECT_EQ(b.ScanLine(0)[1], 0x56);
}

TEST(Bmp, HostileFilesFailCleanly)
{
    TBitmap good;
    good.LoadFromFile(fixture("pal8.bmp"));
    std::vector<uint8_t> bytes = saveToBytes(good);
    std::vector<std::vector<uint8_t>> bad;
    bad.push_back(std::vector<uint8_t>(bytes.begin(), bytes.begin() + 100)); // truncated palette
    bad.push_back(std::vector<uint8_t>(bytes.begin(), bytes.end() - 20));    // truncated pixels
    auto withField = [&](size_t at, uint32_t v) {
        auto b = bytes;
        put32(b, at, v);
        return b;
    };
    bad.push_back(withField(18, 0));           // zero width
    bad.push_back(withField(18, 0x7FFFFFFF));  // huge width
    bad.push_back(withField(22, 0x80000000));  // most negative height
    bad.push_back(withField(14, 7));           // header size below the smallest
    bad.push_back(withField(14, 0xFFFFFFF0));  // header size past the file
    bad.push_back(withField(10, 0xFFFFFF00));  // pixel offset past the file
    {
        auto b = withField(30, 1); // RLE8 whose data runs out
        b.resize(b.size() - size_t(good.BytesPerLine()) * good.Height());
        b.insert(b.end(), {5, 1, 0, 5, 1, 2}); // an absolute run of 5 with 2 bytes left
        bad.push_back(b);
    }
    {
        auto b = withField(28, 7); // bit count 7
        bad.push_back(b);
    }
    for (size_t i = 0; i < bad.size(); ++i) {
        TMemoryStream m(bad[i]);
        TBitmap b;
        EXPECT_ANY_THROW(b.LoadFromStream(m)) << "case " << i;
    }
}

TEST(Bmp, RunLengthDeltaOutsideThePictureIsClipped)
{
    // An RLE8 2x2 whose delta jumps far outside: the pixels land nowhere, nothing overruns.
    std::vector<uint8_t> f = {'B', 'M', 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    std::vector<uint8_t> info(40, 0);
    put32(info, 0, 40);
    put32(info, 4, 2);
    put32(info, 8, 2);
    info[12] = 1;
    info[14] = 8;
    put32(info, 16, 1);
    put32(info, 32, 2);
    f.insert(f.end(), info.begin(), info.end());
    f.insert(f.end(), {0, 0, 0, 0, 255, 255, 255, 0});
    put32(f, 10, uint32_t(f.size()));
    f.insert(f.end(), {2, 1, 0, 2, 200, 0, 255, 1, 0, 1});
    TBitmap b = loadBytes(f);
    EXPECT_EQ(b.ScanLine(1)[0], 1);
    EXPECT_EQ(b.ScanLine(1)[1], 1);
    EXPECT_EQ(b.ScanLine(0)[0], 0);
}

TEST(Bitmap, ConversionsAndViews)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(3, 2);
    uint8_t* row = b.ScanLine(0);
    row[0] = 10, row[1] = 20, row[2] = 30;
    QImage v = b.View();
    EXPECT_EQ(v.constBits(), b.ScanLine(0)); // no copy
    EXPECT_EQ(v.pixel(0, 0), qRgb(30, 20, 10));
    b.SetPixelFormat(pf32bit);
    EXPECT_EQ(b.ScanLine(0)[2], 30);
    EXPECT_EQ(b.ScanLine(0)[3], 0);
    b.SetSize(5, 5);
    EXPECT_EQ(b.ScanLine(0)[0], 10); // kept
    EXPECT_EQ(b.ScanLine(4)[16], 0);
    EXPECT_THROW(b.SetSize(100000, 100000), EOutOfMemory);
}

namespace {
class TDummyGraphic : public TGraphic {
public:
    explicit TDummyGraphic(int tag) : tag_(tag) {}
    const char* ClassName() const override { return "TDummyGraphic"; }
    void Draw(QPainter& p, const QRect& r) const override { p.fillRect(r, QColor(tag_, 0, 0)); }
    bool Empty() const override { return false; }
    int Width() const override { return 2; }
    int Height() const override { return 2; }
    void SetWidth(int) override {}
    void SetHeight(int) override {}
    void LoadFromStream(TStream&) override {}
    void SaveToStream(TStream&) override {}
    int tag_;
};
} // namespace

TEST(PictureRegistry, LatestRegistrationWinsAndUnregisterRestores)
{
    TPicture::RegisterFileFormat("zzq", "first", "TFirst", [] { return std::make_unique<TDummyGraphic>(1); });
    TPicture::RegisterFileFormat("ZZQ", "second", "TSecond", [] { return std::make_unique<TDummyGraphic>(2); });
    ASSERT_NE(TPicture::FindFormat(".zzq"), nullptr);
    EXPECT_EQ(TPicture::FindFormat("zzq")->className, "TSecond");
    TPicture::UnregisterGraphicClass("TSecond");
    EXPECT_EQ(TPicture::FindFormat("Zzq")->className, "TFirst");
    TPicture::UnregisterGraphicClass("TFirst");
    EXPECT_EQ(TPicture::FindFormat("zzq"), nullptr);
    TPicture p;
    try {
        p.LoadFromFile("/tmp/none.zzq");
        FAIL();
    } catch (const EInvalidGraphic& e) {
        EXPECT_EQ(e.Message(), "Unknown picture file extension (.zzq)");
    }
}

TEST(PictureRegistry, OtherGraphicsAreDrawnIntoABitmap)
{
    TDummyGraphic g(200);
    TBitmap b;
    b.Assign(g);
    EXPECT_EQ(b.PixelFormat(), pf24bit);
    ASSERT_EQ(b.Width(), 2);
    EXPECT_EQ(b.ScanLine(1)[2], 200);
}

TEST(Bitmap, FailedAllocationsLeaveTheBitmapAsItWas)
{
    TBitmap b;
    b.SetPixelFormat(pf1bit);
    // 1-bit fits the cap; the same size in 24 bits does not.
    b.SetSize(65536, 5500);
    b.ScanLine(5499)[8191] = 0x5A;
    EXPECT_THROW(b.SetPixelFormat(pf24bit), EOutOfMemory);
    EXPECT_THROW(b.SetSize(100000, 100000), EOutOfMemory);
    EXPECT_EQ(b.PixelFormat(), pf1bit);
    ASSERT_EQ(b.Width(), 65536);
    ASSERT_EQ(b.Height(), 5500);
    EXPECT_EQ(b.ScanLine(5499)[8191], 0x5A);
    EXPECT_EQ(b.Palette().size(), 2u);
    b.SetSize(100, 100); // still a working bitmap
    EXPECT_EQ(b.ScanLine(99)[0], 0);

    // A file that fails halfway leaves the loaded picture alone.
    TBitmap good;
    good.LoadFromFile(fixture("pal8.bmp"));
    std::vector<uint8_t> bytes = saveToBytes(good);
    bytes.resize(bytes.size() - 20);
    TMemoryStream m(bytes);
    TBitmap kept = good;
    EXPECT_THROW(kept.LoadFromStream(m), EInvalidGraphic);
    ASSERT_EQ(kept.Width(), good.Width());
    EXPECT_EQ(saveToBytes(kept), saveToBytes(good));
}

TEST(Bitmap, MovingHandsThePixelsOver)
{
    TBitmap a;
    a.SetPixelFormat(pf24bit);
    a.SetSize(4, 3);
    const uint8_t* pixels = a.ScanLine(0);
    TBitmap b = std::move(a);
    EXPECT_EQ(b.ScanLine(0), pixels); // not copied
    EXPECT_TRUE(a.Empty());
    EXPECT_EQ(a.Width(), 0);
    a = std::move(b);
    EXPECT_EQ(a.ScanLine(0), pixels);
    EXPECT_EQ(b.Height(), 0);
}

// The memory of a large picture goes to the next picture of the same size, cleared where the
// bitmap promises zeros, and not to a picture of another size.
TEST(Bitmap, LargePixelMemoryIsReusedForTheSameSize)
{
    ReleaseKeptPixelMemory();
    auto make = [](int w, int h) {
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(w, h);
        return b;
    };
    const uint8_t *first = nullptr, *second = nullptr;
    {
        TBitmap a = make(1024, 512), b = make(1000, 512); // 1.5 MB each
        for (int y = 0; y < 512; ++y) {
            std::memset(a.ScanLine(y), 0xAB, size_t(a.BytesPerLine()));
            std::memset(b.ScanLine(y), 0xCD, size_t(b.BytesPerLine()));
        }
        first = a.ScanLine(0);
        second = b.ScanLine(0);
    }
    const TBitmap other = make(1024, 511);
    EXPECT_NE(other.ScanLine(0), first);
    EXPECT_NE(other.ScanLine(0), second);
    const TBitmap again = make(1024, 512), again2 = make(1000, 512);
    EXPECT_EQ(again.ScanLine(0), first);
    EXPECT_EQ(again2.ScanLine(0), second);
    for (int y = 0; y < 512; ++y)
        for (int x = 0; x < again.BytesPerLine(); ++x)
            ASSERT_EQ(again.ScanLine(y)[x], 0) << x << "," << y;
    // Small pictures are not kept.
    make(16, 16);
    EXPECT_EQ(TakeKeptPixelMemory(size_t(48) * 16), nullptr);
}

// A decoder's bitmap may reuse an earlier picture's memory; the bits past the last pixel of each
// row, in the row's last pixel byte and in its padding, start cleared all the same (rows are
// written out whole), for every pixel size.
TEST(Bitmap, MemoryForOverwriteStartsWithClearRowEnds)
{
    struct Case {
        TPixelFormat pf;
        int width;
    };
    for (const Case c : {Case{pf1bit, 8003}, Case{pf4bit, 4001}, Case{pf8bit, 2001}, Case{pf24bit, 1001}}) {
        SCOPED_TRACE(BitsOfPixelFormat(c.pf));
        ReleaseKeptPixelMemory();
        const int h = 1200;  // over 1 MB: the block is kept for the next picture of its size
        const uint8_t* first = nullptr;
        {
            TBitmap dirty;
            dirty.AllocateForOverwrite(c.width, h, c.pf);
            for (int y = 0; y < h; ++y)
                std::memset(dirty.ScanLine(y), 0xFF, size_t(dirty.BytesPerLine()));
            first = dirty.ScanLine(0);
        }
        TBitmap b;
        b.AllocateForOverwrite(c.width, h, c.pf);
        ASSERT_EQ(b.ScanLine(0), first);
        const int64_t bits = int64_t(c.width) * BitsOfPixelFormat(c.pf);
        for (int y = 0; y < h; ++y) {
            const uint8_t* row = b.ScanLine(y);
            if (bits % 8)
                ASSERT_EQ(row[bits / 8] & (0xFF >> (bits % 8)), 0) << y;
            for (int x = int((bits + 7) / 8); x < b.BytesPerLine(); ++x)
                ASSERT_EQ(row[x], 0) << x << "," << y;
        }
    }
    ReleaseKeptPixelMemory();
}

// A photo-sized block is not inherited by a child process (a fork would make each page
// copy-on-write), and writing past its end faults instead of reaching other memory.
TEST(Bitmap, LargePixelMemoryStaysOutOfChildProcessesAndIsFenced)
{
    const size_t bytes = (size_t(16) << 20) + 100;
    auto* block = static_cast<uint8_t*>(NewPixelMemory(bytes));
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(reinterpret_cast<uintptr_t>(block) % 64, 0u);
    block[0] = 1;
    block[bytes - 1] = 2;
    const size_t page = size_t(sysconf(_SC_PAGESIZE));
    void* firstPage = reinterpret_cast<void*>(reinterpret_cast<uintptr_t>(block) / page * page);
    unsigned char resident = 0;
    ASSERT_EQ(mincore(firstPage, page, &resident), 0);
    const pid_t child = fork();
    if (child == 0)
        _exit(mincore(firstPage, page, &resident) == -1 && errno == ENOMEM ? 0 : 1);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "the child process has the pixel block";
    EXPECT_EQ(block[0], 1);
    EXPECT_EQ(block[bytes - 1], 2);

    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_DEATH(static_cast<volatile uint8_t*>(block)[bytes + 63] = 3, "");
    DeletePixelMemory(block, bytes);
}

TEST(Bmp, FourthByteIsAlphaOnlyWhenTheFileSaysSo)
{
    // A plain 32-bit file (BI_RGB) whose fourth bytes are all zero is opaque.
    TBitmap zero;
    zero.SetPixelFormat(pf32bit);
    zero.SetSize(3, 2);
    zero.ScanLine(0)[0] = 77;
    TBitmap opaque = loadBytes(saveToBytes(zero));
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 3; ++x)
            EXPECT_EQ(opaque.ScanLine(y)[4 * x + 3], 255) << x << "," << y;
    EXPECT_EQ(opaque.ScanLine(0)[0], 77);
    // One that uses the fourth byte keeps it, zeros included.
    zero.ScanLine(1)[7] = 128;
    TBitmap used = loadBytes(saveToBytes(zero));
    EXPECT_EQ(used.ScanLine(1)[7], 128);
    EXPECT_EQ(used.ScanLine(0)[3], 0);
    // Bit fields with an alpha mask (ImageMagick's V5 file) keep their alpha; without one, opaque.
    TBitmap v5;
    v5.LoadFromFile(fixture("rgba32.bmp"));
    EXPECT_EQ(v5.ScanLine(0)[3], 0); // the first column is fully transparent
    std::vector<uint8_t> noMask = testBytesOf(fixture("rgba32.bmp"));
    put32(noMask, 14 + 52, 0);
    TBitmap masked = loadBytes(noMask);
    EXPECT_EQ(masked.ScanLine(0)[3], 255);
}
