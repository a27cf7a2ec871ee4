#include "shell/AlbumPage.h"
#include "platform/classlib/Registry.h"
#include "widgets/GR32_Image.h"
#include "shell/Main.h"
#include "widgets/UFolders.h"
#include "shell/UOptions.h"
#include "shell/USelect.h"

#include "platform/classlib/JPEG.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QFontDatabase>
#include <QLabel>
#include <QListView>
#include <QMenu>
#include <QMenuBar>
#include <QPainter>
#include <QPushButton>
#include <QSplitter>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <QTreeView>
#include <gtest/gtest.h>

#include <functional>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>

namespace fs = std::filesystem;

namespace {

struct Album : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        static int n = 0;
        dir = fs::temp_directory_path() / ("qn-album-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::create_directories(dir);
        TRegIniFile s;
        for (const char* section : {"NormalView", "FullScreenView", "View", "Album", "Album\\Splitter"})
            s.EraseSection(section);
        s.WriteString("App", "Last", "");
    }
    void TearDown() override { fs::remove_all(dir); }
    std::string path(const std::string& name) const { return (dir / name).string(); }
    std::string folder() const { return dir.string() + "/"; }
    // A gradient, or one colour all over.
    std::string jpeg(const std::string& name, int w, int h, std::optional<QRgb> solid = {})
    {
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 3 * w; ++x)
                b.ScanLine(y)[x] = !solid ? uint8_t(x + y) : uint8_t(*solid >> (8 * (x % 3)));
        const auto bytes = CompressJPEG(b, 80, false, false);
        std::ofstream(path(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
        return path(name);
    }
    void text(const std::string& name) { std::ofstream(path(name)) << "text"; }
};

std::vector<std::string> Listed(TVirtualExplorerListviewEx& a)
{
    std::vector<std::string> out;
    for (const TAlbumNode& n : a.Model().Nodes())
        out.push_back(n.Name.toStdString());
    return out;
}

// Runs the event loop until every shown item was asked for and the worker has nothing left.
bool WaitForThumbnails(TVirtualExplorerListviewEx& a, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) {
        QApplication::processEvents(QEventLoop::AllEvents, 20);
        // None are asked for while the cache is read; a request keeps its token until its
        // result (a thumbnail or a failure) is in.
        bool busy = a.CacheLoading() || (a.Worker() && a.Worker()->Pending() > 0);
        for (const TAlbumNode& n : a.Model().Nodes())
            busy |= n.State == tsNone || (n.State == tsRequested && n.Token != 0);
        if (!busy) {
            // Results posted last are still on their way.
            QApplication::processEvents(QEventLoop::AllEvents, 50);
            return true;
        }
    }
    return false;
}

// Processes events until the condition holds (false after ms milliseconds). Work the album
// starts from a paint or a timer may not be queued yet when the worker looks idle.
bool WaitFor(const std::function<bool()>& done, int ms = 20000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() > ms)
            return false;
        QApplication::processEvents(QEventLoop::AllEvents, 20);
    }
    return true;
}

// A visible album in the thumbnail style on one folder.
struct Shown {
    TVirtualExplorerListviewEx album;
    explicit Shown(const std::string& folder, bool centralCache = false)
    {
        album.resize(900, 700);
        album.ThumbsOptions.Width = album.ThumbsOptions.Height = 130;
        if (centralCache) {
            album.ThumbsOptions.CacheOptions.AutoLoad = album.ThumbsOptions.CacheOptions.AutoSave = true;
            album.ThumbsOptions.CacheOptions.SetCentralFolder(ThumbnailCacheFolder());
        }
        album.SetViewStyle(vsxThumbs);
        album.show();
        album.BrowseTo(folder);
    }
    TAlbumNode& node(const std::string& name)
    {
        for (TAlbumNode& n : album.Model().Nodes())
            if (n.Name.toStdString() == name)
                return n;
        throw std::runtime_error("no node " + name);
    }
};

} // namespace

TEST(AlbumFilter, ExtensionMustOccurInTheMasks)
{
    const std::string all = AlbumAllFilesMasks();
    struct Case {
        std::string masks, file;
        bool listed;
    } cases[] = {
        {all, "/d/photo.JPG", true},   {all, "/d/notes.txt", false},   {all, "/d/noext", false},
        {"*.rgb", "/d/a.rgba", false}, {"*.rgba", "/d/a.rgb", true},   {"*.*", "/d/noext", true},
        {"*.tif", "/d/a.TIF", true},   {"*.tiff", "/d/a.tif", true},   {all, "/d/x.y/file", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.masks.substr(0, 10) + " " + c.file);
        EXPECT_EQ(AlbumEnumFolder(c.masks, c.file), c.listed);
    }
    // The filter text: "All Files" first, then one entry per type in alphabetical order.
    const QStringList parts = QString(AlbumFileFilter()).split('|');
    ASSERT_EQ(parts.size() % 2, 0);
    EXPECT_EQ(parts[0], "All Files");
    EXPECT_EQ(parts[2], "ADA - QUENDRIX - Advanced Image (32 bit)");
    EXPECT_EQ(parts[4], "BMP - Windows Bitmap (32 bit)");
    QStringList names;
    for (int i = 2; i < parts.size(); i += 2) {
        names << parts[i];
        EXPECT_EQ("*." + parts[i].section(' ', 0, 0).toLower(), parts[i + 1]);
        EXPECT_TRUE(parts[1].split(';').contains(parts[i + 1])) << parts[i + 1].toStdString();
    }
    EXPECT_EQ(names.size(), parts[1].split(';').size());
    QStringList sorted = names;
    sorted.sort();
    EXPECT_EQ(names, sorted);
}

