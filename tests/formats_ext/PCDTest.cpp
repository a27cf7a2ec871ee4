#include "formats_ext/graphics/PCDGraphic.h"
#include "support/ExceptionText.h"
#include "support/Files.h"
#include "support/GraphicBytes.h"
#include "support/PhotoCDPack.h"
#include "support/Pam.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <functional>

using testsupport::messageOf;
using testsupport::load;

namespace {

using Bytes = std::vector<uint8_t>;
std::array<int, 3> bgr(TBitmap& b, int x, int y)
{
    const uint8_t* p = b.ScanLine(y) + 3 * x;
    return {p[0], p[1], p[2]};
}

}  // namespace

TEST(PCD, UpsampleByTwo)
{
    // Constant planes stay constant; edges repeat or average as the rule says.
    std::vector<uint8_t> plane(4 * 4, 0);
    const uint8_t source[2][2] = {{10, 20}, {30, 41}};
    for (int y = 0; y < 2; ++y)
        for (int x = 0; x < 2; ++x)
            plane[size_t(y * 4 + x)] = source[y][x];
    UpsampleByTwo(2, 2, 4, plane.data());
    const std::vector<uint8_t> expected = {10, 15, 20, 20,   //
                                           20, 25, 31, 31,   // (10 + 20 + 30 + 41 + 2) div 4 = 25
                                           30, 36, 41, 41,   //
                                           30, 36, 41, 41};  // the last row repeats the one above
    EXPECT_EQ(plane, expected);

    std::vector<uint8_t> flat(16 * 12, 0);
    for (int y = 0; y < 6; ++y)
        std::memset(&flat[size_t(y) * 16], 99, 8);
    UpsampleByTwo(8, 6, 16, flat.data());
    EXPECT_EQ(flat, std::vector<uint8_t>(16 * 12, 99));
}

TEST(PCD, HeaderForEachResolution)
{
    const Bytes pack = testfiles::PhotoCDPack(0, [](int, int) { return std::array<uint8_t, 3>{0, 156, 137}; });
    TReadOnlyMemoryStream stream(pack.data(), int64_t(pack.size()));
    TPCDGraphic g;
    EXPECT_TRUE(g.CanLoadStream(stream));
    EXPECT_EQ(stream.Position(), 0);
    const struct {
        uint32_t index;
        int width, height;
        uint8_t compression;
    } cases[] = {{0, 192, 128, ctNone}, {2, 768, 512, ctNone}, {4, 3072, 2048, ctPCDHuffmann}, {9, 6144, 4096, ctPCDHuffmann}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.index);
        stream.SetPosition(0);
        ASSERT_TRUE(g.ReadImageHeader(stream, c.index));
        EXPECT_EQ(g.ImageProperties.Width, c.width);
        EXPECT_EQ(g.ImageProperties.Height, c.height);
        EXPECT_EQ(g.ImageProperties.Compression, c.compression);
        EXPECT_EQ(g.ImageProperties.ColorScheme, csPhotoYCC);
        EXPECT_EQ(g.ImageProperties.ImageCount, 1);
    }
}

TEST(PCD, BaseImageAndRotations)
{
    // Luma carries the position, chroma is neutral: blue = green = red = 1.3584 Y (Photo-CD's
    // luma gain).
    auto sample = [](int x, int y) { return std::array<uint8_t, 3>{uint8_t((x + 3 * y) & 255), 156, 137}; };
    const struct {
        uint8_t rotation;
        int width, height;
        int x, y;        // where to look
        int sx, sy;      // the source pixel expected there
    } cases[] = {
        {0, 768, 512, 5, 7, 5, 7},
        {2, 768, 512, 100, 0, 100, 0},
        {1, 512, 768, 0, 0, 767, 0},    // top-left: the right end of the first row
        {3, 512, 768, 511, 0, 0, 0},    // top-right: source (0, 0)
        {1, 512, 768, 10, 700, 67, 10},
        {3, 512, 768, 100, 20, 20, 411},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << "rotation " << int(c.rotation) << " at " << c.x << "," << c.y);
        TPCDGraphic g;
        load(g, testfiles::PhotoCDPack(c.rotation, sample));
        ASSERT_EQ(g.PixelFormat(), pf24bit);
        ASSERT_EQ(g.Width(), c.width);
        ASSERT_EQ(g.Height(), c.height);
        const int v = std::min(255, int(std::lround(1.3584 * sample(c.sx, c.sy)[0])));
        EXPECT_EQ(bgr(g, c.x, c.y), (std::array<int, 3>{v, v, v}));
    }
}

