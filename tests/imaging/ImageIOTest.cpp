/*
 * Exercises picture loading and saving through TImages, from the lookup of format codes by
 * extension to real files on disk. The round-trip tests load a fixture, save it under a temporary
 * name, load that file into a second TImages and compare both bitmaps as RGBA bytes through
 * PamFromBitmap. A failing load or save has to leave the earlier picture or file as it was. Tests
 * that call tempDir() share one directory per process, so their file names must differ. Some tests
 * run command-line tools through std::system and need these on the machine.
 */
#include "imaging/ImageIO.h"
#include "platform/filestreams/SafeWrite.h"
#include "support/Pam.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

namespace {

// The process id keeps parallel runs apart. create_directories accepts an existing directory, so a
// test may call this as often as it likes and gets the same path.
std::filesystem::path tempDir()
{
    auto d = std::filesystem::temp_directory_path() / ("qn-imageio-" + std::to_string(::getpid()));
    std::filesystem::create_directories(d);
    return d;
}

// Covers the bmp folder only; tests that need tga, gif or tiff data build their paths from
// QN_TEST_DATA themselves.
std::string fixture(const std::string& name) { return std::string(QN_TEST_DATA) + "/bmp/" + name; }

} // namespace

TEST(ImageIO, CodeTables)
{
    struct Case {
        const char* name;
        int load, save;
    };
    // Load and save codes are two separate numberings: ".gif" loads as 5 but saves as 7. 0 means
    // that direction is not available, so ".raw" can only be saved (0, 11) and ".img" only loaded
    // (9, 0). Several extensions may share one code, and case matters in none of the three
    // spellings of ".jpeg".
    const Case cases[] = {
        {"a.JPEG", 3, 3}, {"a.jpeg", 3, 3}, {"a.Jpeg", 3, 3}, {"a.jpe", 0, 0}, {"a.pcx", 7, 10},
        {"a.pcc", 8, 0},  {"a.pbm", 8, 0},  {"a.pgm", 7, 0},  {"a.ppm", 7, 0}, {"a.pnm", 7, 0},
        {"a.raw", 0, 11}, {"a.img", 9, 0},  {"a.pix", 9, 0},  {"a.ada", 1, 1}, {"a.bmp", 2, 2},
        {"a.dib", 2, 2},  {"a.tif", 4, 6},  {"a.gif", 5, 7},  {"a.ras", 6, 8}, {"a.png", 8, 5},
        {"a.tga", 8, 9},  {"a.jp2", 7, 4},  {"a.mng", 7, 10}, {"a.psd", 8, 11}, {"a.sgi", 8, 12},
        {"a.rgb", 8, 12}, {"a.rgba", 8, 13}, {"a.wbmp", 10, 14}, {"a.xpm", 11, 15}, {"a.rsb", 12, 16},
        {"a.ico", 14, 17}, {"a.iff", 13, 0}, {"a.lbm", 13, 0}, {"a.mtv", 9, 11}, {"a.wmf", 7, 10},
        {"noext", 0, 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TImages::GetLoadFormat(c.name), c.load) << c.name;
        EXPECT_EQ(TImages::GetSaveFormat(c.name), c.save) << c.name;
    }
    EXPECT_TRUE(TImages::HasSaveOptions("x.tiff"));
    EXPECT_FALSE(TImages::HasSaveOptions("x.png"));
    std::string ext;
    // The extension comes back in upper case with its dot, and the dot in the directory name
    // "dir.x" must not be taken for its start.
    TImages::GetLoadFormat("dir.x/file.Gif", &ext);
    EXPECT_EQ(ext, ".GIF");
    // Metafiles are drawn with Qt's painter: their start read waits for the GUI application.
    for (const char* name : {"a.emf", "a.WMF", "a.png", "a.eps"})
        EXPECT_FALSE(TImages::ReadsWithoutGui(name)) << name;
    for (const char* name : {"a.jpg", "a.pcx", "a.jp2", "a.bmp"})
        EXPECT_TRUE(TImages::ReadsWithoutGui(name)) << name;
}

