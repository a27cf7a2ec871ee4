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
