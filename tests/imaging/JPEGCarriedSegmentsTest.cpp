// A photo saved as JPEG again keeps its EXIF (fitted to the new size, without the old thumbnail),
// its ICC profile and its IPTC data; the program's comment is written as before.
#include "imaging/ImageIO.h"
#include "imaging/JPEGComment.h"
#include "support/Command.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

const std::string kCamera = std::string(QN_TEST_DATA) + "/exif/camera.jpg";

std::string run(const std::string& cmd) { return testfiles::CommandOutput(cmd); }

struct Carried : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("qn-carried-" + std::to_string(::getpid()));
    void SetUp() override { fs::create_directories(dir); }
    void TearDown() override { fs::remove_all(dir); }
};

} // namespace

TEST_F(Carried, AResizedPhotoSavedAsJPEGKeepsItsExifIccAndIptc)
{
    TImages images;
    images.AskOptions = 0;
    ASSERT_TRUE(images.LoadImageFile(kCamera));
    ASSERT_FALSE(images.JPEGSegments.empty());
    images.Picture.Bitmap().SetSize(32, 24);
    const std::string out = (dir / "small.jpg").string();
    ASSERT_EQ(images.SaveImageFile(out), 1);

    const std::string dump = run(std::string(QN_TOOLS_DIR) + "/exifdump " + out);
    EXPECT_NE(dump.find("Make: Canon\n"), std::string::npos) << dump;
    EXPECT_NE(dump.find("Model: Canon EOS 5D\n"), std::string::npos);
    EXPECT_NE(dump.find("Exif Image Width: 32\n"), std::string::npos);
    EXPECT_NE(dump.find("Exif Image Length: 24\n"), std::string::npos);
    EXPECT_NE(dump.find("City: Kiel\n"), std::string::npos);
    EXPECT_NE(dump.find("Object name: Harbour\n"), std::string::npos);
    // The program's comment, as for every JPEG it writes.
    EXPECT_EQ(ReadJPEGCommentText(out), ProgramJPEGComment());
    const std::string segments = ReadJPEGCarriedSegments(out);
    EXPECT_NE(segments.find("ICC_PROFILE"), std::string::npos);
    EXPECT_NE(segments.find("Photoshop 3.0"), std::string::npos);

    // The old thumbnail is gone; exiftool reads the rest as the camera wrote it.
    if (fs::exists("/usr/bin/exiftool")) {
        const std::string tool = run("/usr/bin/exiftool -s -G1 -IFD1:all -ExifImageWidth -ICC_Profile:ProfileDescription " + out);
        EXPECT_EQ(tool.find("[IFD1]"), std::string::npos) << tool;
        EXPECT_NE(tool.find("ExifImageWidth                  : 32"), std::string::npos) << tool;
        EXPECT_NE(tool.find("Artifex Software sRGB ICC Profile"), std::string::npos) << tool;
        EXPECT_EQ(run("/usr/bin/exiftool -validate -warning -s -s -s " + out + " 2>&1").find("Error"), std::string::npos);
    }

    // Another format, or a picture that was not a JPEG, carries nothing.
    TImages png;
    png.AskOptions = 0;
    png.Picture.Bitmap().SetSize(4, 4);
    const std::string plain = (dir / "plain.jpg").string();
    ASSERT_EQ(png.SaveImageFile(plain), 1);
    EXPECT_EQ(ReadJPEGCarriedSegments(plain), "");
    // The options do not keep them for the next save.
    EXPECT_TRUE(images.SaveOptions.JPEGSegments.empty());
}

// Every JPEG written of a photo keeps the photo's own comment; the program's line goes only into
// a JPEG whose picture has none. The EXIF and XMP orientation stay unless the picture was turned:
// then its pixels are saved as shown, and the tags say 1 ("as stored").
TEST_F(Carried, ThePhotosCommentStaysAndATurnedPictureIsUpright)
{
    const std::string tagged = (dir / "tagged.jpg").string();
    fs::copy_file(kCamera, tagged);
    ASSERT_EQ(std::system(("exiftool -q -overwrite_original -n -Orientation=6 -XMP-tiff:Orientation=6 "
                           "-Comment='Harbour at dawn' " + tagged).c_str()), 0);
    auto orientation = [](const std::string& file) {
        return run("exiftool -n -s -s -s -EXIF:Orientation -XMP:Orientation " + file);
    };
    ASSERT_EQ(orientation(tagged), "6\n6\n");

    TImages images;
    images.AskOptions = 0;
    ASSERT_TRUE(images.LoadImageFile(tagged));
    EXPECT_EQ(images.Comment, "Harbour at dawn");
    const std::string kept = (dir / "kept.jpg").string();
    ASSERT_EQ(images.SaveImageFile(kept), 1);
    EXPECT_EQ(run("rdjpgcom " + kept), "Harbour at dawn\n");
    EXPECT_EQ(orientation(kept), "6\n6\n");

    images.Turned = true;
    const std::string turned = (dir / "turned.jpg").string();
    ASSERT_EQ(images.SaveImageFile(turned), 1);
    EXPECT_EQ(orientation(turned), "1\n1\n");
    EXPECT_EQ(run("exiftool -validate -warning -s -s -s " + turned + " 2>&1").find("Error"), std::string::npos);
    EXPECT_EQ(run("rdjpgcom " + turned), "Harbour at dawn\n");

    // A photo that came without a comment.
    ASSERT_TRUE(images.LoadImageFile(kCamera));
    const std::string plain = (dir / "plain.jpg").string();
    ASSERT_EQ(images.SaveImageFile(plain), 1);
    EXPECT_EQ(run("rdjpgcom " + plain), ProgramJPEGComment() + "\n");
}

TEST_F(Carried, BrokenExifIsLeftOutAndBrokenStreamsCarryNothing)
{
    std::ifstream in(kCamera, std::ios::binary);
    const std::string file((std::istreambuf_iterator<char>(in)), {});
    const std::string segments = JPEGCarriedSegmentsFromBytes(reinterpret_cast<const uint8_t*>(file.data()), file.size());
    ASSERT_GE(segments.size(), 30u);
    EXPECT_EQ(uint8_t(segments[1]), 0xE1);
    // An IFD offset pointing past the block: the EXIF segment goes, the others stay.
    std::string bad = segments;
    bad[10 + 4] = char(0x7F);
    const std::string fitted = FitJPEGCarriedSegments(bad, 5, 5);
    EXPECT_EQ(fitted.find("Exif"), std::string::npos);
    EXPECT_NE(fitted.find("ICC_PROFILE"), std::string::npos);
    // A stream cut inside a segment, or without a start marker, carries nothing.
    const size_t cut = file.find("ICC_PROFILE") + 20;
    EXPECT_EQ(JPEGCarriedSegmentsFromBytes(reinterpret_cast<const uint8_t*>(file.data()), cut), "");
    EXPECT_EQ(JPEGCarriedSegmentsFromBytes(reinterpret_cast<const uint8_t*>(file.data()) + 2, file.size() - 2), "");
    // Every cut of the segments is fitted without reading outside them.
    for (size_t n = 0; n < segments.size(); n += 7)
        FitJPEGCarriedSegments(segments.substr(0, n), 1, 1);
}