TEST(ImageIO, BmpLoadsAndSavesEndToEnd)
{
    TImages images;
    ASSERT_TRUE(images.LoadImageFile(fixture("mono1.bmp")));
    // PixelFormatName describes the file, not the bitmap in memory: the 1 bit file is held as
    // pf24bit.
    EXPECT_EQ(images.PixelFormatName, "1 bit Black && White");
    EXPECT_EQ(images.Picture.Bitmap().PixelFormat(), pf24bit);
    ASSERT_TRUE(images.LoadImageFile(fixture("rgba32.bmp")));
    EXPECT_EQ(images.PixelFormatName, "32 bit True Colors");
    auto out = tempDir() / "copy.bmp";
    EXPECT_EQ(images.SaveImageFile(out.string()), 1);
    TImages again;
    ASSERT_TRUE(again.LoadImageFile(out.string()));
    PamImage a = PamFromBitmap(images.Picture.Bitmap()), b = PamFromBitmap(again.Picture.Bitmap());
    EXPECT_EQ(a.rgba, b.rgba);
    // An extension without a save format gives 0 instead of an exception; 1 is the result of a
    // finished save.
    EXPECT_EQ(images.SaveImageFile((tempDir() / "x.unknown").string()), 0);
    EXPECT_FALSE(images.LoadImageFile("whatever.unknown"));
    // The width is that of rgba32.bmp: the failed load just before must not clear or replace the
    // picture.
    EXPECT_EQ(images.Picture.Bitmap().Width(), 13); // kept
}

// SafeWriteFile hands its callback a temporary path, and the target may change only after the
// callback has returned. Here the callback throws halfway, so the exception must reach the caller,
// the target must keep its text and the temporary must be gone.
TEST(ImageIO, FailedSaveLeavesTheOldFile)
{
    auto target = tempDir() / "keep.bmp";
    {
        std::ofstream f(target);
        f << "precious";
    }
    EXPECT_THROW(SafeWriteFile(target, [](const std::filesystem::path& temp) {
        // The unnamed stream is closed at the end of this statement, so the half-written temporary
        // really exists when the exception is thrown.
        std::ofstream(temp) << "half";
        throw EWriteError("disk full");
    }), EWriteError);
    std::ifstream in(target);
    std::string s;
    in >> s;
    EXPECT_EQ(s, "precious");
    int files = 0;
    // Temporaries are recognised by a leading dot before the target's stem. rfind with position 0
    // matches only at the start of the name, so "keep.bmp" itself is not counted.
    for (auto& e : std::filesystem::directory_iterator(tempDir()))
        files += e.path().filename().string().rfind(".keep", 0) == 0;
    EXPECT_EQ(files, 0);
}