TEST_F(Album, ListsFilteredFilesAndSortsThem)
{
    jpeg("B.JPG", 8, 8);
    jpeg("a.jpg", 16, 16);
    text("notes.txt");
    std::ofstream(path(".hidden.png")) << "x";
    fs::create_directory(dir / "sub.jpg");
    TMainClass m({});
    TAlbumPage page(m);
    page.Album->BrowseTo(folder());
    EXPECT_EQ(Listed(*page.Album), (std::vector<std::string>{".hidden.png", "a.jpg", "B.JPG"}));
    page.ImageFileFilter->setCurrentIndex(page.ImageFileFilter->findText("TXT", Qt::MatchStartsWith));
    page.ImageFileFilter->setCurrentText("PNG - Portable Network Graphics (32 bit)");
    EXPECT_EQ(Listed(*page.Album), (std::vector<std::string>{".hidden.png"}));
    page.ImageFileFilter->setCurrentIndex(0);
    page.Album->Model().sort(TAlbumModel::colSize, Qt::DescendingOrder);
    EXPECT_EQ(Listed(*page.Album).front(), "a.jpg");
}

TEST_F(Album, MakesCachesAndRemakesThumbnails)
{
    jpeg("big.jpg", 400, 300);
    jpeg("small.jpg", 50, 40);
    std::ofstream(path("bad.jpg")) << "not a picture";
    std::ofstream(path("icon.ico")) << "x";
    {
        Shown s(folder(), true);
        ASSERT_TRUE(WaitForThumbnails(s.album));
        EXPECT_EQ(s.node("big.jpg").State, tsCached);
        EXPECT_EQ(s.node("icon.ico").State, tsFailed);   // never gets one
        EXPECT_EQ(s.node("bad.jpg").State, tsRequested); // failed: keeps its icon, not asked again
        const TThumbsCacheItem* big = s.album.Cache().ItemByIndex(s.node("big.jpg").CacheIndex);
        ASSERT_NE(big, nullptr);
        EXPECT_EQ(big->ImageWidth, 400);
        QImage thumb;
        ASSERT_TRUE(s.album.Cache().LoadThumbnail(s.node("big.jpg").CacheIndex, thumb));
        EXPECT_EQ(thumb.size(), QSize(130, 97));
        const int row = s.album.Model().RowOf(path("big.jpg"));
        EXPECT_TRUE(s.album.DetailsText(row, false).startsWith("400x300\r"));
        EXPECT_TRUE(s.album.DetailsText(row, true).startsWith("big.jpg\r400x300\r"));

        // Styles share the selection; the thumbnails stay.
        s.album.SelectAll();
        s.album.SetViewStyle(vsxReport);
        EXPECT_EQ(s.album.SelectedPaths().size(), 4u);
        s.album.SetViewStyle(vsxThumbs);
        EXPECT_EQ(s.album.SelectedPaths().size(), 4u);
        EXPECT_EQ(s.node("big.jpg").State, tsCached);
    } // leaving saves the cache

    // The file changes: found in the cache, then remade in place.
    const auto later = fs::last_write_time(path("big.jpg")) + std::chrono::seconds(5);
    jpeg("big.jpg", 300, 400);
    fs::last_write_time(path("big.jpg"), later);
    Shown again(folder(), true);
    ASSERT_TRUE(WaitFor([&] { return !again.album.CacheLoading(); }));
    ASSERT_TRUE(again.album.Cache().Loaded);
    const int before = again.album.Cache().IndexOfFile(path("big.jpg"));
    ASSERT_GE(before, 0);
    ASSERT_TRUE(WaitForThumbnails(again.album));
    ASSERT_TRUE(WaitFor([&] {
        const TThumbsCacheItem* i = again.album.Cache().ItemByIndex(again.node("big.jpg").CacheIndex);
        return i && i->ImageWidth == 300;
    }));
    EXPECT_EQ(again.node("big.jpg").CacheIndex, before);
    const TThumbsCacheItem* item = again.album.Cache().ItemByIndex(before);
    EXPECT_EQ(item->ImageWidth, 300);
    EXPECT_EQ(item->FileDate, FileDateOf(path("big.jpg")));

    // A new box size empties the cache and makes every thumbnail again.
    again.album.SetThumbSize(60, 60);
    EXPECT_EQ(again.album.Cache().Count(), 0);
    ASSERT_TRUE(WaitForThumbnails(again.album));
    QImage thumb;
    ASSERT_TRUE(WaitFor([&] { return again.album.Cache().LoadThumbnail(again.node("big.jpg").CacheIndex, thumb); }));
    EXPECT_EQ(thumb.size(), QSize(45, 60));
}

