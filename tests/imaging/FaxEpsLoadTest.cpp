// Fax files and EPS previews open through the load/save switch's picture registry, while ".tif"
// stays with libtiff.
#include "imaging/ImageIO.h"
#include "imaging/TIFFImage.h"
#include "support/Files.h"
#include "support/Pam.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

const std::string kFax = std::string(QN_TEST_DATA) + "/fax/";

// Colours only: the switch's picture and libtiff's 32-bit one differ in their fourth byte.
std::vector<uint8_t> rgbOf(TBitmap& bitmap)
{
    std::vector<uint8_t> rgba = PamFromBitmap(bitmap).rgba, rgb;
    for (size_t i = 0; i < rgba.size(); ++i)
        if (i % 4 != 3)
            rgb.push_back(rgba[i]);
    return rgb;
}

}  // namespace

TEST(ImageIO, FaxAndEPSFilesOpenThroughThePictureRegistry)
{
    testfiles::TempDir dir("faxeps");
    const std::vector<uint8_t> eps = testfiles::ReadAll(kFax + "preview.eps");
    testfiles::WriteAll(dir.path("preview.tif"), std::vector<uint8_t>(eps.begin() + 1000, eps.end()));
    const struct {
        std::string file, libtiffFile;
    } cases[] = {
        {kFax + "g3.fax", kFax + "g3.fax"},
        {kFax + "zip-predictor.fax", kFax + "zip-predictor.fax"},
        {kFax + "preview.eps", dir.path("preview.tif")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.file);
        TImages images;
        images.AskOptions = 0;
        ASSERT_TRUE(images.LoadImageFile(c.file));
        EXPECT_EQ(images.LoadFormat, 8);
        TBitmap reference;
        LoadTIFF(c.libtiffFile, reference);
        EXPECT_EQ(rgbOf(images.Picture.Bitmap()), rgbOf(reference));
    }

    // The fax reader refuses tiles; ".tif" files with tiles open, through libtiff.
    TImages images;
    ASSERT_TRUE(images.LoadImageFile(std::string(QN_TEST_DATA) + "/tiff/rgb-tiled.tif"));
    EXPECT_EQ(images.LoadFormat, 4);

    // The command-line check tool opens them too.
    for (const char* name : {"g3.fax", "preview.eps"}) {
        const std::string out = dir.path("dump.txt");
        const std::string cmd = std::string(QN_TOOLS_DIR) + "/imgdump " + kFax + name + " > " + out;
        ASSERT_EQ(std::system(cmd.c_str()), 0) << name;
        std::ifstream in(out);
        std::string line;
        std::getline(in, line);
        EXPECT_EQ(line.substr(0, line.find(' ')), std::string(name) == "g3.fax" ? "203x67" : "37x23");
    }
}
