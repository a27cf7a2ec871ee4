#include "shell/ThumbsCache.h"

#include "platform/classlib/Graphics.h"
#include "platform/classlib/JPEG.h"
#include "support/Files.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <QDateTime>
#include <QProcess>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

using testfiles::TempDir;

void touch(const std::string& f) { std::ofstream(f) << "x"; }

std::vector<uint8_t> utf16(const std::string& ascii)
{
    std::vector<uint8_t> out;
    for (char c : ascii) {
        out.push_back(uint8_t(c));
        out.push_back(0);
    }
    return out;
}

void append(std::vector<uint8_t>& out, std::initializer_list<std::vector<uint8_t>> parts)
{
    for (const auto& p : parts)
        out.insert(out.end(), p.begin(), p.end());
}

std::vector<uint8_t> i32(int32_t v) { return {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(uint32_t(v) >> 24)}; }

std::vector<uint8_t> wstr(const std::string& ascii)
{
    std::vector<uint8_t> out = i32(int32_t(ascii.size()));
    append(out, {utf16(ascii)});
    return out;
}

const auto kAlways = [](const std::string&) { return true; };

// A cache of two items added out of name order.
TThumbsCache TwoItems()
{
    TThumbsCache c;
    c.Folder = "/p/";
    c.BoxWidth = c.BoxHeight = 130;
    c.AddStream("/p/b.jpg", 1.5, 400, 300, true, {1, 2, 3});
    c.AddStream("/p/A.bmp", 0, 0, 0, false, {});
    return c;
}

std::vector<uint8_t> TwoItemsBytes()
{
    std::vector<uint8_t> b;
    append(b, {wstr("/p/"), i32(2), i32(11), i32(130), i32(130)});
    // Items in file-name order, letter case ignored: A.bmp first.
    append(b, {wstr("1.4"), wstr("/p/A.bmp"), {0, 0, 0, 0, 0, 0, 0, 0}, i32(0), i32(0), wstr(""), wstr(""), i32(0),
               i32(0)});
    append(b, {wstr("1.4"), wstr("/p/b.jpg"), {0, 0, 0, 0, 0, 0, 0xF8, 0x3F} /* 1.5 */, i32(400), i32(300), wstr(""),
               wstr(""), i32(1), i32(3), {1, 2, 3}});
    append(b, {{0xFF, 0xFE}}); // no comments
    return b;
}

} // namespace

TEST(ThumbsCache, FileBytesAreExactAndReadBack)
{
    TThumbsCache c = TwoItems();
    EXPECT_EQ(c.SaveToBytes(), TwoItemsBytes());
    // Writing sorts the file only; the indexes in memory stay.
    EXPECT_EQ(c.IndexOfFile("/p/b.jpg"), 0);

    TThumbsCache r;
    r.LoadFromBytes(TwoItemsBytes(), kAlways);
    EXPECT_TRUE(r.Loaded);
    EXPECT_EQ(r.Folder, "/p/");
    EXPECT_EQ(r.BoxWidth, 130);
    ASSERT_EQ(r.Count(), 2);
    const TThumbsCacheItem* b = r.ItemByIndex(r.IndexOfFile("/p/b.jpg"));
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->FileDate, 1.5);
    EXPECT_EQ(b->ImageWidth, 400);
    EXPECT_TRUE(b->Compressed);
    EXPECT_EQ(b->Picture, (std::vector<uint8_t>{1, 2, 3}));
    EXPECT_EQ(r.SaveToBytes(), TwoItemsBytes());

    // Comments come back from the UTF-16 tail.
    r.Comments = {"one", "two"};
    TThumbsCache withComments;
    withComments.LoadFromBytes(r.SaveToBytes(), kAlways);
    EXPECT_EQ(withComments.Comments, (std::vector<std::string>{"one", "two"}));
}

