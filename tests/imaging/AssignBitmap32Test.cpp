// The controller hands every edited picture to the loader as a TBitmap32.
#include "imaging/ImageIO.h"
#include "platform/graphics32/GR32.h"

#include <gtest/gtest.h>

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
