#include "shell/UMainClass.h"
#include "platform/classlib/JPEG.h"
#include "platform/classlib/Warnings.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <thread>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace fs = std::filesystem;

namespace {

struct MainClassTest : ::testing::Test {
    fs::path dir;
    void SetUp() override
    {
        static int n = 0;
        dir = fs::temp_directory_path() / ("qn-main-" + std::to_string(::getpid()) + "-" + std::to_string(n++));
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    // A w x 1 24-bit BMP whose pixels all have the given blue value.
    std::string bmp(const char* name, int w, uint8_t blue)
    {
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(w, 1);
        for (int x = 0; x < w; ++x)
            b.ScanLine(0)[3 * x] = blue;
        std::string path = (dir / name).string();
        b.SaveToFile(path);
        return path;
    }
};

struct FakeProbe : TMetadataProbe {
    bool exif = false, iptc = false;
    void Probe(const std::string&, bool& e, bool& i) override { e = exif, i = iptc; }
};

struct Host : TMainClassHost {
    int busy = 0, maxBusy = 0;
    void SetBusy(bool on) override
    {
        busy += on ? 1 : -1;
        maxBusy = std::max(maxBusy, busy);
    }
};

TColor32 firstPixel(const TMainClass& m) { return m.Image.Pixel(0, 0); }

} // namespace

TEST_F(MainClassTest, TitleMarksAndMissingFiles)
{
    std::string a = bmp("a.bmp", 2, 10);
    TMainClass m({a});
    FakeProbe probe;
    SetMetadataProbe(&probe);
    ASSERT_TRUE(m.LoadFile(a));
    EXPECT_EQ(m.Title, "Lorvantica QN - [" + a + "]");
    probe.exif = probe.iptc = true;
    m.LoadFile(a);
    EXPECT_EQ(m.Title, "Lorvantica QN - [" + a + ", EXIF, IPTC]");
    SetMetadataProbe(nullptr);
    EXPECT_EQ(m.ColorDepthText, "24 bit True Colors");
    EXPECT_FALSE(m.FileDateTime[2].empty());
    EXPECT_FALSE(m.LoadFile((dir / "missing.bmp").string()));
    EXPECT_EQ(m.Title, "Lorvantica QN");
    EXPECT_EQ(m.FileName, a);
}

// A file without a reader keeps the previous file and picture; a file whose reader fails becomes
// the position without a picture: its name in the title and the message, its dates, nothing that
// a save could write under its name. No file is changed.
TEST_F(MainClassTest, AFailedLoadNamesTheFileAndLeavesNothingToSave)
{
    std::string a = bmp("a.bmp", 64, 10);
    std::ofstream(dir / "b.raw") << "raw data";
    std::ofstream(dir / "c.bmp") << "not a bitmap";
    // A JPEG whose scan names a Huffman table it never defines fails only once decoding started.
    std::ifstream in(std::string(QN_TEST_DATA) + "/jpeg/colour.jpg", std::ios::binary);
    std::string jpeg((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    jpeg[jpeg.find("\xFF\xDA") + 6] = 0x22;
    std::ofstream(dir / "d.jpg", std::ios::binary) << jpeg;
    auto bytes = [](const std::string& file) {
        std::ifstream f(file, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
    };
    const std::string original = bytes(a), damaged = bytes((dir / "d.jpg").string());
    Host host;
    TMainClass m({a}, &host);
    ASSERT_TRUE(m.LoadFile(a));
    EXPECT_FALSE(m.LoadFile((dir / "b.raw").string()));
    EXPECT_EQ(m.FileName, a);
    EXPECT_EQ(BlueComponent(firstPixel(m)), 10);
    for (const char* name : {"c.bmp", "d.jpg"}) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(m.LoadFile(a));
        m.KeepUndo();
        const std::string file = (dir / name).string();
        std::string message;
        try {
            m.LoadFile(file);
        } catch (const ELoadFailed& e) {
            message = e.what();
        }
        // The reader's own text follows the file's path.
        EXPECT_EQ(message.rfind(file + "\n", 0), 0u) << message;
        EXPECT_GT(message.size(), file.size() + 1);
        EXPECT_EQ(m.Title, ProductTitle + " - [" + file + "]");
        EXPECT_FALSE(m.FileDateTime[2].empty());
        EXPECT_TRUE(m.Image.Empty());
        EXPECT_TRUE(m.FileName.empty());
        EXPECT_FALSE(m.CanUndo());
        EXPECT_FALSE(m.Modified);
    }
    EXPECT_EQ(host.busy, 0); // the hourglass went away on every path
    EXPECT_EQ(host.maxBusy, 1);
    EXPECT_TRUE(bytes(a) == original);
    EXPECT_TRUE(bytes((dir / "d.jpg").string()) == damaged);
}

// The start picture is read on a helper thread while the window comes up; the first load of that
// file takes the result, unless the file changed meanwhile, and raises what the reader raised.
TEST_F(MainClassTest, TheStartPictureReadAheadIsTakenOnlyWhileTheFileIsUnchanged)
{
    std::string a = bmp("a.bmp", 64, 10);
    {
        TMainClass m({a});
        bmp("a.bmp", 32, 77); // replaced after the read began (or finished)
        ASSERT_TRUE(m.LoadCurrent());
        EXPECT_EQ(m.Image.Width(), 32);
        EXPECT_EQ(BlueComponent(firstPixel(m)), 77);
    }
    {
        TMainClass::StartReadingEarly({a});
        TMainClass m({a});
        ASSERT_TRUE(m.LoadCurrent());
        EXPECT_EQ(m.Image.Width(), 32);
        EXPECT_EQ(BlueComponent(firstPixel(m)), 77);
        EXPECT_EQ(m.Loader().PixelFormatName, "24 bit True Colors");
        EXPECT_EQ(m.Loader().Picture.Bitmap().Width(), 32);
        // Only the first load takes it: a later one reads the file again.
        bmp("a.bmp", 16, 5);
        ASSERT_TRUE(m.LoadCurrent());
        EXPECT_EQ(m.Image.Width(), 16);
    }
    std::ofstream(dir / "bad.bmp") << "not a bitmap";
    const std::string bad = (dir / "bad.bmp").string();
    TMainClass::StartReadingEarly({bad});
    TMainClass m({bad});
    EXPECT_THROW(m.LoadCurrent(), Exception);
    EXPECT_TRUE(m.FileName.empty());
    // A controller that never loads its start file waits for the read when it goes.
    TMainClass unused({a});
}

namespace {

// A JPEG of w x h pixels in a pattern of its own.
std::string photo(const fs::path& file, int w, int h, bool progressive = false)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(w, h);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < 3 * w; ++x)
            b.ScanLine(y)[x] = uint8_t((x * 7 + y * 3) ^ (x / 37));
    const std::vector<uint8_t> bytes = CompressJPEG(b, 90, progressive, false);
    std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), long(bytes.size()));
    return file.string();
}

