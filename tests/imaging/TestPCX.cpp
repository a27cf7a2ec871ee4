/*
 * Feeds hand-made PCX bytes to PCXLoader through memory streams and checks the pixels, palettes,
 * written bytes and errors. Reading tests start from Header, append encoded data and call Load;
 * writing tests fill a TLinearBitmap and inspect what Save returns. ToRGB turns either bitmap
 * depth into red, green, blue samples so that results can be compared with PPM references or with
 * each other. The last test goes through the picture registry instead, which must be initialised
 * first.
 */
#include "imaging/ImageIO.h"
#include "imaging/PCXLoader.h"
#include "formats_ext/graphics/PCXGraphic.h"

#include "FormatTestUtil.h"

#include <cstring>

using namespace qntest;

namespace {

// Takes the last column and row, not the size: the minimum coordinates stay zero, so xmax 640
// means 641 pixels. bytesPerLine counts one plane's row. The 16-bit fields are written low byte
// first.
std::vector<uint8_t> Header(int planes, int xmax, int ymax, int bytesPerLine)
{
    std::vector<uint8_t> h(128, 0);
    h[0] = 10, h[1] = 5, h[2] = 1, h[3] = 8;
    h[8] = uint8_t(xmax), h[9] = uint8_t(xmax >> 8);
    h[10] = uint8_t(ymax), h[11] = uint8_t(ymax >> 8);
    h[65] = uint8_t(planes);
    h[66] = uint8_t(bytesPerLine), h[67] = uint8_t(bytesPerLine >> 8);
    return h;
}

// The stream reads straight from the given bytes, and an exception from the loader passes on to
// the test.
void Load(const std::vector<uint8_t>& bytes, TLinearBitmap& bmp)
{
    TReadOnlyMemoryStream s(bytes.data(), int64_t(bytes.size()));
    PCXLoader().LoadFromStream(s, "PCX", bmp);
}

std::vector<uint8_t> Save(TLinearBitmap& bmp)
{
    TMemoryStream s;
    PCXLoader().SaveToStream(s, "PCX", bmp);
    return s.Data();
}

// Handles the loader's own bitmap type, next to the test utility's version for TBitmap. Only
// visible columns are copied, so row padding can't affect a comparison.
RGBImage ToRGB(const TLinearBitmap& bmp)
{
    RGBImage img{bmp.Width, bmp.Height, {}};
    for (int y = 0; y < bmp.Height; ++y)
        for (int x = 0; x < bmp.Width; ++x) {
            // Palette entries and 24-bit pixels are both stored blue first, which is why the
            // samples are taken as p[2], p[1], p[0].
            const uint8_t* p = bmp.PixelFormat == pf8bitCode ? bmp.Palette + bmp.ScanLine(y)[x] * 3
                                                             : bmp.ScanLine(y) + x * 3;
            img.Pixels.insert(img.Pixels.end(), {p[2], p[1], p[0]});
        }
    return img;
}

} // namespace

// Files written by netpbm and ImageMagick decode to netpbm's pixels.
TEST(PCX, ReadsWhatOtherToolsWrite)
{
    for (const char* name : {"nb8", "nb24", "im8", "im24"}) {
        SCOPED_TRACE(name);
        TLinearBitmap bmp;
        Load(ReadAll(DataFile(std::string("pcx/") + name + ".pcx")), bmp);
        EXPECT_EQ(ToRGB(bmp), ReadPPM(DataFile(std::string("pcx/") + name + ".ppm")));
    }
}

TEST(PCX, PaddingColumnsAreDropped)
{
    // A line has 642 bytes but the picture is 641 wide, leaving one padding column.
    std::vector<uint8_t> f = Header(1, 640, 0, 642);
    // The values stay at or below 100, under the 192 where run bytes begin, so each byte stands
    // for one pixel. Pair 320 is 20, 21: the 20 is the last pixel and the 21 is padding.
    for (int i = 0; i < 642 / 2; ++i)
        f.insert(f.end(), {uint8_t(i % 100), uint8_t(i % 100 + 1)});
    TLinearBitmap bmp;
    Load(f, bmp);
    EXPECT_EQ(bmp.Width, 641);
    EXPECT_EQ(bmp.Height, 1);
    EXPECT_EQ(bmp.ScanLine(0)[640], 20);  // index 640 opens pair 320
}