// The 8-bit PhotoYCC conversion with Photo-CD's luma and chroma gains: a white of Y = 188 is white,
// not grey 188; colours as the Part's 16-bit formula gives them.
TEST(PCD, PhotoCDColours)
{
    const struct {
        uint8_t y, c1, c2;
        std::array<int, 3> bgr;
    } cases[] = {
        {188, 156, 137, {255, 255, 255}},
        {94, 156, 137, {128, 128, 128}},  // 1.3584 x 94 = 127.7
        {100, 120, 180, {56, 111, 214}},  // red 135.84 + 78.32, green 135.84 + 15.49 - 39.87
        {0, 156, 137, {0, 0, 0}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << int(c.y) << "," << int(c.c1) << "," << int(c.c2));
        TPCDGraphic g;
        load(g, testfiles::PhotoCDPack(c.y, c.c1, c.c2));
        EXPECT_EQ(bgr(g, 300, 200), c.bgr);
    }
}

TEST(PCD, FilesWithoutPictureOrCutShortRaise)
{
    TPCDGraphic g;
    Bytes none(200000, 0);
    // Without either signature there is no picture: an error, not an empty image.
    EXPECT_EQ(messageOf([&] { load(g, none); }), "Cannot load image. Invalid or unexpected PCD image format.");
    Bytes cut = testfiles::PhotoCDPack(0, [](int, int) { return std::array<uint8_t, 3>{1, 2, 3}; });
    cut.resize(cut.size() - 1);
    EXPECT_EQ(messageOf([&] { load(g, cut); }), "Stream read error");
    EXPECT_EQ(messageOf([&] { load(g, Bytes(100, 0)); }), "Stream read error");
    EXPECT_TRUE(g.Empty());
}

// ImageMagick writes Photo-CD image packs, a portrait picture with rotation 1, each centred on the
// Base image. Its own reading of them is no reference (it reads its files back in other colours),
// so the check is of the picture it was given: a white top-left quarter, a red bottom-right one,
// dark grey elsewhere, in their places and the right way up. ImageMagick stores luma without
// Photo-CD's scale (white as Y = 255, not 188), so its 20% grey (Y = 56) shows lighter, as 76.
TEST(PCD, FilesOfImageMagick)
{
    if (std::system("convert -version > /dev/null 2>&1") != 0)
        GTEST_SKIP() << "ImageMagick missing";
    testfiles::TempDir dir("pcd");
    const struct {
        int width, height;
    } cases[] = {{300, 200}, {200, 300}};
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
        const int w = c.width, h = c.height;
        const std::string pcd = dir.path("a.pcd");
        const std::string command = "convert -size " + std::to_string(w) + "x" + std::to_string(h) +
                                    " xc:gray20 -fill white -draw 'rectangle 0,0 " + std::to_string(w / 2 - 1) + "," +
                                    std::to_string(h / 2 - 1) + "' -fill '#d02020' -draw 'rectangle " +
                                    std::to_string(w / 2) + "," + std::to_string(h / 2) + " " +
                                    std::to_string(w - 1) + "," + std::to_string(h - 1) + "' " + pcd;
        ASSERT_EQ(std::system(command.c_str()), 0);
        TPCDGraphic g;
        g.LoadFromFile(pcd);
        const bool upright = h > w;
        ASSERT_EQ(g.ImageProperties.Rotation, upright ? 1 : 0);
        ASSERT_EQ(g.Width(), upright ? 512 : 768);
        ASSERT_EQ(g.Height(), upright ? 768 : 512);
        const int left = (g.Width() - w) / 2, top = (g.Height() - h) / 2;
        auto at = [&](int qx, int qy) { return bgr(g, left + w / 4 + qx * w / 2, top + h / 4 + qy * h / 2); };
        for (int v : at(0, 0))
            EXPECT_GE(v, 240);
        for (const auto& dark : {at(1, 0), at(0, 1)}) {
            EXPECT_NEAR(dark[0], 60, 20);
            EXPECT_LE(std::max({dark[0], dark[1], dark[2]}) - std::min({dark[0], dark[1], dark[2]}), 4);
        }
        const auto red = at(1, 1);
        EXPECT_GE(red[2], 200);
        EXPECT_LT(red[1], 90);
        EXPECT_LT(red[0], 60);
    }
}