TEST(ThumbsCache, ReadingDropsMissingFilesAndOtherVersions)
{
    TThumbsCache r;
    r.LoadFromBytes(TwoItemsBytes(), [](const std::string& f) { return f == "/p/b.jpg"; });
    EXPECT_EQ(r.Count(), 1);
    EXPECT_EQ(r.IndexOfFile("/p/A.bmp"), -1);

    std::vector<uint8_t> v10 = TwoItemsBytes();
    v10[10 + 4] = 10; // the version field
    r.LoadFromBytes(v10, kAlways);
    EXPECT_FALSE(r.Loaded);
    EXPECT_EQ(r.Count(), 0);
}

TEST(ThumbsCache, DamagedFilesEndCleanly)
{
    const std::vector<uint8_t> good = TwoItemsBytes();
    // Every truncation: never more items than were whole, never a fault.
    for (size_t n = 0; n < good.size(); ++n) {
        TThumbsCache r;
        r.LoadFromBytes(std::span(good.data(), n), kAlways);
        EXPECT_LE(r.Count(), 2) << n;
    }
    struct Case {
        const char* what;
        size_t offset;
        int32_t value;
        int items;
    } cases[] = {
        {"negative folder length", 0, -1, 0},
        {"folder length past the end", 0, 0x7FFFFFFF, 0},
        {"negative item count", 10, -5, 0},
        {"huge item count", 10, 0x7FFFFFFF, 2},
        {"picture length past the end", size_t(good.size() - 2 - 3 - 4), 1000, 1},
        {"negative picture length", size_t(good.size() - 2 - 3 - 4), -3, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bad = good;
        const auto v = i32(c.value);
        std::copy(v.begin(), v.end(), bad.begin() + ptrdiff_t(c.offset));
        TThumbsCache r;
        r.LoadFromBytes(bad, kAlways);
        EXPECT_EQ(r.Count(), c.items);
    }
}

TEST(ThumbsCache, KeepsTheFiftyMostRecentlyDrawnDecoded)
{
    TBitmap bmp;
    bmp.SetPixelFormat(pf24bit);
    bmp.SetSize(4, 3);
    TThumbsCache c;
    for (int i = 0; i < 60; ++i)
        ASSERT_EQ(c.AddBitmap("/f/" + std::to_string(i), 0, 4, 3, bmp, false), i);
    QImage img;
    for (int i = 0; i < 60; ++i)
        ASSERT_TRUE(c.LoadThumbnail(i, img));
    EXPECT_EQ(c.DecodedCount(), 50);
    EXPECT_EQ(img.size(), QSize(4, 3));
    EXPECT_FALSE(c.IsDecoded("/f/9"));
    ASSERT_TRUE(c.LoadThumbnail(10, img)); // drawn again: now the most recent
    ASSERT_TRUE(c.LoadThumbnail(0, img));  // decoded again; the least recently drawn (11) goes
    EXPECT_TRUE(c.IsDecoded("/f/10"));
    EXPECT_TRUE(c.IsDecoded("/f/0"));
    EXPECT_FALSE(c.IsDecoded("/f/11"));
    // A compressed item decodes from JPEG; one without bytes does not.
    const int j = c.AddBitmap("/f/j", 0, 4, 3, bmp, true);
    EXPECT_TRUE(c.ItemByIndex(j)->Compressed);
    EXPECT_TRUE(c.LoadThumbnail(j, img));
    EXPECT_FALSE(c.LoadThumbnail(c.AddStream("/f/none", 0, 0, 0, false, {}), img));
    EXPECT_FALSE(c.LoadThumbnail(c.AddStream("/f/junk", 0, 0, 0, false, {1, 2, 3}), img));
}

TEST(CacheList, FileBytesAndTheEncodingsItReads)
{
    TCacheList l;
    l.Entries = {"/a/=a.cache", "/B/=B.cache"};
    std::vector<uint8_t> expected{0xFF, 0xFE};
    append(expected, {utf16("/a/=a.cache\r\n/B/=B.cache\r\n")});
    EXPECT_EQ(l.ToBytes(), expected);

    const std::vector<std::string> two{"/a/=a.cache", "/B/=B.cache"};
    std::vector<uint8_t> be{0xFE, 0xFF};
    for (char ch : std::string("/a/=a.cache\r/B/=B.cache"))
        append(be, {{0, uint8_t(ch)}});
    std::vector<uint8_t> lineSeparators{0xFF, 0xFE};
    append(lineSeparators, {utf16("/a/=a.cache"), {0x28, 0x20}, utf16("/B/=B.cache"), {0x29, 0x20}});
    const std::string eight = "/a/=a.cache\n/B/=B.cache\r\n";
    EXPECT_EQ(TCacheList::Parse(expected), two);
    EXPECT_EQ(TCacheList::Parse(be), two);
    EXPECT_EQ(TCacheList::Parse(lineSeparators), two);
    EXPECT_EQ(TCacheList::Parse(std::vector<uint8_t>(eight.begin(), eight.end())), two);

    // Entries that would name a file outside the central folder, or not a cache file, are dropped.
    const std::string hostile = "/x/=../evil.cache\n/y/=..\\evil.cache\n/z/=notes.txt\nno folder\n/w/=.cache\n/ok/=ok.cache";
    EXPECT_EQ(TCacheList::Parse(std::vector<uint8_t>(hostile.begin(), hostile.end())),
              std::vector<std::string>{"/ok/=ok.cache"});
}

TEST(CacheList, NamesCacheFilesPerFolder)
{
    TempDir t;
    TCacheList l;
    l.SetCentralFolder(t.dir.string());
    const std::string c = t.dir.string() + "/";
    // A folder whose name differs from another's only in letter case is another folder; its file
    // name differs from every other one also ignoring case.
    struct Case {
        const char* folder;
        const char* file;
    } cases[] = {
        {"/one/Photos", "Photos.cache"},    {"/two/Photos/", "Photos.0.cache"}, {"/three/photos", "photos.1.cache"},
        {"/one/PHOTOS/", "PHOTOS.2.cache"}, {"/one/Photos/", "Photos.cache"},   {"/", "0.cache"},
        {"/x/a=b", "a.cache"},              {"/x/=x", "0.0.cache"},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.folder);
        EXPECT_EQ(l.MakeFileFor(k.folder), c + k.file);
    }
    EXPECT_EQ(l.FileFor("/two/Photos"), c + "Photos.0.cache");
    EXPECT_EQ(l.FileFor("/four/Photos"), "");
    EXPECT_EQ(l.FileFor("/TWO/Photos"), "");
    EXPECT_TRUE(std::is_sorted(l.Entries.begin(), l.Entries.end(), [](const std::string& a, const std::string& b) {
        return QString::compare(QString::fromStdString(a), QString::fromStdString(b), Qt::CaseInsensitive) < 0;
    }));
}