std::string bytesOf(const std::string& file)
{
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Where the window would take it: once the start read is done.
bool loadStartPicture(TMainClass& m)
{
    while (m.StartReadPending())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return m.LoadStartPicture();
}

} // namespace

// A start photo read straight into the view's pixels opens as an ordinary load of it does: the
// same picture, title, colour depth, comment, damaged-file warning and error; a save, before and
// after an edit, writes what an ordinary load's save writes, EXIF, ICC and IPTC included.
TEST_F(MainClassTest, AStartPhotoReadForTheViewOpensAsAnOrdinaryLoad)
{
    std::string camera = bytesOf(std::string(QN_TEST_DATA) + "/exif/camera.jpg");
    camera.insert(2, std::string("\xFF\xFE\x00\x0Aholidays", 12));
    std::ofstream(dir / "camera.jpg", std::ios::binary) << camera;
    const std::string whole = bytesOf(photo(dir / "whole.jpg", 301, 200, true));
    std::ofstream(dir / "truncated.jpg", std::ios::binary) << whole.substr(0, whole.size() / 3);
    std::string bad = bytesOf(std::string(QN_TEST_DATA) + "/jpeg/colour.jpg");
    bad[bad.find("\xFF\xDA") + 6] = 0x22; // a Huffman table never defined: fails while decoding
    std::ofstream(dir / "bad.jpg", std::ios::binary) << bad;
    fs::copy_file(std::string(QN_TEST_DATA) + "/jpeg/grey.jpg", dir / "grey.jpg");
    std::vector<std::string> warnings;
    SetWarningSink([&](const std::string& caption, const std::string& text) { warnings.push_back(caption + ": " + text); });

    for (const char* name : {"camera.jpg", "truncated.jpg", "grey.jpg", "bad.jpg"}) {
        SCOPED_TRACE(name);
        const std::string file = (dir / name).string();
        struct Opened {
            std::string error, title, depth, comment, saved, savedAfterEdit;
            bool damaged = false;
            std::vector<std::string> warnings;
            TBitmap32 image;
            TBitmap picture;
        } opened[2];
        for (int shownFirst = 0; shownFirst < 2; ++shownFirst) {
            Opened& o = opened[shownFirst];
            warnings.clear();
            std::unique_ptr<TMainClass> m;
            try {
                if (shownFirst) {
                    TMainClass::StartReadingEarly({file});
                    m = std::make_unique<TMainClass>(std::vector<std::string>{file});
                    EXPECT_TRUE(loadStartPicture(*m));
                } else {
                    m = std::make_unique<TMainClass>(std::vector<std::string>{});
                    EXPECT_TRUE(m->LoadFile(file));
                }
            } catch (const Exception& e) {
                o.error = e.Message();
                continue;
            }
            o.title = m->Title;
            o.depth = m->ColorDepthText;
            o.damaged = m->Damaged;
            o.warnings = warnings;
            o.image = m->Image;
            // The first save makes the picture from the shown pixels.
            const std::string saved = (dir / ("saved" + std::to_string(shownFirst) + ".bmp")).string();
            ASSERT_EQ(m->SaveFile(saved), 1);
            o.saved = bytesOf(saved);
            o.picture = m->Loader().Picture.Bitmap();
            o.comment = m->Loader().Comment;
            m->KeepUndo();
            TBitmap32 edited = m->Image;
            edited.SetPixel(0, 0, Color32(1, 2, 3));
            m->SetImage(edited);
            m->Loader().AskOptions = 0;
            const std::string jpeg = (dir / ("edited" + std::to_string(shownFirst) + ".jpg")).string();
            ASSERT_EQ(m->SaveFile(jpeg), 1);
            o.savedAfterEdit = bytesOf(jpeg);
        }
        const Opened &ordinary = opened[0], &viewed = opened[1];
        const std::string n = name;
        EXPECT_EQ(viewed.error, ordinary.error);
        EXPECT_EQ(!ordinary.error.empty(), n == "bad.jpg") << ordinary.error;
        if (!ordinary.error.empty())
            continue;
        EXPECT_EQ(viewed.title, ordinary.title);
        EXPECT_EQ(viewed.depth, ordinary.depth);
        EXPECT_EQ(viewed.comment, ordinary.comment);
        EXPECT_EQ(viewed.damaged, ordinary.damaged);
        EXPECT_EQ(viewed.warnings, ordinary.warnings);
        ASSERT_EQ(viewed.image.Width(), ordinary.image.Width());
        ASSERT_EQ(viewed.image.Height(), ordinary.image.Height());
        EXPECT_EQ(std::memcmp(viewed.image.Bits(), ordinary.image.Bits(),
                              size_t(viewed.image.Width()) * size_t(viewed.image.Height()) * 4), 0);
        EXPECT_TRUE(viewed.saved == ordinary.saved);
        EXPECT_TRUE(viewed.savedAfterEdit == ordinary.savedAfterEdit);
        ASSERT_EQ(viewed.picture.PixelFormat(), ordinary.picture.PixelFormat());
        EXPECT_EQ(viewed.picture.Width(), ordinary.picture.Width());
        EXPECT_EQ(ordinary.damaged, n == "truncated.jpg");
        EXPECT_EQ(ordinary.warnings.size(), n == "truncated.jpg" ? 1u : 0u);
        if (n == "camera.jpg") {
            EXPECT_NE(ordinary.title.find(", EXIF"), std::string::npos) << ordinary.title;
            EXPECT_NE(ordinary.title.find(", Comment]"), std::string::npos) << ordinary.title;
            EXPECT_NE(ordinary.savedAfterEdit.find("ICC_PROFILE"), std::string::npos);
            EXPECT_NE(ordinary.savedAfterEdit.find("Exif"), std::string::npos);
        }
    }
    SetWarningSink(nullptr);
}

