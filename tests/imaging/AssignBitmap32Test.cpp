// The controller hands every edited picture to the loader as a TBitmap32.
#include "FormatTestUtil.h"
#include "imaging/IconList.h"
#include "imaging/ImageIO.h"
#include "platform/filestreams/Streams.h"
#include "platform/graphics32/GR32.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <algorithm>

TEST(ImageIO, AssignBitmap32KeepsAlphaAt32Bits)
{
    TBitmap32 b(2, 1);
    b.SetPixel(0, 0, Color32(10, 20, 30, 40));
    b.SetPixel(1, 0, Color32(1, 2, 3, 255));
    TImages images;
    images.AssignBitmap32(b);
    TBitmap& bmp = images.Picture.Bitmap();
    ASSERT_EQ(bmp.PixelFormat(), pf32bit);
    ASSERT_EQ(bmp.Width(), 2);
    const uint8_t* p = bmp.ScanLine(0);
    EXPECT_EQ(p[0], 30);
    EXPECT_EQ(p[1], 20);
    EXPECT_EQ(p[2], 10);
    EXPECT_EQ(p[3], 40);
    EXPECT_EQ(images.PixelFormatName, TImages::PixelFormatNameOf(pf32bit));

    // And back: the round trip keeps every byte.
    TBitmap32 back;
    back.Assign(bmp);
    EXPECT_EQ(back.Pixel(0, 0), b.Pixel(0, 0));
    EXPECT_EQ(back.Pixel(1, 0), b.Pixel(1, 0));
}

// Pictures whose transparency is one colour (tRNS naming a colour or a palette entry, an icon's
// mask) reach the view's bitmap with that colour at alpha 0; what the reader delivers keeps it.
// Each picture is 6 x 4: black top row, the key below, one white pixel at (1, 2).
TEST(ImageIO, KeyedPicturesGiveTheirTransparentColourAlphaZero)
{
    testfiles::TempDir t("keyed");
    // A 4-bit icon of 6 x 4: index 1 black in the top row, index 2 white at (1, 2), the rest
    // masked (its colour bits say index 3, blue, which the mask hides).
    TIconList icon;
    icon.FileType = 1;
    TIconImage& im = icon.NewImage(6, 4, 4);
    const uint8_t pal[4][3] = {{0, 0, 0}, {0, 0, 0}, {255, 255, 255}, {0, 0, 255}};
    for (int i = 0; i < 4; ++i)
        std::copy(pal[i], pal[i] + 3, &im.Palette[4 * i]);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 6; ++x) {
            const int fileRow = 3 - y, index = y == 0 ? 1 : (x == 1 && y == 2) ? 2 : 3;
            uint8_t& nibble = im.XorBits[size_t(fileRow) * im.XorLineBytes + x / 2];
            nibble = uint8_t(nibble | (x % 2 ? index : index << 4));
            if (index == 3)
                im.AndMask[size_t(fileRow) * im.AndLineBytes] |= uint8_t(0x80 >> x);
        }
    {
        TFileStream out(t.path("masked.ico"), fmCreate);
        icon.SaveToStream(out);
    }
    const struct {
        std::string file;
        TColor32 key;
    } cases[] = {
        {qntest::DataFile("png/keyed-rgb.png").string(), Color32(0, 255, 0)},
        {qntest::DataFile("png/keyed-grey.png").string(), Color32(128, 128, 128)},
        {qntest::DataFile("png/keyed-palette.png").string(), Color32(0, 255, 0)},
        {t.path("masked.ico"), Color32(255, 0, 255)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TImageRead read = TImages::ReadImageFile(c.file);
        ASSERT_EQ(read.Bitmap.Width(), 6);
        ASSERT_EQ(read.Bitmap.Height(), 4);
        TBitmap32 shown;
        shown.Assign(read.Bitmap);
        for (int y = 0; y < 4; ++y)
            for (int x = 0; x < 6; ++x) {
                SCOPED_TRACE(testing::Message() << x << ", " << y);
                const TColor32 want = y == 0 ? clBlack32 : (x == 1 && y == 2) ? clWhite32 : SetAlpha(c.key, 0);
                EXPECT_EQ(shown.Pixel(x, y), want);
            }
        // The reader's picture is as before: a palette with tRNS gives 32-bit alpha, the others
        // keep the key as an opaque colour.
        if (read.Bitmap.PixelFormat() == pf32bit)
            continue;
        TBitmap plain = read.Bitmap;
        plain.SetTransparent(false);
        TBitmap32 opaque;
        opaque.Assign(plain);
        EXPECT_EQ(opaque.Pixel(0, 1), c.key);
    }
}