TEST(CacheList, SavePurgesAndMergesWhatOthersWrote)
{
    TempDir t;
    const std::string central = t.folder("central");
    const std::string kept = t.folder("kept"), gone = t.folder("gone");
    TCacheList l;
    l.SetCentralFolder(central);
    touch(l.MakeFileFor(kept));
    touch(l.MakeFileFor(gone));
    l.MakeFileFor(t.folder("nofile")); // its cache file was never written
    // Another writer adds an entry after this list was read.
    {
        TCacheList other;
        other.SetCentralFolder(central);
        touch(other.MakeFileFor(t.folder("other")));
        other.Save();
    }
    fs::remove_all(gone);
    l.Save();
    EXPECT_FALSE(fs::exists(central + "gone.cache"));
    TCacheList back;
    back.SetCentralFolder(central);
    EXPECT_EQ(back.Entries, (std::vector<std::string>{kept + "=kept.cache", t.dir.string() + "/other/=other.cache"}));
}

TEST(ThumbsCacheOptions, SavesAndLoadsThroughTheCentralFolder)
{
    TempDir t;
    const std::string photos = t.folder("Photos");
    const std::string a = photos + "a.jpg", b = photos + "b.jpg";
    touch(a);
    touch(b);
    TThumbsCacheOptions o;
    o.SetCentralFolder(t.path("central")); // created on the first save
    o.SetFolder(photos);
    o.Cache.Folder = photos;
    o.Cache.BoxWidth = o.Cache.BoxHeight = 130;
    o.Cache.AddStream(a, FileDateOf(a), 1, 1, false, {7});
    o.Cache.AddStream(b, FileDateOf(b), 1, 1, false, {8});
    o.SaveCache();
    ASSERT_TRUE(fs::exists(t.path("central/Photos.cache")));
    ASSERT_TRUE(fs::exists(t.path("central/CacheList.txt")));

    fs::remove(b);
    TThumbsCacheOptions n;
    n.SetCentralFolder(t.path("central"));
    n.SetFolder(photos);
    n.LoadCache();
    EXPECT_TRUE(n.Cache.Loaded);
    EXPECT_EQ(n.Cache.Count(), 1); // b.jpg is gone
    EXPECT_EQ(n.Cache.ItemByIndex(0)->FileDate, FileDateOf(a));

    // Merging keeps what is shown: names already present are not taken from the file.
    n.Cache.Clear();
    n.Cache.AddStream(a, 0, 0, 0, false, {9});
    n.LoadCache({QString::fromStdString(a).toLower().toStdString()});
    EXPECT_EQ(n.Cache.Count(), 1);
    EXPECT_EQ(n.Cache.ItemByIndex(0)->Picture, std::vector<uint8_t>{9});

    // A file of another version is ignored and replaced by the next save.
    std::vector<uint8_t> bytes = testfiles::ReadAll(t.path("central/Photos.cache"));
    const size_t versionAt = 4 + 2 * QString::fromStdString(photos).size() + 4;
    bytes[versionAt] = 10;
    testfiles::WriteAll(t.path("central/Photos.cache"), bytes);
    TThumbsCacheOptions v;
    v.SetCentralFolder(t.path("central"));
    v.SetFolder(photos);
    v.LoadCache();
    EXPECT_FALSE(v.Cache.Loaded);
    v.Cache.AddStream(a, 0, 0, 0, false, {1});
    v.SaveCache();
    EXPECT_EQ(testfiles::ReadAll(t.path("central/Photos.cache"))[versionAt], 11);

    // Per-folder storage writes beside the pictures.
    v.StorageType = tcsPerFolder;
    v.SaveCache();
    EXPECT_TRUE(fs::exists(photos + "Thumbnails.Cache"));
}

