#include "shell/BatchConvert.h"

#include "imaging/ImageIO.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <tiffio.h>

#include <algorithm>
#include <filesystem>
#include <cstdlib>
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
    // An earlier output in the folder is replaced as a whole, by a rename, once the user said so.
    std::ofstream(in / "a.png") << "old output";
    const ino_t oldInode = Inode(in / "a.png");
    TDictionary list;
    list.SetValue(p, p);
    list.SetValue(a, a);
    TBatchConverter c(list, in.string(), "*.png");
    EXPECT_EQ(c.ExistingTargets(), std::vector<std::string>{(in / "a.png").string()});
    c.ExistingTargetsAnswer(true);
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
    // The user picks no compression and no alpha: every file of the run is written so.
    auto ask = [&](const std::string& first, int code, TBitmap& picture, TSaveOptions& options) {
        ++asked;
        EXPECT_EQ(first, b);
        EXPECT_EQ(code, TImages::GetSaveFormat("x.tif"));
        EXPECT_EQ(picture.Width(), 6);
        options.TIFFCompressionCode = COMPRESSION_NONE;
        options.TIFFNoAlpha = 1;
        return true;
    };
    TBatchConverter c(list, out.string(), "*.tif");
    ASSERT_TRUE(c.CollectOptions(ask));
    c.ConvertAll(4);
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(OutNames(), (std::vector<std::string>{"b.tif", "c.tif"}));
    for (const char* name : {"b.tif", "c.tif"}) {
        SCOPED_TRACE(name);
        TIFF* t = TIFFOpen((out / name).c_str(), "r");
        ASSERT_NE(t, nullptr);
        uint16_t compression = 0, samples = 0;
        TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
        TIFFGetFieldDefaulted(t, TIFFTAG_SAMPLESPERPIXEL, &samples);
        TIFFClose(t);
        EXPECT_EQ(compression, COMPRESSION_NONE);
        EXPECT_EQ(samples, 3);
    }
    // The defaults, for contrast: compressed, with alpha.
    TBatchConverter plainTiff(list, (dir / "defaults").string(), "*.tif");
    fs::create_directories(dir / "defaults");
    ASSERT_TRUE(plainTiff.CollectOptions([](auto&&...) { return true; }));
    plainTiff.ConvertAll(1);
    TIFF* t = TIFFOpen((dir / "defaults" / "b.tif").c_str(), "r");
    ASSERT_NE(t, nullptr);
    uint16_t compression = 0;
    TIFFGetFieldDefaulted(t, TIFFTAG_COMPRESSION, &compression);
    TIFFClose(t);
    EXPECT_NE(compression, COMPRESSION_NONE);

    // A first file that vanished after it was picked: the options dialog previews the next one,
    // and the run reports the vanished file.
    fs::remove(b);
    TBatchConverter gone(list, (dir / "gone").string(), "*.tif");
    fs::create_directories(dir / "gone");
    std::string previewed;
    ASSERT_TRUE(gone.CollectOptions([&](const std::string& first, int, TBitmap& picture, TSaveOptions&) {
        previewed = first;
        EXPECT_EQ(picture.Width(), 5);
        return true;
    }));
    EXPECT_EQ(previewed, c2);
    gone.ConvertAll(2);
    EXPECT_FALSE(gone.Entries()[0].Ok);
    EXPECT_FALSE(gone.Entries()[0].Error.empty());
    EXPECT_TRUE(gone.Entries()[1].Ok);

    // Cancelled options start nothing; formats without options never ask.
    TBatchConverter cancelled(list, out.string(), "*.jpg");
    EXPECT_FALSE(cancelled.CollectOptions([](auto&&...) { return false; }));
    TBatchConverter plain(list, out.string(), "*.bmp");
    EXPECT_TRUE(plain.CollectOptions(nullptr));

    EXPECT_EQ(FilterMask("BMP - Bitmap|*.bmp|PNG - Portable|*.png", 1), "*.png");
    EXPECT_EQ(FilterMask("BMP - Bitmap|*.bmp", 1), "");
}