// What the user does before the start photo's read is done wins: another file opened, another
// picture put in place (the read is dropped unseen, not waited for); a reload of the start file
// takes the read; a controller that goes first still remembers the start file as the last one.
TEST_F(MainClassTest, AStartPhotoStillBeingReadGivesWayToTheUser)
{
    const std::string big = photo(dir / "big.jpg", 3000, 2000);
    const std::string other = bmp("other.bmp", 5, 9);
    {
        TMainClass::StartReadingEarly({big});
        TMainClass m({big});
        ASSERT_TRUE(m.LoadFile(other));
        EXPECT_FALSE(loadStartPicture(m));
        EXPECT_EQ(m.FileName, other);
        EXPECT_EQ(m.Image.Width(), 5);
    }
    {
        TMainClass::StartReadingEarly({big});
        TMainClass m({big});
        m.ReplaceImage(TBitmap32(7, 3));
        EXPECT_FALSE(loadStartPicture(m));
        EXPECT_EQ(m.Image.Width(), 7);
        EXPECT_TRUE(m.FileName.empty());
    }
    {
        TMainClass::StartReadingEarly({big});
        TMainClass m({big});
        ASSERT_TRUE(m.LoadCurrent());
        EXPECT_EQ(m.Image.Width(), 3000);
        EXPECT_FALSE(m.LoadStartPicture()); // taken already
        EXPECT_EQ(m.FileName, big);
        // The next file's own picture, not one made from the view's pixels: it keeps its alpha.
        TBitmap alpha;
        alpha.SetPixelFormat(pf32bit);
        alpha.SetSize(3, 2);
        alpha.ScanLine(1)[4 * 2 + 3] = 0x40;
        alpha.SaveToFile((dir / "alpha.bmp").string());
        ASSERT_TRUE(m.LoadFile((dir / "alpha.bmp").string()));
        const TBitmap& picture = m.Loader().Picture.Bitmap();
        ASSERT_EQ(picture.PixelFormat(), pf32bit);
        EXPECT_EQ(picture.ScanLine(1)[4 * 2 + 3], 0x40);
    }
    {
        TMainClass::StartReadingEarly({big});
        TMainClass gone({big});
    }
    TMainClass next({});
    EXPECT_EQ(next.Navigator->CurrentFile(), big);
}