// Names that differ only in letter case are two files: two folders P and p, and A.jpg beside a.jpg,
// each keep their own thumbnail in memory, decoded, in the cache files and the list.
TEST(ThumbsCache, CaseTwinsKeepTheirOwnThumbnails)
{
    TempDir t;
    const std::string P = t.folder("P"), p = t.folder("p");
    for (const std::string& f : {P + "img.jpg", P + "A.jpg", P + "a.jpg", p + "img.jpg"})
        touch(f);
    auto solid = [](uint8_t blue) {
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(2, 2);
        for (int y = 0; y < 2; ++y)
            std::fill_n(b.ScanLine(y), 6, blue);
        return b;
    };
    TThumbsCacheOptions o;
    o.SetCentralFolder(t.path("central"));
    o.SetFolder(P);
    o.Cache.Folder = P;
    ASSERT_EQ(o.Cache.AddBitmap(P + "A.jpg", 1, 2, 2, solid(10), false), 0);
    ASSERT_EQ(o.Cache.AddBitmap(P + "a.jpg", 1, 2, 2, solid(200), false), 1);
    ASSERT_EQ(o.Cache.AddStream(P + "img.jpg", 1, 1, 1, false, {1}), 2);
    EXPECT_EQ(o.Cache.IndexOfFile(P + "IMG.jpg"), -1);
    QImage upper, lower;
    ASSERT_TRUE(o.Cache.LoadThumbnail(0, upper));
    ASSERT_TRUE(o.Cache.LoadThumbnail(1, lower)); // not the decoded picture of A.jpg
    EXPECT_EQ(qBlue(upper.pixel(0, 0)), 10);
    EXPECT_EQ(qBlue(lower.pixel(0, 0)), 200);
    EXPECT_EQ(o.Cache.DecodedCount(), 2);
    o.SaveCache();

    // p has no cache file yet: it is not given P's.
    TThumbsCacheOptions q;
    q.SetCentralFolder(t.path("central"));
    q.SetFolder(p);
    q.LoadCache();
    EXPECT_EQ(q.Cache.Count(), 0);
    q.Cache.Folder = p;
    q.Cache.AddStream(p + "img.jpg", 1, 1, 1, false, {4});
    q.SaveCache();
    EXPECT_NE(q.CacheFileName(), o.CacheFileName());

    struct Case {
        std::string folder, file;
        int count;
        std::vector<uint8_t> picture;
    } cases[] = {{P, P + "img.jpg", 3, {1}}, {p, p + "img.jpg", 1, {4}}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        TThumbsCacheOptions back;
        back.SetCentralFolder(t.path("central"));
        back.SetFolder(c.folder);
        back.LoadCache();
        EXPECT_EQ(back.Cache.Count(), c.count);
        const TThumbsCacheItem* item = back.Cache.ItemByIndex(back.Cache.IndexOfFile(c.file));
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(item->Picture, c.picture);
    }

    // A cache file that served both folders before (its items of P and of p under P's entry)
    // gives P only its own items, and is written again without the others.
    TThumbsCache mixed;
    mixed.Folder = p;
    mixed.AddStream(P + "img.jpg", 1, 1, 1, false, {1});
    mixed.AddStream(p + "img.jpg", 1, 1, 1, false, {4});
    mixed.SaveToFile(o.CacheFileName());
    TThumbsCacheOptions old;
    old.SetCentralFolder(t.path("central"));
    old.SetFolder(P);
    old.LoadCache();
    ASSERT_EQ(old.Cache.Count(), 1);
    EXPECT_EQ(old.Cache.ItemByIndex(0)->FileName, P + "img.jpg");
    old.SaveCache();
    TThumbsCache written;
    written.LoadFromFile(o.CacheFileName());
    EXPECT_EQ(written.Count(), 1);
    EXPECT_EQ(written.Folder, P);
}

