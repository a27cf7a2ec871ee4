// Photoshop, Paintshop Pro and Photo-CD files through the load/save switch: each extension opens
// with the picture registry's load code.
#include "imaging/ImageIO.h"

#include "support/PhotoCDPack.h"

#include "FormatTestUtil.h"

using namespace qntest;

TEST(PhotoshopFamilySwitch, OpensEachExtension)
{
    InitializeImagingUnits();
    TempDir dir;
    WriteAll(dir / "a.pcd", testfiles::PhotoCDPack(128, 156, 137));
    const struct {
        const char* fixture;  // empty: the Photo-CD pack written above
        const char* name;
        int width, height;
    } cases[] = {
        {"psd/rgb8.psd", "a.psd", 37, 23},
        {"psd/grey8.psd", "a.PDD", 37, 23},
        {"psp/rgb-deflate.psp", "a.psp", 3, 2},
        {"", "a.pcd", 768, 512},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        if (*c.fixture)
            std::filesystem::copy_file(DataFile(c.fixture), dir / c.name);
        TImages images;
        ASSERT_TRUE(images.LoadImageFile((dir / c.name).string()));
        EXPECT_EQ(images.LoadFormat, 8);
        EXPECT_EQ(images.Picture.Bitmap().Width(), c.width);
        EXPECT_EQ(images.Picture.Bitmap().Height(), c.height);
    }
}