TEST_F(MainClassTest, UndoRedoStateMachine)
{
    std::string a = bmp("a.bmp", 1, 1);
    TMainClass m({a});
    m.LoadFile(a);
    auto edit = [&](uint8_t blue) {
        m.KeepUndo();
        TBitmap32 b = m.Image;
        b.SetPixel(0, 0, Color32(0, 0, blue));
        m.SetImage(b);
    };
    auto blue = [&] { return BlueComponent(firstPixel(m)); };
    EXPECT_FALSE(m.CanUndo());
    edit(2);
    m.Undo();
    EXPECT_EQ(blue(), 1);
    m.Undo(); // the second does nothing
    EXPECT_EQ(blue(), 1);
    m.Redo();
    EXPECT_EQ(blue(), 2);
    m.Undo(); // one level both ways: the redone change is undone again
    EXPECT_EQ(blue(), 1);
    m.Redo();
    EXPECT_EQ(blue(), 2);
    edit(3);
    m.Undo();
    edit(4);
    m.Redo(); // the picture set aside by the undo
    EXPECT_EQ(blue(), 3);
    // Saving writes the edited picture.
    ASSERT_EQ(m.SaveFile(a), 1);
    // Loading another file clears both, so one file's picture never undoes into another.
    std::string b = bmp("b.bmp", 1, 9);
    edit(5);
    m.Undo();
    m.LoadFile(b);
    EXPECT_FALSE(m.CanUndo());
    EXPECT_FALSE(m.CanRedo());
    TMainClass again({a});
    again.LoadFile(a);
    EXPECT_EQ(BlueComponent(again.Image.Pixel(0, 0)), 3);
}