// The cache of a folder left without a change is not written again, at the leave or at exit.
TEST_F(Album, AnUnchangedCacheIsNotWrittenAgain)
{
    jpeg("a.jpg", 40, 30);
    jpeg("b.jpg", 30, 40);
    const std::string other = (dir / "empty").string() + "/";
    fs::create_directories(other);
    std::string cacheFile;
    {
        Shown s(folder(), true);
        ASSERT_TRUE(WaitForThumbnails(s.album));
        s.album.BrowseTo(other); // changed: written, off the GUI thread
        s.album.ThumbsOptions.CacheOptions.WaitForWrites();
        cacheFile = s.album.ThumbsOptions.CacheOptions.CacheList.FileFor(folder());
        ASSERT_FALSE(cacheFile.empty());
        ASSERT_TRUE(fs::exists(cacheFile));
    }
    const auto past = fs::file_time_type::clock::now() - std::chrono::hours(3);
    fs::last_write_time(cacheFile, past);
    {
        Shown s(folder(), true);
        ASSERT_TRUE(WaitForThumbnails(s.album));
        EXPECT_EQ(s.node("a.jpg").State, tsCached);
        EXPECT_EQ(s.album.Worker(), nullptr); // every thumbnail came from the cache
        s.album.BrowseTo(other);
        s.album.BrowseTo(folder());
        ASSERT_TRUE(WaitForThumbnails(s.album));
        s.album.BrowseTo(other);
        s.album.ThumbsOptions.CacheOptions.WaitForWrites();
        EXPECT_EQ(fs::last_write_time(cacheFile), past);
        s.album.BrowseTo(folder());
        ASSERT_TRUE(WaitForThumbnails(s.album));
    } // exit with the folder shown
    EXPECT_EQ(fs::last_write_time(cacheFile), past);

    // A new photo is a change: written when the folder is left.
    jpeg("c.jpg", 20, 20);
    {
        Shown s(folder(), true);
        ASSERT_TRUE(WaitForThumbnails(s.album));
    }
    EXPECT_NE(fs::last_write_time(cacheFile), past);
    TThumbsCache back;
    back.LoadFromFile(cacheFile);
    EXPECT_EQ(back.Count(), 3);
}

// Folders and files whose names hold a backslash or bytes that are not UTF-8 find their cache on
// the second visit, and leave no cache file the list does not name.
TEST_F(Album, OddNamesFindTheirCacheAgain)
{
    for (const std::string name : {std::string("back\\slash"), std::string("caf\xE9-\xFF")}) {
        SCOPED_TRACE(name);
        const fs::path sub = dir / name;
        fs::create_directories(sub);
        const std::string photo = jpeg(name + "/" + std::string("\xE9t\xE9.jpg"), 40, 30);
        jpeg(name + "/plain.jpg", 30, 40);
        const std::string f = sub.string() + "/";
        {
            Shown s(f, true);
            ASSERT_EQ(s.album.Model().rowCount(), 2);
            EXPECT_EQ(s.album.Model().RowOf(photo) >= 0, true);
            ASSERT_TRUE(WaitForThumbnails(s.album));
            for (const TAlbumNode& n : s.album.Model().Nodes())
                EXPECT_EQ(n.State, tsCached) << n.Path;
        }
        Shown again(f, true);
        ASSERT_TRUE(WaitFor([&] { return !again.album.CacheLoading(); }));
        ASSERT_TRUE(again.album.Cache().Loaded);
        EXPECT_GE(again.album.Cache().IndexOfFile(photo), 0);
        for (int row = 0; row < again.album.Model().rowCount(); ++row) {
            again.album.RequestThumbnail(row);
            EXPECT_EQ(again.album.Model().Node(row)->State, tsCached) << again.album.Model().Node(row)->Path;
        }
        EXPECT_EQ(again.album.Worker(), nullptr);
    }
    // Every cache file of the central folder is named by the list.
    const std::string central = ThumbnailCacheFolder();
    TCacheList list;
    list.SetCentralFolder(central);
    for (const auto& e : fs::directory_iterator(central)) {
        if (e.path().extension() != ".cache")
            continue;
        bool named = false;
        for (const std::string& entry : list.Entries)
            named |= entry.size() > e.path().filename().string().size() &&
                     entry.compare(entry.size() - e.path().filename().string().size(), std::string::npos,
                                   e.path().filename().string()) == 0;
        EXPECT_TRUE(named) << "orphan " << e.path();
    }
}

