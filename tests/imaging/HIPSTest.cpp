/*
 * Feeds HIPS files built in memory to the loader and checks the bitmaps and error messages that
 * come out. NewHeader writes the text lines, Bytes joins the pixel data straight behind them, and
 * Load runs the result through a fresh loader and stream. PutFloat supplies the samples of the
 * float formats, whose byte order differs from case to case. The last test reads through the
 * graphic class instead of Load, after initialising the imaging units.
 */
#include "JpegTiffTestUtil.h"

#include "imaging/HIPSLoader.h"
#include "imaging/ImageIO.h"

#include <bit>
#include <cstring>

using namespace fmt_test;

namespace {

// Header lines of a new-kind HIPS file: names, frame count, date, rows, cols, rows again,
// cols, first row, first column, pixel format, colours, history, description, parameters.
std::string NewHeader(int width, int height, const std::string& format, int colors, int frames = 1,
                      const std::string& history = "", int params = 0, int paramLines = -1)
{
    // Rows come before columns, so a width of 3 and a height of 2 are written as 2 and then 3.
    std::string h = "orig\nseq\n" + std::to_string(frames) + "\n2024-01-01\n";
    h += std::to_string(height) + "\n" + std::to_string(width) + "\n" + std::to_string(height) + "\n";
    h += std::to_string(width) + "\n0\n0\n" + format + "\n" + std::to_string(colors) + "\n";
    // The history's byte count includes the text's own newline: "made by hand\n" is announced as
    // 13. The 0 behind the text is the size of an empty description.
    h += std::to_string(history.size()) + "\n" + history + "0\n" + std::to_string(params) + "\n";
    // A negative paramLines writes as many lines as params announces. Passing 0 with a large
    // params gives a header that promises lines it does not have.
    for (int i = 0; i < (paramLines < 0 ? params : paramLines); ++i)
        h += "param " + std::to_string(i) + "\n";
    h += "0\n";
    return h;
}

// No terminator or padding separates the two parts, so a header that is one byte off would shift
// the samples.
std::vector<uint8_t> Bytes(const std::string& header, const std::vector<uint8_t>& pixels)
{
    std::vector<uint8_t> v(header.begin(), header.end());
    v.insert(v.end(), pixels.begin(), pixels.end());
    return v;
}

// Shifting the bit pattern makes the result independent of the host's byte order: 1.0f is
// 0x3F800000 and goes out as 3F 80 00 00 big-endian or 00 00 80 3F little-endian.
void PutFloat(std::vector<uint8_t>& v, float f, bool bigEndian)
{
    const uint32_t u = std::bit_cast<uint32_t>(f);
    for (int i = 0; i < 4; ++i)
        v.push_back(uint8_t(bigEndian ? u >> (24 - 8 * i) : u >> (8 * i)));
}

TLinearBitmap Load(const std::vector<uint8_t>& bytes)
{
    THIPSLoader loader;
    TMemoryStream stream(bytes);
    TLinearBitmap b;
    loader.LoadFromStream(stream, "HIPS", b);
    return TLinearBitmap(b);
}

}  // namespace

TEST(HIPSLoader, OldKindEightBitAndUnsupportedDepth)
{
    // The seventh line holds the depth, 8, where a new-kind header repeats the rows.
    std::string header = "orig\nseq\n1\ndate\n2\n3\n8\na\nb\nc\nd\n";
    TLinearBitmap b = Load(Bytes(header, {1, 2, 3, 4, 5, 6}));
    ASSERT_EQ(b.PixelFormat, pf8bitCode);
    EXPECT_EQ(b.Width, 3);
    EXPECT_EQ(b.Height, 2);
    // The sixth byte ends the second row, so file rows run top down without padding.
    EXPECT_EQ(b.ScanLine(1)[2], 6);
    EXPECT_EQ(std::memcmp(b.Palette, GrayPalette, 768), 0);

    // Twelve bytes are enough for 3 x 2 pixels of 16 bits, which leaves the depth as the reason
    // for the refusal.
    std::string sixteen = "orig\nseq\n1\ndate\n2\n3\n16\na\nb\nc\nd\n";
    try {
        Load(Bytes(sixteen, std::vector<uint8_t>(12)));
        FAIL();
    } catch (const ELinearBitmap& e) {
        EXPECT_STREQ(e.what(), "Unsupported bitmap format");
    }
}

TEST(HIPSLoader, BytePlanesLoadTheFirstPlaneOnly)
{
    // The planes hold 0 to 3, 100 to 103 and 200 to 203, so a pixel's value tells which plane it
    // came from.
    std::vector<uint8_t> px;
    for (int plane = 0; plane < 3; ++plane)
        for (int i = 0; i < 4; ++i)
            px.push_back(uint8_t(plane * 100 + i));
    TLinearBitmap b = Load(Bytes(NewHeader(2, 2, "0", 3, 1, "made by hand\n", 2), px));
    ASSERT_EQ(b.PixelFormat, pf8bitCode);
    EXPECT_EQ(b.ScanLine(0)[0], 0);
    EXPECT_EQ(b.ScanLine(1)[1], 3);
}