// Saving through a symbolic link writes the link's target and leaves the link a link; an existing
// file keeps its mode, a new one gets what the umask allows any new file.
TEST(ImageIO, SavingThroughALinkWritesItsTargetWithItsMode)
{
    namespace fs = std::filesystem;
    const fs::path dir = fs::temp_directory_path() / "links";
    fs::create_directories(dir / "real");
    TImages images;
    ASSERT_TRUE(images.LoadImageFile(fixture("pal8.bmp")));
    ASSERT_EQ(images.SaveImageFile((dir / "real" / "a.bmp").string()), 1);
    fs::permissions(dir / "real" / "a.bmp", fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // A relative link target is resolved from the link's own directory, not from the working
    // directory. chain.bmp then needs two steps to reach the real file: chain.bmp, link.bmp,
    // real/a.bmp.
    fs::create_symlink("real/a.bmp", dir / "link.bmp");
    fs::create_symlink("link.bmp", dir / "chain.bmp");
    // A different picture from the one already in a.bmp, so that the comparison below shows the
    // saves went through the links.
    ASSERT_TRUE(images.LoadImageFile(fixture("rgb24.bmp")));
    for (const char* name : {"link.bmp", "chain.bmp"}) {
        ASSERT_EQ(images.SaveImageFile((dir / name).string()), 1) << name;
        EXPECT_TRUE(fs::is_symlink(dir / name)) << name;
    }
    EXPECT_EQ(fs::read_symlink(dir / "link.bmp"), "real/a.bmp");
    TImages back;
    ASSERT_TRUE(back.LoadImageFile((dir / "real" / "a.bmp").string()));
    EXPECT_EQ(PamFromBitmap(back.Picture.Bitmap()).rgba, PamFromBitmap(images.Picture.Bitmap()).rgba);
    EXPECT_EQ(fs::status(dir / "real" / "a.bmp").permissions(),
              fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
    // Only the real file and the links: no temporary left anywhere.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 3);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir / "real"), fs::directory_iterator()), 1);
    // A dangling link gets its target created.
    fs::create_symlink("real/new.bmp", dir / "dangling.bmp");
    ASSERT_EQ(images.SaveImageFile((dir / "dangling.bmp").string()), 1);
    EXPECT_TRUE(fs::is_symlink(dir / "dangling.bmp"));
    EXPECT_TRUE(fs::is_regular_file(dir / "real" / "new.bmp"));
    // A new file gets 0666 less the umask, the same as a file any program creates there.
    const fs::path probe = dir / "probe";
    { std::ofstream(probe) << "x"; }
    // Comparing with a probe file avoids reading the umask: with 022, for example, both files get
    // 0644.
    EXPECT_EQ(fs::status(dir / "real" / "new.bmp").permissions(), fs::status(probe).permissions());
}

// Truevision files load through the picture registry and ".TGA" saves run-length files.
TEST(ImageIO, TargaLoadsAndSaves)
{
    const std::string data = std::string(QN_TEST_DATA) + "/tga/";
    TImages images;
    ASSERT_TRUE(images.LoadImageFile(data + "nb-r8.tga"));
    EXPECT_EQ(images.LoadFormat, 8);
    EXPECT_EQ(images.PixelFormatName, "8 bit Pal Colors");
    // The registry is asked by extension without a dot, and "vst" leads to the Truevision format
    // too.
    EXPECT_EQ(TPicture::FindFormat("vst")->description, "Truevision images");

    ASSERT_TRUE(images.LoadImageFile(data + "im-r32.tga"));
    EXPECT_EQ(images.PixelFormatName, "32 bit True Colors");
    const PamImage loaded = PamFromBitmap(images.Picture.Bitmap());
    // The upper-case extension has to select the same save format as ".tga".
    const auto target = tempDir() / "saved.TGA";
    EXPECT_EQ(images.SaveImageFile(target.string()), 1);
    TImages back;
    ASSERT_TRUE(back.LoadImageFile(target.string()));
    EXPECT_EQ(PamFromBitmap(back.Picture.Bitmap()).rgba, loaded.rgba);
}

TEST(ImageIO, ImgdumpMatchesImageMagick)
{
    auto pam = tempDir() / "dump.pam";
    // Decoding starts no GUI application: with no Qt platform to be had, one would abort.
    std::string cmd = "QT_QPA_PLATFORM=no-such-platform " + std::string(QN_TOOLS_DIR) + "/imgdump --pam " +
                      pam.string() + " " + fixture("pal8.bmp") + " > " + (tempDir() / "dump.txt").string();
    ASSERT_EQ(std::system(cmd.c_str()), 0);
    std::ifstream t(tempDir() / "dump.txt");
    std::string line;
    std::getline(t, line);
    // Width, height and bitmap depth come first; the depth is 24 although the fixture is a palette
    // file.
    EXPECT_EQ(line, "13x7 24bit 1");
    PamImage got, ref;
    ASSERT_TRUE(ReadPam(pam.string(), got));
    ASSERT_TRUE(ReadPam(fixture("pal8.pam"), ref));
    // Equal sizes are required first, because the loop indexes both buffers with the same i.
    ASSERT_EQ(got.rgba.size(), ref.rgba.size());
    // Each pixel has four bytes, the last being alpha: i = 7 is the alpha of the second pixel.
    // Colours must equal the reference, while alpha must be 255 whatever the reference holds.
    for (size_t i = 0; i < got.rgba.size(); ++i)
        if (i % 4 != 3)
            ASSERT_EQ(got.rgba[i], ref.rgba[i]) << i;
        else
            ASSERT_EQ(got.rgba[i], 255) << i;
    // A file that cannot be read must show in the exit status, so that scripts can rely on it.
    std::string bad = std::string(QN_TOOLS_DIR) + "/imgdump /nonexistent.bmp 2>/dev/null";
    EXPECT_NE(std::system(bad.c_str()), 0);
}

// A picture read from a file that holds more than it (an animation's other frames, a TIFF's other
// pages, an icon's other sizes) knows what a save over that file destroys, under any name of the
// file; a save elsewhere destroys nothing, and once saved over, the file holds the picture alone.
TEST(ImageIO, WhatASaveOverTheFileReadWouldDestroyIsKnown)
{
    const std::filesystem::path dir = tempDir() / "frames";
    std::filesystem::create_directories(dir);
    const std::string tiffs = std::string(QN_TEST_DATA) + "/tiff/";
    // Three input files become three pages, of which one is loaded, so a save over the file loses
    // two.
    ASSERT_EQ(std::system(("tiffcp " + tiffs + "rgb-lzw.tif " + tiffs + "grey.tif " + tiffs + "rgb-none.tif " +
                           (dir / "pages.tif").string()).c_str()), 0);
    ASSERT_EQ(std::system(("convert -size 16x16 xc:red -size 32x32 xc:blue " + (dir / "sizes.ico").string()).c_str()), 0);
    // The fixtures are copied because the test saves over the files it loads.
    std::filesystem::copy_file(std::string(QN_TEST_DATA) + "/gif/anim3.gif", dir / "anim3.gif");
    std::filesystem::copy_file(std::string(QN_TEST_DATA) + "/gif/rose.gif", dir / "rose.gif");
    // "lost" is the number of pictures in the file beyond the one loaded. rose.gif has none to
    // lose, yet its kind is still reported as "frame".
    const struct {
        const char* name;
        int lost;
        const char* kind;
    } cases[] = {{"anim3.gif", 2, "frame"}, {"pages.tif", 2, "page"}, {"sizes.ico", 1, "image"}, {"rose.gif", 0, "frame"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string file = (dir / c.name).string();
        TImages images;
        images.AskOptions = 0;
        ASSERT_TRUE(images.LoadImageFile(file));
        EXPECT_EQ(images.FramesLostOnReplacing(file), c.lost);
        EXPECT_EQ(images.FrameKind, c.kind);
        const std::string link = (dir / (std::string("link-") + c.name)).string();
        // The link has another path but leads to the same file, so comparing path strings would
        // not be enough to find the loss.
        std::filesystem::create_symlink(file, link);
        EXPECT_EQ(images.FramesLostOnReplacing(link), c.lost);
        images.Picture.Bitmap().SetSize(16, 16);
        const std::string other = (dir / (std::string("other-") + c.name)).string();
        ASSERT_EQ(images.SaveImageFile(other), 1);
        EXPECT_EQ(images.FramesLostOnReplacing(other), 0);
        // Saving elsewhere leaves the loaded file's other pictures in place, so its count must
        // survive that save.
        EXPECT_EQ(images.FramesLostOnReplacing(file), c.lost);
        ASSERT_EQ(images.SaveImageFile(file), 1);
        EXPECT_EQ(images.SavedFileName, file);
        EXPECT_EQ(images.FramesLostOnReplacing(file), 0);
        // A fresh object counts from the file itself, which shows that the 0 above is not just
        // state kept by the first one.
        TImages again;
        ASSERT_TRUE(again.LoadImageFile(file));
        EXPECT_EQ(again.FramesLostOnReplacing(file), 0);
    }
}