// Folders P and p, and A.jpg beside a.jpg: names that differ only in letter case are other files,
// and each shows its own thumbnail, whether it was just made, read from the cache file, or taken
// back from a write that had not started when its folder was entered again.
TEST_F(Album, CaseTwinsShowTheirOwnThumbnails)
{
    const std::string P = folder() + "P/", p = folder() + "p/";
    fs::create_directories(P);
    fs::create_directories(p);
    jpeg("P/A.jpg", 64, 48, qRgb(255, 0, 0));
    jpeg("P/a.jpg", 64, 48, qRgb(0, 255, 0));
    jpeg("p/A.jpg", 64, 48, qRgb(0, 0, 255));
    const auto when = fs::last_write_time(P + "A.jpg");
    for (const std::string& f : {P + "a.jpg", p + "A.jpg"})
        fs::last_write_time(f, when);
    struct Shows {
        std::string file;
        QRgb colour;
    };
    const std::vector<Shows> inP{{P + "A.jpg", qRgb(255, 0, 0)}, {P + "a.jpg", qRgb(0, 255, 0)}};
    const std::vector<Shows> inSmallP{{p + "A.jpg", qRgb(0, 0, 255)}};
    Shown s(P, true);
    TVirtualExplorerListviewEx& album = s.album;
    auto check = [&](const std::vector<Shows>& wanted) {
        ASSERT_TRUE(WaitForThumbnails(album));
        EXPECT_EQ(album.Cache().Count(), int(wanted.size()));
        for (const Shows& w : wanted) {
            SCOPED_TRACE(w.file);
            const TAlbumNode* n = album.Model().Node(album.Model().RowOf(w.file));
            ASSERT_TRUE(n);
            ASSERT_EQ(n->State, tsCached);
            QImage thumb;
            ASSERT_TRUE(album.Cache().LoadThumbnail(n->CacheIndex, thumb));
            const QRgb c = thumb.pixel(thumb.width() / 2, thumb.height() / 2);
            EXPECT_NEAR(qRed(c), qRed(w.colour), 8);
            EXPECT_NEAR(qGreen(c), qGreen(w.colour), 8);
            EXPECT_NEAR(qBlue(c), qBlue(w.colour), 8);
        }
    };
    check(inP);
    album.BrowseTo(p);
    check(inSmallP);
    album.BrowseTo(P); // P's write may still be waiting: taken back
    check(inP);
    album.ThumbsOptions.CacheOptions.WaitForWrites();
    album.BrowseTo(p); // from its cache file
    check(inSmallP);
    album.BrowseTo(P);
    check(inP);
}

