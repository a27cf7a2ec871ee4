#include "shell/BatchConvert.h"

#include "imaging/ImageIO.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

struct BatchFixture : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / ("qn-batch-" + std::to_string(getpid()));
    fs::path in = dir / "in", out = dir / "out";
    void SetUp() override
    {
        InitializeImagingUnits();
        fs::remove_all(dir);
        fs::create_directories(in);
        fs::create_directories(out);
    }
    void TearDown() override { fs::remove_all(dir); }
    // A small picture file written by the program itself.
    std::string Picture(const fs::path& file, int w = 6, int h = 4)
    {
        TImages images;
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(w, h);
        images.Picture.Bitmap().Assign(b);
        images.AskOptions = 0;
        EXPECT_EQ(images.SaveImageFile(file.string()), 1);
        return file.string();
    }
    std::vector<std::string> OutNames() const
    {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(out))
            names.push_back(e.path().filename().string());
        std::sort(names.begin(), names.end());
        return names;
    }
};

ino_t Inode(const fs::path& p)
{
    struct stat st {};
    stat(p.c_str(), &st);
    return st.st_ino;
}

} // namespace

TEST_F(BatchFixture, NamesFailuresAndCollisions)
{
    const std::string a = Picture(in / "a.bmp"), b = Picture(in / "b.bmp", 3, 3);
    fs::create_directories(in / "other");
    const std::string a2 = Picture(in / "other" / "a.bmp");
    std::ofstream(in / "broken.bmp") << "BM this is not a bitmap";
    TDictionary list;
    list.SetValue("Holiday", a);              // a renamed entry gives its title
    list.SetValue(b, b);                      // a path title keeps the file's name
    list.SetValue("../../escape", a2);        // only the base name of a title counts
    list.SetValue("..", b);                   // no name at all: the source's
    list.SetValue(a2, a2);                    // a.png: first of its name
    list.SetValue("again\\a", a);             // a.png again: a collision
    list.SetValue("broken", (in / "broken.bmp").string());
    list.SetValue("gone", (in / "missing.bmp").string());
    TBatchConverter c(list, out.string(), "*.png");
    c.ConvertAll(1);

    struct Want {
        const char* key;
        const char* target; // "" when nothing may be written
        bool ok;
    };
    const Want want[] = {
        {"Holiday", "Holiday.png", true}, {"", "b.png", true}, {"../../escape", "escape.png", true},
        {"..", "b.png", false}, {"", "a.png", true}, {"again\\a", "a.png", false},
        {"broken", "broken.png", false}, {"gone", "gone.png", false},
    };
    ASSERT_EQ(c.Count(), 8);
    for (int i = 0; i < c.Count(); ++i) {
        const TConvertEntry& e = c.Entries()[size_t(i)];
        SCOPED_TRACE(e.Key);
        EXPECT_EQ(e.Ok, want[i].ok);
        EXPECT_TRUE(e.Done);
        if (e.Ok) {
            EXPECT_EQ(fs::path(e.Target), out / want[i].target);
        } else {
            EXPECT_FALSE(e.Error.empty());
        }
    }
    EXPECT_NE(c.Entries()[3].Error.find("earlier entry"), std::string::npos);
    EXPECT_EQ(c.Failures(), 4);
    // Nothing for the failed loads, nothing outside the folder, no temporary files left.
    EXPECT_EQ(OutNames(), (std::vector<std::string>{"Holiday.png", "a.png", "b.png", "escape.png"}));
    EXPECT_FALSE(fs::exists(dir / "escape.png"));
    TImages check;
    ASSERT_TRUE(check.LoadImageFile((out / "b.png").string()));
    EXPECT_EQ(check.Picture.Width(), 3);
}

TEST_F(BatchFixture, NeverOverwritesASourceAndReplacesTargetsByRename)
{
    const std::string a = Picture(in / "a.bmp");
    const std::string p = Picture(in / "p.png", 2, 2);
    const auto pBytes = testfiles::ReadAll(p);
    // An earlier output in the folder is replaced as a whole, by a rename.
    std::ofstream(in / "a.png") << "old output";
    const ino_t oldInode = Inode(in / "a.png");
    TDictionary list;
    list.SetValue(p, p);
    list.SetValue(a, a);
    TBatchConverter c(list, in.string(), "*.png");
    c.ConvertAll(2);
    EXPECT_FALSE(c.Entries()[0].Ok);
    EXPECT_NE(c.Entries()[0].Error.find("source"), std::string::npos);
    EXPECT_EQ(testfiles::ReadAll(p), pBytes);
    EXPECT_TRUE(c.Entries()[1].Ok);
    EXPECT_NE(Inode(in / "a.png"), oldInode);
    size_t files = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(in))
        ++files;
    EXPECT_EQ(files, 3u);
}

TEST_F(BatchFixture, OptionsAreAskedOnceWithTheFirstFile)
{
    const std::string b = Picture(in / "b.bmp"), c2 = Picture(in / "c.bmp", 5, 5);
    TDictionary list;
    list.SetValue(b, b);
    list.SetValue(c2, c2);
    int asked = 0;
    auto ask = [&](const std::string& first, int code, TBitmap& picture, TSaveOptions& options) {
        ++asked;
        EXPECT_EQ(first, b);
        EXPECT_EQ(code, TImages::GetSaveFormat("x.tif"));
        EXPECT_EQ(picture.Width(), 6);
        return true;
    };
    TBatchConverter c(list, out.string(), "*.tif");
    ASSERT_TRUE(c.CollectOptions(ask));
    c.ConvertAll(4);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(OutNames(), (std::vector<std::string>{"b.tif", "c.tif"}));

    // Cancelled options start nothing; formats without options never ask.
    TBatchConverter cancelled(list, out.string(), "*.jpg");
    EXPECT_FALSE(cancelled.CollectOptions([](auto&&...) { return false; }));
    TBatchConverter plain(list, out.string(), "*.bmp");
    EXPECT_TRUE(plain.CollectOptions(nullptr));

    EXPECT_EQ(FilterMask("BMP - Bitmap|*.bmp|PNG - Portable|*.png", 1), "*.png");
    EXPECT_EQ(FilterMask("BMP - Bitmap|*.bmp", 1), "");
}