TEST(PCX, RunCountZeroStoresOnePixel)
{
    std::vector<uint8_t> f = Header(1, 1, 0, 2);
    // The low six bits of a run byte are its count, and 192 has a count of zero. The 7 must still
    // be stored once, or the 9 would land in the first column.
    f.insert(f.end(), {192, 7, 9});
    TLinearBitmap bmp;
    Load(f, bmp);
    EXPECT_EQ(bmp.ScanLine(0)[0], 7);
    EXPECT_EQ(bmp.ScanLine(0)[1], 9);
}

TEST(PCX, RunsContinueAcrossPlaneRows)
{
    // Two pixels: a run of 3 fills red, red, green; then green 20; then a run of blue 30.
    std::vector<uint8_t> f = Header(3, 1, 0, 2);
    // 195 is a run of 3 and 194 a run of 2. With two bytes per plane-row, the planes become red
    // 10, 10, green 10, 20 and blue 30, 30.
    f.insert(f.end(), {195, 10, 20, 194, 30});
    TLinearBitmap bmp;
    Load(f, bmp);
    ASSERT_EQ(bmp.PixelFormat, pf24bitCode);
    const uint8_t* p = bmp.ScanLine(0);
    // Regrouped blue first, the two pixels are 30, 10, 10 and 30, 20, 10.
    EXPECT_EQ(std::vector<uint8_t>(p, p + 6), (std::vector<uint8_t>{30, 10, 10, 30, 20, 10}));
}

TEST(PCX, MissingPaletteMarkerGivesGrey)
{
    std::vector<uint8_t> f = Header(1, 0, 0, 1);
    // The file ends right after its single pixel, so there is no palette to read.
    f.push_back(5);
    TLinearBitmap bmp;
    Load(f, bmp);
    EXPECT_EQ(0, std::memcmp(bmp.Palette, GrayPalette, 768));
}

TEST(PCX, MalformedFilesFail)
{
    TLinearBitmap bmp;
    // Two planes is neither of the layouts the other tests load, which use one or three.
    std::vector<uint8_t> bad = Header(2, 0, 0, 1);
    QN_EXPECT_THROW_MSG(Load(bad, bmp), ELinearBitmap, "Unsupported file format");
    bad = Header(1, 0, 0, 1);
    bad[1] = 3;
    QN_EXPECT_THROW_MSG(Load(bad, bmp), ELinearBitmap, "Unsupported file format");
    // a run that would land beyond the picture
    bad = Header(1, 1, 0, 2);
    // The line has room for two bytes and the run asks for three.
    bad.insert(bad.end(), {195, 1});
    QN_EXPECT_THROW_MSG(Load(bad, bmp), ELinearBitmap, "Error in bitmap data");
    // truncated data
    bad = Header(1, 3, 0, 4);
    // Two literal bytes arrive where the line needs four.
    bad.insert(bad.end(), {1, 2});
    QN_EXPECT_THROW_MSG(Load(bad, bmp), EInOutError, "Read less than expected");
    // 65535 x 65535 in a file of a few bytes: refused before anything is allocated
    bad = Header(3, 65534, 65534, 65535);
    // 255, 1 expands to 63 bytes, nowhere near three planes of 65535 rows.
    bad.insert(bad.end(), {255, 1});
    QN_EXPECT_THROW_MSG(Load(bad, bmp), EInOutError, "Read less than expected");
    // The bytes per line are zero here.
    bad = Header(1, 0, 5, 0);
    QN_EXPECT_THROW_MSG(Load(bad, bmp), ELinearBitmap, "Invalid bitmap size");
    // a width beyond the bytes per line: a huge blank canvas from a few bytes
    bad = Header(1, 15999, 15999, 1);
    // 300 bytes are also too few for 16000 rows, yet the expected message is about the line width,
    // so that check comes before the data is read.
    bad.resize(bad.size() + 300, 1);
    QN_EXPECT_THROW_MSG(Load(bad, bmp), ELinearBitmap, "PCX: bytes per line 1 below the width 16000");
    // 100 bytes don't even fill the 128-byte header.
    QN_EXPECT_THROW_MSG(Load(std::vector<uint8_t>(100, 10), bmp), EInOutError, "Read less than expected");
}