// A target that is a source under another name (a hard link, a symbolic link, another spelling on
// a case-insensitive folder) is refused; the source and the link stay as they were.
TEST_F(BatchFixture, TargetsThatAreASourceFileUnderAnotherNameAreRefused)
{
    const std::string src = Picture(in / "photo.bmp");
    const auto bytes = testfiles::ReadAll(src);
    fs::create_hard_link(src, out / "hard.png");
    fs::create_symlink(src, out / "soft.png");
    TDictionary list;
    list.SetValue("hard", src);
    list.SetValue("soft", src);
    list.SetValue("fresh", src);
    TBatchConverter c(list, out.string(), "*.png");
    EXPECT_TRUE(c.ExistingTargets().empty()); // refused ones are not asked about
    c.ConvertAll(2);
    for (int i : {0, 1}) {
        SCOPED_TRACE(c.Entries()[size_t(i)].Key);
        EXPECT_FALSE(c.Entries()[size_t(i)].Ok);
        EXPECT_NE(c.Entries()[size_t(i)].Error.find("would replace a source file"), std::string::npos);
    }
    EXPECT_TRUE(c.Entries()[2].Ok);
    EXPECT_EQ(testfiles::ReadAll(src), bytes);
    EXPECT_EQ(Inode(out / "hard.png"), Inode(src));
    EXPECT_TRUE(fs::is_symlink(out / "soft.png"));
}

TEST_F(BatchFixture, AnotherSpellingOnACaseInsensitiveFolderIsRefused)
{
    // ext4 with case folding on a loop file: needs the right to mount.
    const fs::path image = dir / "fold.img", mount = dir / "fold";
    fs::create_directories(mount);
    const std::string make = "truncate -s 8M '" + image.string() + "' && mkfs.ext4 -q -O casefold '" + image.string() +
                             "' >/dev/null 2>&1 && mount -o loop '" + image.string() + "' '" + mount.string() +
                             "' >/dev/null 2>&1";
    if (std::system(make.c_str()) != 0)
        GTEST_SKIP() << "no case-insensitive folder can be made here (mounting an ext4 casefold loop file failed)";
    struct Unmount {
        fs::path m;
        ~Unmount() { std::system(("umount '" + m.string() + "' >/dev/null 2>&1").c_str()); }
    } unmount{mount};
    const fs::path card = mount / "DCIM";
    fs::create_directories(card);
    if (std::system(("chattr +F '" + card.string() + "' >/dev/null 2>&1").c_str()) != 0)
        GTEST_SKIP() << "the folder does not take case folding";
    const std::string photo = Picture(card / "IMG_0001.JPG");
    const auto bytes = testfiles::ReadAll(photo);
    ASSERT_TRUE(fs::exists(card / "img_0001.jpg")) << "the folder is not case-insensitive";
    TDictionary list;
    list.SetValue(photo, photo);
    TBatchConverter c(list, card.string(), "*.jpg");
    c.ConvertAll(1);
    EXPECT_FALSE(c.Entries()[0].Ok);
    EXPECT_NE(c.Entries()[0].Error.find("would replace a source file"), std::string::npos);
    EXPECT_EQ(testfiles::ReadAll(photo), bytes);

    // Two outputs that only the letter case tells apart: the later one is refused.
    TDictionary twins;
    twins.SetValue("IMG_0002", photo);
    twins.SetValue("img_0002", photo);
    TBatchConverter t(twins, card.string(), "*.png");
    t.ConvertAll(2);
    EXPECT_TRUE(t.Entries()[0].Ok);
    EXPECT_NE(t.Entries()[1].Error.find("already written by an earlier entry"), std::string::npos);
}