// A folder entered again before the write of its cache has started takes the cache back as it
// was: its thumbnails are found, not made and added a second time.
TEST(ThumbsCacheOptions, AFolderEnteredAgainBeforeItsWriteTakesItsCacheBackLoaded)
{
    TempDir t;
    const std::string busy = t.folder("busy"), photos = t.folder("photos");
    const std::string a = photos + "a.jpg", b = photos + "b.jpg";
    touch(a);
    touch(b);
    TThumbsCacheOptions o;
    o.SetCentralFolder(t.path("central"));
    // A large cache written first keeps the writer busy while the next one waits.
    o.SetFolder(busy);
    o.Cache.Folder = busy;
    for (int i = 0; i < 400; ++i)
        o.Cache.AddStream(busy + std::to_string(i) + ".jpg", 1, 1, 1, false, std::vector<uint8_t>(64 * 1024, 7));
    o.SaveCacheInBackground(true);
    // A folder shown for the first time: no cache file, its thumbnails made and added.
    o.SetFolder(photos);
    o.LoadCache();
    ASSERT_FALSE(o.Cache.Loaded);
    o.Cache.Folder = photos;
    o.Cache.AddStream(a, FileDateOf(a), 1, 1, false, {1});
    o.Cache.AddStream(b, FileDateOf(b), 1, 1, false, {2});
    o.SaveCacheInBackground(true);
    EXPECT_EQ(o.Cache.Count(), 0);
    o.LoadCache(); // entered again
    EXPECT_TRUE(o.Cache.Loaded);
    EXPECT_EQ(o.Cache.Count(), 2);
    EXPECT_EQ(o.Cache.IndexOfFile(b), 1);
    // Made again all the same, a thumbnail takes its file's item instead of a second one.
    EXPECT_EQ(o.Cache.AddStream(a, FileDateOf(a), 1, 1, false, {3}), 0);
    EXPECT_EQ(o.Cache.Count(), 2);
    EXPECT_EQ(o.Cache.ItemByIndex(0)->Picture, std::vector<uint8_t>{3});
}

