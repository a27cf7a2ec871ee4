// SGI, Alias/Wavefront, Autodesk, PCX-family, portable-map and Dr. Halo files through the load/save
// switch: each extension opens with its load code, and what "Save As" writes as SGI reads back.
#include "imaging/ImageIO.h"
#include "support/Pam.h"

#include "FormatTestUtil.h"

using namespace qntest;

namespace {

// Red, green, blue of a PAM reference.
RGBImage rgbOfPam(const std::filesystem::path& file)
{
    PamImage pam;
    EXPECT_TRUE(ReadPam(file.string(), pam)) << file;
    RGBImage rgb{pam.width, pam.height, {}};
    for (size_t i = 0; i < pam.rgba.size(); ++i)
        if (i % 4 != 3)
            rgb.Pixels.push_back(pam.rgba[i]);
    return rgb;
}

}  // namespace

TEST(ExtendedReadersSwitch, OpensEachExtension)
{
    InitializeImagingUnits();
    TempDir dir;
    const struct {
        const char* fixture;
        const char* reference;  // empty: only the size is compared
        const char* name;
        int code;
    } cases[] = {
        {"sgi/im-rle24.sgi", "sgi/im-rle24.pam", "a.sgi", 8},
        {"sgi/nb-rle24.rgb", "sgi/nb-rle24.pam", "a.RGB", 8},
        {"sgi/im-grey.bw", "sgi/im-grey.pam", "a.bw", 8},
        {"sgi/im-rle32.rgba", "", "a.rgba", 8},
        {"sgi/built.rla", "", "a.rla", 8},
        {"sgi/built.rla", "", "a.rpf", 8},
        {"sgi/built.cel", "", "a.cel", 8},
        {"sgi/built.cel", "", "a.PIC", 8},
        {"sgi/built.cut", "", "a.cut", 8},
        {"pcxfamily/nb-packed4.pcc", "pcxfamily/nb-packed4.pam", "a.pcc", 8},
        {"pcxfamily/nb-mono.scr", "pcxfamily/nb-mono.pam", "a.scr", 8},
        {"pcxfamily/nb-8bit.pcx", "pcxfamily/nb-8bit.pam", "a.pcx", 7},
        {"pcxfamily/nb-p4.pbm", "pcxfamily/nb-p4.pam", "a.pbm", 8},
        {"pcxfamily/nb-p5.pgm", "pcxfamily/nb-p5.pam", "a.pgm", 7},
        {"pcxfamily/nb-p3.ppm", "pcxfamily/nb-p3.pam", "a.ppm", 7},
        {"pcxfamily/nb-p6.ppm", "pcxfamily/nb-p6.pam", "a.PNM", 7},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::filesystem::copy_file(DataFile(c.fixture), dir / c.name, std::filesystem::copy_options::overwrite_existing);
        TImages images;
        ASSERT_TRUE(images.LoadImageFile((dir / c.name).string()));
        EXPECT_EQ(images.LoadFormat, c.code);
        TBitmap& b = images.Picture.Bitmap();
        EXPECT_FALSE(b.Empty());
        if (*c.reference)
            EXPECT_EQ(ToRGB(b), rgbOfPam(DataFile(c.reference)));
    }
}

TEST(ExtendedReadersSwitch, SavedSGIReadsBack)
{
    InitializeImagingUnits();
    TempDir dir;
    TImages source;
    ASSERT_TRUE(source.LoadImageFile(DataFile("sgi/nb-rle24.rgb").string()));
    const RGBImage original = ToRGB(source.Picture.Bitmap());
    for (const char* name : {"a.sgi", "a.rgb", "a.rgba"}) {
        SCOPED_TRACE(name);
        ASSERT_EQ(source.SaveImageFile((dir / name).string()), 1);
        TImages back;
        ASSERT_TRUE(back.LoadImageFile((dir / name).string()));
        EXPECT_EQ(ToRGB(back.Picture.Bitmap()), original);
    }
}

// Pictures whose alpha the extended readers now keep (PNG grey with alpha and palettes with tRNS,
// Truevision grey with alpha) open as 32-bit pictures, and "Save As" PNG or Truevision writes
// that alpha back: each reads back pixel for pixel.
TEST(ExtendedReadersSwitch, TransparencySurvivesOpenAndSave)
{
    InitializeImagingUnits();
    TempDir dir;
    for (const char* fixture :
         {"png/pil-la.png", "png/pil-p-trns.png", "png/magick-greyalpha16.png", "tga/pil-la-r.tga"}) {
        SCOPED_TRACE(fixture);
        const std::filesystem::path source = DataFile(fixture);
        TImages images;
        ASSERT_TRUE(images.LoadImageFile(source.string()));
        EXPECT_EQ(images.Picture.Bitmap().PixelFormat(), pf32bit);
        if (images.Picture.Bitmap().PixelFormat() != pf32bit)
            continue;
        const PamImage loaded = PamFromBitmap(images.Picture.Bitmap());
        bool clear = false;
        for (size_t i = 3; i < loaded.rgba.size(); i += 4)
            clear |= loaded.rgba[i] < 128;
        EXPECT_TRUE(clear);
        for (const char* name : {"saved.png", "saved.tga"}) {
            SCOPED_TRACE(name);
            TImages writer;
            writer.Picture.Bitmap() = images.Picture.Bitmap();
            ASSERT_EQ(writer.SaveImageFile((dir / name).string()), 1);
            TImages back;
            ASSERT_TRUE(back.LoadImageFile((dir / name).string()));
            ASSERT_EQ(back.Picture.Bitmap().PixelFormat(), pf32bit);
            EXPECT_EQ(PamFromBitmap(back.Picture.Bitmap()).rgba, loaded.rgba);
        }
    }
}