TEST(PCX, WritesEightBitRowsWithRunsEndingAtRowEnds)
{
    TLinearBitmap bmp;
    bmp.New(100, 2, pf8bitCode);
    bmp.FillBytes(7);
    for (int i = 0; i < 768; ++i)
        bmp.Palette[i] = uint8_t(i);
    std::vector<uint8_t> f = Save(bmp);

    std::vector<uint8_t> header = Header(1, 99, 1, 100);
    // The writer stores a resolution of 96 in both directions, which Header leaves at zero.
    header[12] = 96, header[14] = 96;
    EXPECT_EQ(std::vector<uint8_t>(f.begin(), f.begin() + 128), header);
    // The last 769 bytes are the palette marker and 256 three-byte entries.
    std::vector<uint8_t> body(f.begin() + 128, f.end() - 769);
    // A count has six bits, so 63 is the longest run: a row of 100 becomes 63 + 37, written as 255
    // and 229. The second row starts a new run though its value is the same.
    EXPECT_EQ(body, (std::vector<uint8_t>{255, 7, 229, 7, 255, 7, 229, 7}));
    EXPECT_EQ(f[f.size() - 769], 12);
    // Entry 0 is 0, 1, 2 in memory, blue first, so the file has red 2 first and blue 0 two bytes
    // later.
    EXPECT_EQ(f[f.size() - 768], 2);  // palette entry 0 as red, green, blue
    EXPECT_EQ(f[f.size() - 766], 0);
}

TEST(PCX, WritesHighValuesAsRunsAndTrueColourAsPlaneRows)
{
    TLinearBitmap bmp;
    bmp.New(3, 1, pf24bitCode);
    // Split by plane, the rows are red 200, 200, 9, green 2, 2, 9 and blue 1, 1, 9.
    const uint8_t px[] = {1, 2, 200, 1, 2, 200, 9, 9, 9};  // blue, green, red
    std::memcpy(bmp.ScanLine(0), px, 9);
    std::vector<uint8_t> f = Save(bmp);
    EXPECT_EQ(f[65], 3);
    EXPECT_EQ(std::vector<uint8_t>(f.begin() + 128, f.end()),
              (std::vector<uint8_t>{194, 200, 9, 194, 2, 9, 194, 1, 9}));

    TLinearBitmap gray;
    gray.New(1, 1, pf8bitCode);
    gray.ScanLine(0)[0] = 200;
    f = Save(gray);
    // A lone 200 would read back as a run byte, so it is written as a run of one: 193, 200.
    EXPECT_EQ(f[128], 193);
    EXPECT_EQ(f[129], 200);
}

TEST(PCX, RoundTripsBothDepths)
{
    for (uint8_t pf : {pf8bitCode, pf24bitCode}) {
        TLinearBitmap a;
        a.New(37, 5, pf);
        // The pattern includes values of 192 and above, such as 7 * 31 = 217 at i = 3 in the first
        // row, which need the run form even when single.
        for (int y = 0; y < 5; ++y)
            for (int i = 0; i < a.BytesPerLine; ++i)
                a.ScanLine(y)[i] = uint8_t((i * 7 + y) / 3 * 31);
        // A bitmap without a palette skips this step.
        if (a.Palette)
            for (int i = 0; i < 768; ++i)
                a.Palette[i] = uint8_t(255 - i);
        std::vector<uint8_t> f = Save(a);
        TLinearBitmap b;
        Load(f, b);
        EXPECT_EQ(ToRGB(a), ToRGB(b));
    }
}

TEST(PCX, GraphicLoadsThroughThePictureRegistry)
{
    InitializeImagingUnits();
    TempDir dir;
    std::filesystem::copy_file(DataFile("pcx/nb24.pcx"), dir / "a.pcx");
    TPicture pic;
    pic.LoadFromFile(dir / "a.pcx");
    // The extended family registers "pcx" last, so its reader serves the picture registry.
    ASSERT_NE(dynamic_cast<ExtendedGraphics::TPCXGraphic*>(pic.Graphic()), nullptr);
    EXPECT_EQ(pic.Width(), 13);
    EXPECT_EQ(pic.Height(), 7);
    // The extension matches in either case, since "PCX" is used elsewhere; "PCC" is not accepted.
    EXPECT_TRUE(PCXLoader().CanLoad("pcx"));
    EXPECT_FALSE(PCXLoader().CanLoad("PCC"));
    EXPECT_EQ(PCXLoader().GetLoadFilter(), "Zsoft Paintbrush (*.pcx)|*.pcx");
}