TEST_F(MainClassTest, NavigationWrapsAround)
{
    std::string a = bmp("a.bmp", 1, 1), b = bmp("b.bmp", 1, 2), c = bmp("c.bmp", 1, 3);
    TMainClass m({c});
    m.Navigator->SetMask("*.bmp");
    m.LoadCurrent();
    m.NextImage();
    EXPECT_EQ(m.FileName, a);
    m.PreviousImage();
    EXPECT_EQ(m.FileName, c);
    m.FirstImage();
    EXPECT_EQ(m.FileName, a);
    m.LastImage();
    EXPECT_EQ(m.FileName, c);
    m.Navigator->SetMask("*.none");
    m.NextImage(); // an empty list: the current file is loaded again
    EXPECT_EQ(m.FileName, c);
}

TEST_F(MainClassTest, CommandLineAndSettings)
{
    std::string a = bmp("Photo.bmp", 1, 1);
    EXPECT_EQ(TMainClass::GetCommandLineFile({(dir / "photo.BMP").string()}), a);
    EXPECT_EQ(TMainClass::GetCommandLineFile({(dir / "none.bmp").string()}), "");
    EXPECT_EQ(TMainClass::GetCommandLineFile({}), "");
    {
        TMainClass m({a});
        m.LoadFile(a);
        m.ZoomStep = 23;
        m.CheckerboardColor = 0xFF7F7F7F;
    }
    TRegIniFile reg;
    EXPECT_EQ(reg.ReadString("App", "Last", ""), a);
    EXPECT_EQ(reg.ReadString("View", "Zoom", ""), "23");
    EXPECT_EQ(reg.ReadString("Checkerboard", "Color", ""), "-8421505");
    EXPECT_EQ(reg.ReadString("Checkerboard", "Background", ""), "-1");
    EXPECT_EQ(reg.ReadString("View", "Center", ""), "1");
    // Without a usable argument the navigator starts from App/Last.
    TMainClass m({(dir / "missing.bmp").string()});
    EXPECT_EQ(m.Navigator->CurrentFile(), a);
    EXPECT_EQ(m.ZoomStep, 23);
}

TEST(MainClassView, ZoomStepsAndCheckerboard)
{
    TMainClass m({});
    m.ZoomStep = -1;
    m.ZoomIn();
    EXPECT_EQ(m.ZoomStep, 21);
    m.ZoomStep = -1;
    m.ZoomOut();
    EXPECT_EQ(m.ZoomStep, 19);
    m.ZoomStep = 30;
    m.ZoomIn();
    EXPECT_EQ(m.ZoomStep, 30);
    m.ZoomStep = 2;
    m.ZoomOut();
    EXPECT_EQ(m.ZoomStep, 2);
    m.SetCentered(true);
    EXPECT_EQ(m.ZoomStep, 20);
    TBitmap32 b(40, 20);
    m.CheckerboardSize = 4;
    m.PaintCheckerboard(b);
    EXPECT_EQ(b.Pixel(0, 0), m.CheckerboardColor);
    EXPECT_EQ(b.Pixel(16, 0), m.BackgroundColor);
    EXPECT_EQ(b.Pixel(16, 16), m.CheckerboardColor);
    m.CheckerboardOn = false;
    m.PaintCheckerboard(b);
    EXPECT_EQ(b.Pixel(16, 0), m.CheckerboardColor);
}

TEST_F(MainClassTest, SharedMetadataReaderMarksRealFiles)
{
    SetMetadataProbe(nullptr);
    std::string exif = std::string(QN_TEST_DATA) + "/exif/motorola.jpg";
    std::string iptc = std::string(QN_TEST_DATA) + "/exif/iptc.jpg";
    TMainClass m({exif});
    ASSERT_TRUE(m.LoadFile(exif));
    EXPECT_EQ(m.Title.rfind("Lorvantica QN - [" + exif + ", EXIF", 0), 0u) << m.Title;
    ASSERT_TRUE(m.LoadFile(iptc));
    EXPECT_NE(m.Title.find(", IPTC"), std::string::npos) << m.Title;
    EXPECT_EQ(m.Title.back(), ']');
}