// An unrelated file with a target's name is replaced only after the answer Replace; Skip leaves
// it, and a file that appears without an answer is left too.
TEST_F(BatchFixture, ExistingTargetsAreReplacedOnlyWhenTheAnswerSaysSo)
{
    const std::string a = Picture(in / "a.bmp"), b = Picture(in / "b.bmp"), c3 = Picture(in / "c.bmp");
    TDictionary list;
    for (const std::string& p : {a, b, c3})
        list.SetValue(p, p);
    for (bool replace : {false, true}) {
        SCOPED_TRACE(replace ? "replace" : "skip");
        fs::remove_all(out);
        fs::create_directories(out);
        std::ofstream(out / "a.png") << "mine";
        std::ofstream(out / "c.png") << "mine too";
        TBatchConverter conv(list, out.string(), "*.png");
        EXPECT_EQ(conv.ExistingTargets(), (std::vector<std::string>{(out / "a.png").string(), (out / "c.png").string()}));
        conv.ExistingTargetsAnswer(replace);
        conv.ConvertAll(2);
        EXPECT_EQ(conv.Failures(), 0);
        EXPECT_EQ(conv.Entries()[0].Ok, replace);
        EXPECT_EQ(conv.Entries()[0].Skipped, !replace);
        EXPECT_TRUE(conv.Entries()[1].Ok);
        EXPECT_EQ(testfiles::ReadAll(out / "a.png").size() == 4, !replace);
        EXPECT_EQ(testfiles::ReadAll(out / "c.png").size() == 8, !replace);
    }
    // No answer asked for: a file that took the name meanwhile stays.
    fs::remove_all(out);
    fs::create_directories(out);
    TBatchConverter late(list, out.string(), "*.png");
    ASSERT_TRUE(late.ExistingTargets().empty());
    std::ofstream(out / "b.png") << "late";
    late.ConvertAll(1);
    EXPECT_FALSE(late.Entries()[1].Ok);
    EXPECT_EQ(testfiles::ReadAll(out / "b.png").size(), 4u);
}

// Two targets that are one file (here a link whose file does not exist yet, as two spellings on a
// case-insensitive folder are) are told apart before any worker writes: the first entry writes it,
// the later one is reported and written nowhere. A stopped run leaves no empty files behind.
TEST_F(BatchFixture, TargetsAreClaimedByTheFileTheyResolveToBeforeTheWorkersStart)
{
    const std::string wide = Picture(in / "wide.bmp", 9, 2), tall = Picture(in / "tall.bmp", 2, 9);
    fs::create_symlink("a.png", out / "A.png"); // dangling until a.png is written
    TDictionary list;
    list.SetValue("A", wide);
    list.SetValue("a", tall);
    TBatchConverter c(list, out.string(), "*.png");
    EXPECT_EQ(c.ExistingTargets(), std::vector<std::string>{(out / "A.png").string()});
    c.ExistingTargetsAnswer(true);
    c.ConvertAll(2);
    EXPECT_TRUE(c.Entries()[0].Ok) << c.Entries()[0].Error;
    EXPECT_FALSE(c.Entries()[1].Ok);
    EXPECT_NE(c.Entries()[1].Error.find("already written by an earlier entry"), std::string::npos)
        << c.Entries()[1].Error;
    EXPECT_TRUE(fs::is_symlink(out / "A.png"));
    TImages check;
    ASSERT_TRUE(check.LoadImageFile((out / "a.png").string()));
    EXPECT_EQ(check.Picture.Width(), 9);

    fs::remove_all(out);
    fs::create_directories(out);
    TDictionary three;
    for (const char* n : {"x", "y", "z"})
        three.SetValue(n, wide);
    TBatchConverter stopped(three, out.string(), "*.png");
    std::atomic<bool> stop{false};
    stopped.ConvertAll(1, [&](int) { stop = true; }, &stop);
    EXPECT_TRUE(stopped.Entries()[0].Ok);
    EXPECT_EQ(OutNames(), std::vector<std::string>{"x.png"});
}