// The command-line tool makes what the album makes: pictures of the program's own loader too (PNG,
// Truevision), and each of two folders whose names differ only in letter case gets its own.
TEST(ThumbsTool, MakesWhatTheAlbumMakes)
{
    TempDir t;
    const std::string P = t.folder("P"), p = t.folder("p");
    QImage png(8, 6, QImage::Format_RGB32);
    png.fill(Qt::red);
    ASSERT_TRUE(png.save(QString::fromStdString(P + "a.png")));
    std::vector<uint8_t> tga{0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 4, 0, 3, 0, 24, 0x20}; // 4 x 3, 24 bit
    tga.resize(tga.size() + 4 * 3 * 3, 0x80);
    testfiles::WriteAll(P + "b.tga", tga);
    TBitmap jpeg;
    jpeg.SetPixelFormat(pf24bit);
    jpeg.SetSize(16, 16);
    for (const std::string& f : {P + "img.jpg", p + "img.jpg"})
        testfiles::WriteAll(f, CompressJPEG(jpeg, 80, false, false));
    fs::last_write_time(p + "img.jpg", fs::last_write_time(P + "img.jpg"));
    auto run = [&](const std::string& folder) {
        QProcess tool;
        tool.start(QString(QN_TOOLS_DIR) + "/qnthumbs",
                   {"--cache", QString::fromStdString(t.path("central")), QString::fromStdString(folder)});
        EXPECT_TRUE(tool.waitForFinished(60000));
        EXPECT_EQ(tool.exitCode(), 0) << tool.readAllStandardError().toStdString();
        return tool.readAllStandardOutput().toStdString();
    };
    struct Case {
        std::string folder, made;
    } cases[] = {{P, "3 thumbnails made, 0 failed, 3 cached"},
                 {p, "1 thumbnails made, 0 failed, 1 cached"},
                 {P, "0 thumbnails made, 0 failed, 3 cached"}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.folder);
        EXPECT_THAT(run(c.folder), ::testing::StartsWith(c.made));
    }
}

TEST(ThumbsCache, FileDateIsLocalDaysSince1899)
{
    TempDir t;
    const std::string f = t.path("f");
    touch(f);
    const double now = FileDateOf(f);
    const QDateTime local = QDateTime::currentDateTime();
    const double expected = QDate(1899, 12, 30).daysTo(local.date()) + local.time().msecsSinceStartOfDay() / 86400000.0;
    EXPECT_NEAR(now, expected, 10.0 / 86400); // within ten seconds
    EXPECT_EQ(FileDateOf(f), now);
    EXPECT_EQ(FileDateOf(t.path("missing")), 0);
}

// Names are bytes: one that is not UTF-8 comes back from the cache file and the list as it was,
// and a folder whose name holds a backslash gets a list entry that is read back.
TEST(ThumbsCache, NamesComeBackAsTheirBytes)
{
    TempDir t;
    const std::string central = t.folder("central");
    for (const std::string name : {std::string("caf\xE9 \xFF\xC3"), std::string("back\\slash"),
                                   std::string("ok \xC3\xA9 \xF0\x9F\x98\x80")}) {
        SCOPED_TRACE(name);
        const std::string folder = t.folder(name);
        TThumbsCache c;
        c.Folder = folder;
        c.AddStream(folder + name + ".jpg", 1, 1, 1, false, {5});
        TThumbsCache back;
        const std::vector<uint8_t> bytes = c.SaveToBytes();
        back.LoadFromBytes(bytes, kAlways);
        EXPECT_EQ(back.Folder, folder);
        ASSERT_EQ(back.Count(), 1);
        EXPECT_EQ(back.ItemByIndex(0)->FileName, folder + name + ".jpg");
        EXPECT_EQ(back.IndexOfFile(folder + name + ".jpg"), 0);

        TCacheList list;
        list.SetCentralFolder(central);
        const std::string file = list.MakeFileFor(folder);
        touch(file);
        list.Save();
        TCacheList read;
        read.SetCentralFolder(central);
        EXPECT_EQ(read.FileFor(folder), file);
    }
}