TEST(HIPSLoader, GreyFloatsAreBigEndianRoundedAndClamped)
{
    std::vector<uint8_t> px;
    for (float f : {300.0f, -4.0f, 2.5f, 3.5f, 127.4f, std::numeric_limits<float>::quiet_NaN()})
        PutFloat(px, f, true);
    TLinearBitmap b = Load(Bytes(NewHeader(3, 2, "3", 1), px));
    ASSERT_EQ(b.PixelFormat, pf8bitCode);
    const uint8_t expected[] = {255, 0, 2, 4, 127, 0};  // halves go to the even neighbour
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(b.ScanLine(i / 3)[i % 3], expected[i]) << i;
}

TEST(HIPSLoader, ColourFormats)
{
    // "35": red, green, blue bytes.
    TLinearBitmap rgb = Load(Bytes(NewHeader(2, 1, "35", 3), {10, 20, 30, 40, 50, 60}));
    ASSERT_EQ(rgb.PixelFormat, pf24bitCode);
    const uint8_t bgr[] = {30, 20, 10, 60, 50, 40};
    EXPECT_EQ(std::memcmp(rgb.Map, bgr, 6), 0);

    // "37": three little-endian floats per pixel, stored in the pixel's byte order.
    std::vector<uint8_t> f37;
    // The first float lands in byte 0, which is blue; "35" above has its bytes swapped instead.
    for (float f : {1.0f, 2.0f, 300.0f})
        PutFloat(f37, f, false);
    TLinearBitmap f = Load(Bytes(NewHeader(1, 1, "37", 3), f37));
    ASSERT_EQ(f.PixelFormat, pf24bitCode);
    EXPECT_EQ(f.Map[0], 1);
    EXPECT_EQ(f.Map[1], 2);
    EXPECT_EQ(f.Map[2], 255);

    // "3" with three colours: little-endian planes red, green, blue.
    std::vector<uint8_t> planes;
    for (float v : {10.0f, 11.0f, 20.0f, 21.0f, 30.0f, 31.0f})
        PutFloat(planes, v, false);
    TLinearBitmap p = Load(Bytes(NewHeader(2, 1, "3", 3), planes));
    ASSERT_EQ(p.PixelFormat, pf24bitCode);
    // Each pixel gathers one float from each plane: 10, 20 and 30 make the first, stored blue
    // first.
    const uint8_t expected[] = {30, 20, 10, 31, 21, 11};
    EXPECT_EQ(std::memcmp(p.Map, expected, 6), 0);

    // Two planes: blue is left 0.
    planes.resize(16);
    // Sixteen bytes keep four floats, the red and green planes of two pixels.
    TLinearBitmap two = Load(Bytes(NewHeader(2, 1, "3", 2), planes));
    EXPECT_EQ(two.Map[0], 0);
    EXPECT_EQ(two.Map[1], 20);
    EXPECT_EQ(two.Map[2], 10);
}

TEST(HIPSLoader, MalformedFilesFailCleanly)
{
    struct Case {
        const char* name;
        std::vector<uint8_t> bytes;
        std::string message;  // empty: any exception
    };
    // Two billion parameters are announced and no line is written for them, so the loader runs
    // into the end of the data.
    const std::string lying = NewHeader(2, 2, "0", 1, 1, "", 2000000000, 0);
    const std::vector<Case> cases = {
        {"unknown pixel format", Bytes(NewHeader(2, 2, "7", 1), std::vector<uint8_t>(4)), "Unsupported bitmap format"},
        {"truncated pixels", Bytes(NewHeader(4, 4, "0", 1), std::vector<uint8_t>(10)), "Read less than expected"},
        {"truncated floats", Bytes(NewHeader(4, 4, "3", 3), std::vector<uint8_t>(70)), "Read less than expected"},
        {"text size", Bytes("a\nb\n1\nd\nrows\n3\n", {}), "'rows' is not a valid integer value"},
        {"empty", {}, ""},
        {"absurd size", Bytes(NewHeader(2000000000, 2000000000, "0", 1), {}), "Invalid bitmap size"},
        {"negative size", Bytes(NewHeader(-5, 3, "0", 1), {}), "Invalid bitmap size"},
        {"lying parameter count", Bytes(lying, {}), ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        try {
            Load(c.bytes);
            // Unlike FAIL, this does not leave the test, so the remaining cases still run.
            ADD_FAILURE() << "loaded";
        } catch (const Exception& e) {
            if (!c.message.empty()) {
                EXPECT_EQ(e.Message(), c.message);
            }
        }
    }
}

TEST(HIPSGraphic, LoadsThroughThePictureRegistryGraphic)
{
    THIPSGraphic g;
    std::vector<uint8_t> bytes = Bytes(NewHeader(2, 1, "0", 1), {7, 9});
    TMemoryStream s(bytes);
    InitializeImagingUnits();  // the registry route needs the loader
    g.LoadFromStream(s);
    EXPECT_EQ(g.Width(), 2);
    EXPECT_EQ(g.Image.ScanLine(0)[1], 9);
    THIPSLoader loader;
    EXPECT_TRUE(loader.CanLoad("HIP"));
    EXPECT_FALSE(loader.CanSave("HIPS"));
    EXPECT_EQ(loader.GetLoadFilter(), "HIPS image (*.hips)|*.hips;*.hip");
}