// A copy of many files into the shown folder is listed again once, not once per file.
TEST_F(Album, ABurstOfChangesIsListedOnce)
{
    jpeg("first.jpg", 8, 8);
    TVirtualExplorerListviewEx album;
    album.SetViewStyle(vsxReport);
    album.BrowseTo(folder());
    int relists = 0;
    QObject::connect(&album.Model(), &QAbstractItemModel::modelReset, [&] { ++relists; });
    std::ifstream in(path("first.jpg"), std::ios::binary);
    const std::string one((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    for (int i = 0; i < 1000; ++i) {
        std::ofstream(path("copy" + std::to_string(i) + ".jpg"), std::ios::binary) << one;
        if (i % 50 == 0)
            QApplication::processEvents(); // the notifications arrive while the copy goes on
    }
    ASSERT_TRUE(WaitFor([&] { return album.Model().rowCount() == 1001; }));
    EXPECT_LE(relists, 5);
    EXPECT_GE(relists, 1);
}

TEST_F(Album, CellGeometry)
{
    jpeg("a.jpg", 40, 40);
    Shown s(folder());
    ASSERT_TRUE(WaitForThumbnails(s.album));
    TThumbnailDelegate delegate(s.album);
    s.album.ThumbsOptions.Border = tbNone;
    const QImage plain = delegate.PaintCell(0, false, false);
    EXPECT_EQ(plain.size(), QSize(138, 138));
    // The shadow shows right of and below the 129 x 129 picture area.
    const QColor list = s.album.palette().color(QPalette::Base);
    EXPECT_EQ(plain.pixelColor(137, 137), list);
    EXPECT_NE(plain.pixelColor(133, 70), list);
    s.album.ThumbsOptions.Details = true;
    EXPECT_EQ(delegate.PaintCell(0, false, false).size(), QSize(138, 178));
}

// Small Icons shows every name whole where there is room; rows picked in a list style are picked
// whole in Report; a folder's details and hint show no size.
TEST_F(Album, StylesShowWholeNamesRowsAndNoFolderSize)
{
    jpeg("a.jpg", 8, 8);
    jpeg("holiday-2024.jpg", 8, 8);
    jpeg("z.jpg", 8, 8);
    const std::string longer = "a-name-far-too-long-for-one-cell-of-the-small-icons-grid.jpg";
    jpeg(longer, 8, 8);
    fs::create_directories(dir / "sub");
    TVirtualExplorerListviewEx album;
    album.ListFolders = true;
    album.resize(900, 600);
    album.show();
    album.SetViewStyle(vsxSmallIcon);
    album.BrowseTo(folder());
    QApplication::processEvents();
    QListView* list = album.ListView();
    for (const char* name : {"a.jpg", "holiday-2024.jpg"}) {
        SCOPED_TRACE(name);
        const QRect r = list->visualRect(album.Model().index(album.Model().RowOf(path(name)), 0));
        EXPECT_GE(r.width(), list->fontMetrics().horizontalAdvance(name) + list->iconSize().width());
    }
    // One longer than its cell is cut there, not drawn under its neighbour.
    EXPECT_LE(list->visualRect(album.Model().index(album.Model().RowOf(path(longer)), 0)).width(),
              list->gridSize().width());

    for (TViewStyleEx style : {vsxSmallIcon, vsxList, vsxIcon, vsxThumbs}) {
        SCOPED_TRACE(style);
        album.SetViewStyle(style);
        QApplication::processEvents();
        const QModelIndex first = album.Model().index(album.Model().RowOf(path("a.jpg")), 0);
        const QModelIndex last = album.Model().index(album.Model().RowOf(path("z.jpg")), 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(first).center());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, list->visualRect(last).center());
        album.SetViewStyle(vsxReport);
        for (const QModelIndex& i : {first, last})
            EXPECT_TRUE(album.Selection()->isRowSelected(i.row(), {})) << i.row();
        EXPECT_EQ(album.SelectedPaths(), (std::vector<std::string>{path("a.jpg"), path("z.jpg")}));
    }

    const int sub = album.Model().RowOf(folder() + "sub/");
    ASSERT_GE(sub, 0);
    EXPECT_FALSE(album.DetailsText(sub, false).contains("Bytes"));
    EXPECT_TRUE(album.DetailsText(sub, false).startsWith("\r\r"));
    EXPECT_EQ(album.DetailsText(sub, true).count('\r'), 1); // the name and the date
}

// A name in a script whose font stands taller than the list's own (here Noto's Japanese font
// beside DejaVu Sans) sits on the same baseline as the other captions, and is drawn whole inside
// its item.
TEST_F(Album, CaptionsInTallerScriptsShareTheBaselineAndAreWhole)
{
    ASSERT_TRUE(QFontDatabase::hasFamily("Noto Sans CJK JP")) << "scripts/deps.sh installs fonts-noto-cjk";
    const std::string latin = "abc.jpg", japanese = "\xE6\x97\xA5\xE6\x9C\xAC.jpg";
    jpeg(latin, 8, 8);
    jpeg(japanese, 8, 8);
    Shown s(folder());
    QFont font("DejaVu Sans", 9);
    font.setFamilies({"DejaVu Sans", "Noto Sans CJK JP"});
    s.album.setFont(font);
    ASSERT_TRUE(WaitForThumbnails(s.album));
    QListView* list = s.album.ListView();
    const QImage shot = list->viewport()->grab().toImage();
    const int cell = 130 + 2 * s.album.ThumbsOptions.BorderSize;
    const QColor background = list->viewport()->palette().color(QPalette::Base);
    struct Ink {
        int bottom = -1, count = 0;
    };
    auto inkOf = [](const QImage& image, const QRect& area) {
        Ink ink;
        for (int y = std::max(area.top(), 0); y <= std::min(area.bottom(), image.height() - 1); ++y)
            for (int x = std::max(area.left(), 0); x <= std::min(area.right(), image.width() - 1); ++x)
                if (qGray(image.pixel(x, y)) < 100) {
                    ink.bottom = y;
                    ++ink.count;
                }
        return ink;
    };
    // Under each cell, down to well past the item.
    auto caption = [&](const std::string& name, QRect& item) {
        item = list->visualRect(s.album.Model().index(s.album.Model().RowOf(path(name)), 0));
        return inkOf(shot, QRect(item.left(), item.top() + cell, item.width(), item.height() - cell + 30));
    };
    QRect latinItem, japaneseItem;
    const Ink l = caption(latin, latinItem), j = caption(japanese, japaneseItem);
    ASSERT_GT(l.count, 0);
    EXPECT_EQ(j.bottom - japaneseItem.top(), l.bottom - latinItem.top()); // the feet of ".jpg" on one row
    EXPECT_LE(j.bottom, japaneseItem.bottom());
    // As much ink as the name drawn on its own, nowhere cut.
    QImage alone(japaneseItem.width(), 80, QImage::Format_RGB32);
    alone.fill(background);
    {
        QPainter p(&alone);
        p.setFont(font);
        p.setPen(list->palette().color(QPalette::WindowText));
        p.drawText(QPointF(4, 40), QString::fromStdString(japanese));
    }
    const Ink whole = inkOf(alone, alone.rect());
    EXPECT_NEAR(j.count, whole.count, whole.count / 20);
}

TEST_F(Album, FavoritesMenuFromTheListFile)
{
    TDictionary list;
    list.SetValue("/pics/b.jpg", TDictValue("/pics/b.jpg"));
    list.SetValue("/pics/A.jpg", TDictValue("/pics/A.jpg"));
    list.SetValue("/pics/hidden.jpg", TDictValue("/pics/hidden.jpg"));
    list.SetState("/pics/hidden.jpg", 2);
    list.SaveToFile(TFavoritesMenu::FileName());
    QMenu menu;
    std::vector<std::string> opened;
    int added = 0;
    TFavoritesMenu f(&menu, [&] { ++added; }, [] {}, [&](const std::string& p) { opened.push_back(p); });
    f.Rebuild();
    QStringList captions;
    for (QAction* a : menu.actions())
        captions << a->text();
    // In the list's own order, which the user sets in Manage Favorites.
    EXPECT_EQ(captions, (QStringList{"&Add", "&Manage Favorites", "", "/pics/b.jpg", "/pics/A.jpg", "/pics/hidden.jpg"}));
    menu.actions()[4]->trigger();
    menu.actions()[5]->trigger(); // hidden: reads "False", nothing opens
    EXPECT_EQ(opened, std::vector<std::string>{"/pics/A.jpg"});
    f.Add({"/x/1.png", "/x/2.png", "/x/3.png"}, [](const std::string&) { return false; });
    EXPECT_EQ(menu.actions().size(), 9);
    fs::remove(TFavoritesMenu::FileName());
    f.Rebuild(); // a missing file is created empty
    EXPECT_TRUE(fs::exists(TFavoritesMenu::FileName()));
    EXPECT_EQ(menu.actions().size(), 3);
}

// A damaged favorites file: the entries before the damage are in the menu, the damage is said once
// the window is up, and Add saves over the file only when the user says yes, keeping a copy of it.
TEST_F(Album, DamagedFavoritesAreSavedOverOnlyWhenAsked)
{
    const fs::path file = TFavoritesMenu::FileName();
    TDictionary five;
    for (const char* k : {"/p/1.jpg", "/p/2.jpg", "/p/3.jpg", "/p/4.jpg", "/p/5.jpg"})
        five.SetValue(k, TDictValue(k));
    five.SaveToFile(file);
    std::ofstream(file, std::ios::binary | std::ios::app) << "abc";
    auto fileBytes = [&](const fs::path& f) {
        std::ifstream in(f, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    };
    const std::string damaged = fileBytes(file);
    fs::remove(file.string() + ".damaged");

    const std::string a = jpeg("a.jpg", 8, 8);
    TRegIniFile().WriteString("App", "Last", a);
    TMainClass m({});
    struct Asking : TQN {
        using TQN::TQN;
        std::vector<std::string> said;
        bool yes = false;
        void ShowMessage(const std::string& t) override { said.push_back("Message: " + t); }
        bool AskYesNo(const std::string& t) override { return said.push_back("Ask: " + t), yes; }
    } w(m);
    // The menu's entries after "&Add", "&Manage Favorites" and the separator.
    auto shown = [&] { return int(w.findChild<QMenu*>("Favorites1")->actions().size()) - 3; };
    QApplication::processEvents();
    ASSERT_EQ(w.said.size(), 1u);
    EXPECT_EQ(w.said[0].rfind("Message: \"" + file.string() + "\" is damaged: only 5 entries could be read", 0), 0u);
    EXPECT_EQ(shown(), 5);

    w.AddToFavorites(); // no: nothing written
    ASSERT_EQ(w.said.size(), 2u);
    EXPECT_EQ(w.said[1].rfind("Ask: ", 0), 0u);
    EXPECT_EQ(fileBytes(file), damaged);
    EXPECT_EQ(shown(), 5);

    w.yes = true;
    w.AddToFavorites();
    EXPECT_EQ(fileBytes(file.string() + ".damaged"), damaged);
    TDictionary saved;
    saved.LoadFromFile(file);
    EXPECT_EQ(saved.Count(), 6);
    EXPECT_EQ(saved.Keys().back(), a);
    EXPECT_EQ(shown(), 6);
    fs::remove(file);
    fs::remove(file.string() + ".damaged");
}

TEST_F(Album, PreviewFitsAndKeepsItsSplitter)
{
    TMainClass m({});
    TAlbumPage page(m);
    page.resize(1000, 700);
    page.show();
    QApplication::processEvents();
    m.Image.SetSize(4000, 3000);
    m.Image.Clear(Color32(255, 0, 0));
    page.PreviewImage->setFixedSize(275, 173);
    QApplication::processEvents();
    page.UpdatePreview();
    const TBitmap32& v = page.PreviewImage->Bitmap();
    ASSERT_EQ(v.Width(), 275);
    int left = 275, right = -1, top = 173, bottom = -1;
    for (int y = 0; y < v.Height(); ++y)
        for (int x = 0; x < v.Width(); ++x)
            if (v.Pixel(x, y) == Color32(255, 0, 0)) {
                left = std::min(left, x), right = std::max(right, x);
                top = std::min(top, y), bottom = std::max(bottom, y);
            }
    const int w = right - left + 1, h = bottom - top + 1;
    EXPECT_LE(w, 255);
    EXPECT_LE(h, 153);
    EXPECT_NEAR(double(w) / h, 4.0 / 3, 0.05);

    TRegIniFile s;
    page.Splitter->setSizes({300, 250});
    const int top0 = page.Splitter->sizes()[0];
    page.RememberSplitter(s);
    page.SetPreviewVisible(false, s);
    page.SetPreviewVisible(true, s);
    EXPECT_EQ(page.Splitter->sizes()[0], top0);
}

// The album's splitter places in the settings file: a start and quit that never showed the album
// leave them as they were; shown, they come back as stored, and the places the user last saw are
// what the quit writes, from the View page and with the preview hidden too.
TEST_F(Album, SplitterPlacesComeBackAndAreKept)
{
    auto stored = [] {
        // Read from the file itself, as the next start would.
        std::ifstream in(TSettingsStore::Instance().File());
        std::string line, section;
        std::pair<int, int> places{-1, -1};
        while (std::getline(in, line)) {
            if (!line.empty() && line.back() == '\r')
                line.pop_back();
            if (line.rfind('[', 0) == 0)
                section = line;
            else if (section == "[Album\\Splitter]" && line.rfind("Vertical=", 0) == 0)
                places.first = std::stoi(line.substr(9));
            else if (section == "[Album\\Splitter]" && line.rfind("Horizontal=", 0) == 0)
                places.second = std::stoi(line.substr(11));
        }
        return places;
    };
    {
        TRegIniFile s;
        s.WriteInteger("Album\\Splitter", "Vertical", 277);
        s.WriteInteger("Album\\Splitter", "Horizontal", 311);
    }
    ASSERT_EQ(stored(), std::make_pair(277, 311));
    struct Started {
        TMainClass m{{}};
        TQN w{m};
        Started()
        {
            w.resize(1000, 700);
            w.show();
            QApplication::processEvents();
        }
        void album()
        {
            w.BtnAlbumClick();
            QApplication::processEvents();
        }
        // Moves a splitter's handle so that its first pane is first pixels wide or high.
        static void drag(QSplitter* s, int first)
        {
            const QList<int> sizes = s->sizes();
            s->setSizes({first, sizes[0] + sizes[1] - first});
        }
    };
    {
        Started start; // the View page only
    }
    EXPECT_EQ(stored(), std::make_pair(277, 311));
    {
        Started start;
        start.album();
        EXPECT_EQ(start.w.AlbumPage->RbSplitter->sizes()[0], 277);
        EXPECT_EQ(start.w.AlbumPage->Splitter->sizes()[0], 311);
        Started::drag(start.w.AlbumPage->RbSplitter, 250);
        Started::drag(start.w.AlbumPage->Splitter, 280);
        start.w.BtnViewClick();
    }
    EXPECT_EQ(stored(), std::make_pair(250, 280));
    {
        Started start;
        start.album();
        EXPECT_EQ(start.w.AlbumPage->Splitter->sizes()[0], 280);
        Started::drag(start.w.AlbumPage->Splitter, 300);
        start.w.Action("Preview1")->trigger(); // hidden: its place is kept
        Started::drag(start.w.AlbumPage->RbSplitter, 260);
    }
    EXPECT_EQ(stored(), std::make_pair(260, 300));
    {
        Started start;
        start.album();
        start.w.Action("Preview1")->trigger(); // shown again where it was
        QApplication::processEvents();
        EXPECT_EQ(start.w.AlbumPage->Splitter->sizes()[0], 300);
    }
}

TEST_F(Album, NextAndPreviousSkipNonImages)
{
    const std::string a = jpeg("a.jpg", 8, 8);
    text("b.txt");
    const std::string c = jpeg("c.jpg", 8, 8);
    TRegIniFile().WriteString("App", "Last", a);
    TMainClass m({});
    TQN w(m);
    EXPECT_EQ(m.Navigator->FileList(), (std::vector<std::string>{a, c}));
    m.NextImage();
    EXPECT_EQ(m.Navigator->CurrentFile(), c);
    m.PreviousImage();
    EXPECT_EQ(m.Navigator->CurrentFile(), a);
}

TEST_F(Album, OpeningFromTheAlbum)
{
    const std::string a = jpeg("a.jpg", 8, 8);
    const std::string b = jpeg("b.jpg", 12, 6);
    TRegIniFile().WriteString("App", "Last", a);
    TMainClass m({});
    TQN w(m);
    w.Action("Open1")->trigger();
    ASSERT_EQ(w.Pages->currentIndex(), 1);
    TVirtualExplorerListviewEx* album = w.AlbumPage->Album;
    EXPECT_EQ(album->FocusedPath(), a);
    // Enter on the focused item opens it in the view.
    album->BrowseToFile(b);
    QTest::keyClick(album->CurrentView(), Qt::Key_Return);
    EXPECT_EQ(m.FileName, b);
    EXPECT_EQ(m.Image.Width(), 12);
    EXPECT_EQ(w.Pages->currentIndex(), 0);

    // "Add" with one selected adds the current file; with several, each selected one.
    w.Action("Open1")->trigger();
    album->BrowseToFile(a);
    w.AddToFavorites();
    EXPECT_EQ(w.Favorites->List.Keys(), std::vector<std::string>{b});
    album->SelectAll();
    w.AddToFavorites();
    EXPECT_EQ(w.Favorites->List.Count(), 2);
    fs::remove(TFavoritesMenu::FileName());
}

// The preview shows the list's picture: the item End or an arrow moves to (opened as a click opens
// it), the one that takes the place of a file moved to the trash, and no other folder's picture
// after a folder change.
TEST_F(Album, PreviewFollowsTheCurrentItem)
{
    const std::string a = jpeg("a.jpg", 8, 8), b = jpeg("b.jpg", 12, 6), c = jpeg("c.jpg", 20, 10);
    fs::create_directories(dir / "other");
    jpeg("other/d.jpg", 4, 4);
    fs::create_directories(dir / "data");
    const QByteArray oldData = qgetenv("XDG_DATA_HOME"); // the trash of this test is its own
    qputenv("XDG_DATA_HOME", QByteArray::fromStdString((dir / "data").string()));
    TRegIniFile().WriteString("App", "Last", a);
    struct Answering : TQN {
        using TQN::TQN;
        bool AskYesNo(const std::string&) override { return true; }
    };
    TMainClass m({});
    Answering w(m);
    w.resize(1000, 700);
    w.show();
    QApplication::setActiveWindow(&w);
    w.BtnAlbumClick();
    TVirtualExplorerListviewEx* album = w.AlbumPage->Album;
    auto shows = [&](const QString& title, const QString& size) {
        const bool done = WaitFor([&] { return w.AlbumPage->PreviewTitle->text() == title; }, 5000);
        EXPECT_EQ(w.AlbumPage->PreviewTitle->text().toStdString(), title.toStdString());
        EXPECT_EQ(w.AlbumPage->infoImageSize->text().toStdString(), size.toStdString());
        return done;
    };
    EXPECT_TRUE(shows("Preview: a.jpg", "8x8"));
    QTest::keyClick(album->CurrentView(), Qt::Key_End);
    EXPECT_TRUE(shows("Preview: c.jpg", "20x10"));
    EXPECT_EQ(m.FileName, c);
    QTest::keyClick(album->CurrentView(), Qt::Key_Left);
    EXPECT_TRUE(shows("Preview: b.jpg", "12x6"));

    w.Action("Delete1")->trigger();
    EXPECT_FALSE(fs::exists(b));
    EXPECT_TRUE(shows("Preview: c.jpg", "20x10"));
    EXPECT_EQ(album->FocusedPath(), c);
    EXPECT_EQ(album->Model().RowOf(b), -1);

    album->BrowseTo(folder() + "other/");
    EXPECT_TRUE(shows("Image Preview", ""));
    const TBitmap32& v = w.AlbumPage->PreviewImage->Bitmap();
    const QColor bg = w.AlbumPage->PreviewImage->palette().color(QPalette::Window);
    for (int y = 0; y < v.Height(); y += 7)
        for (int x = 0; x < v.Width(); x += 7)
            ASSERT_EQ(v.Pixel(x, y), Color32(bg.red(), bg.green(), bg.blue())) << x << "," << y;
    w.hide();
    if (oldData.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", oldData);
}

TEST_F(Album, ANewSizeDropsResultsStillOnTheirWay)
{
    for (int i = 0; i < 6; ++i)
        jpeg("p" + std::to_string(i) + ".jpg", 400, 300);
    Shown s(folder());
    QApplication::processEvents(); // painted: the requests are queued
    s.album.SetThumbSize(60, 60);
    ASSERT_TRUE(WaitForThumbnails(s.album));
    EXPECT_EQ(s.album.Cache().Count(), 6);
    for (const TAlbumNode& n : s.album.Model().Nodes()) {
        SCOPED_TRACE(n.Name.toStdString());
        QImage thumb;
        ASSERT_TRUE(s.album.Cache().LoadThumbnail(n.CacheIndex, thumb));
        EXPECT_EQ(thumb.size(), QSize(60, 45));
    }
}

TEST_F(Album, ClearCacheOfTheOptionsRemovesTheAlbumsCacheFile)
{
    jpeg("a.jpg", 40, 40);
    {
        Shown s(folder(), true);
        ASSERT_TRUE(WaitForThumbnails(s.album));
    } // saved as the list goes
    TCacheList list;
    list.SetCentralFolder(ThumbnailCacheFolder());
    const std::string file = list.FileFor(folder());
    ASSERT_TRUE(fs::exists(file));
    TOptions d;
    d.NoneButton->click(); // no file types claimed by this test
    d.ClearCache->setChecked(true);
    d.OKClick();
    EXPECT_FALSE(fs::exists(file));
    EXPECT_TRUE(TRegIniFile().ReadBool("Album", "Rebuild_Tree", false));
}

// Ctrl+click picks files in every style, and the picker starts with them; the thumbnails run in
// rows again after the List style.
TEST_F(Album, CtrlClickSelectionReachesThePickerInEveryStyle)
{
    const std::string a = jpeg("a.jpg", 8, 8), b = jpeg("b.jpg", 8, 8), c = jpeg("c.jpg", 8, 8);
    TRegIniFile().WriteString("App", "Last", a);
    TMainClass m({});
    TQN w(m);
    w.resize(900, 700);
    w.show();
    QApplication::setActiveWindow(&w);
    w.Action("Open1")->trigger();
    TVirtualExplorerListviewEx* album = w.AlbumPage->Album;
    for (int style : {4, 0, 2, 4}) {
        SCOPED_TRACE(style);
        w.SetAlbumViewStyle(style);
        QApplication::processEvents();
        auto* list = qobject_cast<QListView*>(album->CurrentView());
        ASSERT_TRUE(list);
        if (style != 2)
            EXPECT_EQ(list->flow(), QListView::LeftToRight);
        album->ClearSelection();
        const QModelIndex first = album->Model().index(0, 0), third = album->Model().index(2, 0);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, list->visualRect(first).center());
        QTest::mouseClick(list->viewport(), Qt::LeftButton, Qt::ControlModifier, list->visualRect(third).center());
        EXPECT_EQ(w.AlbumSelectedFiles(), (std::vector<std::string>{a, c}));
        if (style == 2) {
            // A long name is not cut in the List style.
            EXPECT_GE(list->visualRect(first).width(), list->fontMetrics().horizontalAdvance("a.jpg"));
        }
    }
    std::vector<std::string> picked;
    QTimer::singleShot(0, [&] {
        auto* picker = qobject_cast<TSelectForm*>(QApplication::activeModalWidget());
        ASSERT_TRUE(picker);
        picked = picker->Dictionary.Keys();
        picker->reject();
    });
    w.BatchConvert(w.AlbumSelectedFiles());
    EXPECT_EQ(picked, (std::vector<std::string>{a, c}));
    w.hide();
}
