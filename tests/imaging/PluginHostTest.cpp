/*
 * Fills a temporary folder with scripted libraries, lets TImageDLLLoader scan it, and checks which
 * libraries are kept, how their filters and extensions are published, and how pictures pass in and
 * out. For loading, writeFake stores the reply the library is to give, LoadFromFile turns that
 * reply into a TLinearBitmap, and the test compares pixels or the exception text. Each library
 * keeps its own counters and last options, read through its handle, so free counts are compared as
 * differences. AddDLLs has to run before a loader can find a library.
 */
#include "imaging/AnalyzerPlugins.h"
#include "imaging/ImageDLLLoader.h"
#include "imaging/ImageIO.h"
#include "imaging/PluginLinearBitmap.h"
#include "support/ExceptionText.h"

#include <gtest/gtest.h>

#include <dlfcn.h>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// A private plug-in folder with the scripted libraries under the names the tests need.
struct PluginFolder {
    fs::path dir;
    PluginFolder()
    {
        // mkdtemp overwrites the X characters in place, so it needs the writable buffer of a named
        // string. It creates the folder with access for the owner only, which the loader's check
        // on folder permissions requires.
        std::string t = (fs::temp_directory_path() / "qn-plugins-XXXXXX").string();
        dir = ::mkdtemp(t.data());
    }
    ~PluginFolder()
    {
        // The error_code overloads keep the destructor from throwing. Owner rights come back
        // first, so the contents can be removed whatever mode a test left on the folder.
        std::error_code ec;
        fs::permissions(dir, fs::perms::owner_all, ec);
        fs::remove_all(dir, ec);
    }
    // The mode is set after the copy, so it depends neither on the umask nor on the fixture's own
    // mode. The default 0755 lets only the owner write.
    void add(const std::string& fixture, const std::string& name, fs::perms perms = fs::perms(0755))
    {
        fs::copy_file(fs::path(QN_FAKE_PLUGIN_DIR) / (fixture + ".dll"), dir / name);
        fs::permissions(dir / name, perms);
    }
    // Three entries that must be kept, a to c, and four that must be dropped, d to g. The letter
    // prefixes fix the name order, and so the index of each library in Items().
    void standardSet()
    {
        add("fake_full", "a_full.dll");
        add("fake_second", "b_second.DLL");
        add("fake_saveonly", "c_saveonly.dll");
        add("fake_nofree", "d_nofree.dll");
        std::ofstream(dir / "e_text.dll") << "not a library";
        fs::create_directory(dir / "f_dir.dll");
        add("fake_full", "g_full.so");
    }
};

// Counts exact, case-sensitive matches in the registry shared by the whole process. Other tests
// add to it too, so callers take a count before and after.
int registrations(const std::string& ext)
{
    int n = 0;
    for (const auto& f : TPicture::Formats())
        if (f.extension == ext)
            ++n;
    return n;
}

// Asks the library itself how often its free function ran. Returns -1 if the library does not
// export the counter.
int freeCount(const TImageDLLInfo& info)
{
    auto f = reinterpret_cast<int (*)()>(::dlsym(info.Handle, "FakeFreeCount"));
    return f ? f() : -1;
}

std::string lastOptions(const TImageDLLInfo& info)
{
    auto f = reinterpret_cast<const char* (*)()>(::dlsym(info.Handle, "FakeLastOptions"));
    return f ? f() : "";
}

// A "QFAK" file: what the scripted LibLoadImage hands back.
void writeFake(const fs::path& file, int32_t result, int32_t format, int32_t width, int32_t height,
               const std::vector<uint8_t>& pixels, const std::vector<uint8_t>& palette = {})
{
    std::ofstream out(file, std::ios::binary);
    out.write("QFAK", 4);
    // Six 32-bit integers in host byte order; the fifth says whether a palette follows and the
    // sixth is the pixel byte count. The "bgr" case below writes 0, 3, 2, 1, 0, 6. The byte count
    // is independent of width and height, so a file can claim a size its pixels do not fill.
    const int32_t header[] = {result, format, width, height, palette.empty() ? 0 : 1, int32_t(pixels.size())};
    out.write(reinterpret_cast<const char*>(header), sizeof header);
    out.write(reinterpret_cast<const char*>(pixels.data()), std::streamsize(pixels.size()));
    out.write(reinterpret_cast<const char*>(palette.data()), std::streamsize(palette.size()));
}

using testsupport::messageOf;

std::vector<uint8_t> bytesOf(const TLinearBitmap& b) { return std::vector<uint8_t>(b.Map, b.Map + b.Size); }

class PluginHost : public ::testing::Test {
protected:
    PluginFolder folder;
    // Declared after the folder, so it is destroyed first, while the library files still exist.
    TImageDLLLoader loader;
    void SetUp() override
    {
        folder.standardSet();
        ASSERT_TRUE(loader.AddDLLs(folder.dir.string()));
        // A fatal failure in SetUp skips the test body, so the tests may index Items() from 0 to 2
        // without checking.
        ASSERT_EQ(loader.Items().size(), 3u);
    }
    // Index 0 is a_full.dll, because the loader sorts by name.
    const TImageDLLInfo& full() const { return loader.Items()[0]; }
};

} // namespace

TEST_F(PluginHost, KeepsLibrariesWithFreeAndLoadOrSaveInNameOrder)
{
    // d_nofree lacks LibFreeImage; the text file, the folder and the ".so" are no libraries.
    EXPECT_NE(full().LoadImage, nullptr);  // C++ names
    EXPECT_NE(full().SaveImage, nullptr);
    EXPECT_EQ(loader.Items()[1].LoadFilter, "Second (*.qfa)|*.qfa");  // C names, upper-case ".DLL"
    EXPECT_EQ(loader.Items()[2].LoadImage, nullptr);                   // kept for saving
    EXPECT_NE(loader.Items()[2].SaveImage, nullptr);
}

TEST_F(PluginHost, JoinsFiltersWithOneBar)
{
    // Two libraries appear here, since c_saveonly has no load function, but all three appear in
    // the save filter. The closing bar of the save text is part of the expected value.
    EXPECT_EQ(loader.GetLoadFilter(), "Fake picture (*.qfa;*.qfx2)|*.qfa;*.qfx2;*.qfx;*.QFA|Second (*.qfa)|*.qfa");
    EXPECT_EQ(loader.GetSaveFilter(),
              "Fake picture (*.qfa)|*.qfa|Second (*.qfa)|*.qfa|Save only (*.qso)|*.qso|");
    // The filters hold lower-case patterns, yet "QSO" is found below, so the lookup ignores case.
    EXPECT_TRUE(loader.CanLoad("qfa"));
    EXPECT_FALSE(loader.CanLoad("QSO"));  // the save-only library is never chosen for loading
    EXPECT_TRUE(loader.CanSave("QSO"));
    EXPECT_FALSE(loader.CanLoad("QNF"));
}

TEST(PluginHostRegistry, EachLoadExtensionOncePerLibrary)
{
    PluginFolder folder;
    folder.standardSet();
    // Taken before AddDLLs, so the checks below see only what this loader adds.
    const int qfa = registrations("qfa"), qfx2 = registrations("qfx2"), qfx = registrations("qfx"),
              qso = registrations("qso"), qnf = registrations("qnf");
    TImageDLLLoader loader;
    loader.AddDLLs(folder.dir.string());
    // A third registration here would mean that g_full.so had been loaded as well.
    EXPECT_EQ(registrations("qfa") - qfa, 2);   // a_full (four mentions) and b_second
    EXPECT_EQ(registrations("qfx2") - qfx2, 1);
    EXPECT_EQ(registrations("qfx") - qfx, 0);   // "*.qfx" first occurs inside "*.qfx2"
    EXPECT_EQ(registrations("qso") - qso, 1);   // load filter of a save-only library still registers
    EXPECT_EQ(registrations("qnf") - qnf, 0);   // dropped library
    // The entry was counted above as "qfx2" and is found here as "QFX2", so FindFormat ignores
    // case. The description is the extension in capitals.
    ASSERT_NE(TPicture::FindFormat("QFX2"), nullptr);
    EXPECT_EQ(TPicture::FindFormat("QFX2")->className, "TLinearGraphic");
    EXPECT_EQ(TPicture::FindFormat("QFX2")->description, "QFX2");
}

TEST(PluginHostFolders, RefusesWhatOthersMayWriteAndEmptyFolders)
{
    {
        // A folder without libraries makes AddDLLs return false and leaves an empty filter. The
        // empty extension must not match anything either.
        PluginFolder empty;
        TImageDLLLoader loader;
        EXPECT_FALSE(loader.AddDLLs(empty.dir.string()));
        EXPECT_EQ(loader.GetLoadFilter(), "");
        EXPECT_FALSE(loader.CanLoad("JP2"));
        EXPECT_FALSE(loader.CanLoad(""));
    }
    {
        // The library has the acceptable mode 0755, but the folder is writable by everyone, and
        // that alone rules out its contents.
        PluginFolder open;
        open.add("fake_full", "a.dll");
        fs::permissions(open.dir, fs::perms(0777));
        TImageDLLLoader loader;
        EXPECT_FALSE(loader.AddDLLs(open.dir.string()));
        EXPECT_TRUE(loader.Items().empty());
    }
    {
        // 0775 gives write access to the group and 0757 to others; either is enough to refuse a
        // file. Only c.dll with 0700 stays, recognised by its filter text, and the refused
        // neighbours do not make AddDLLs fail.
        PluginFolder mixed;
        mixed.add("fake_full", "a.dll", fs::perms(0775));
        mixed.add("fake_full", "b.dll", fs::perms(0757));
        mixed.add("fake_second", "c.dll", fs::perms(0700));
        TImageDLLLoader loader;
        EXPECT_TRUE(loader.AddDLLs(mixed.dir.string()));
        ASSERT_EQ(loader.Items().size(), 1u);
        EXPECT_EQ(loader.Items()[0].LoadFilter, "Second (*.qfa)|*.qfa");
    }
    TImageDLLLoader loader;
    EXPECT_FALSE(loader.AddDLLs("/nonexistent/plugins"));
    EXPECT_FALSE(loader.AddDLLs(""));
}

TEST_F(PluginHost, ContainerFormats)
{
    // A null error means that no exception is expected. pfNoImage means that the bitmap's contents
    // are not compared.
    struct Case {
        const char* name;
        int32_t format, width, height;
        std::vector<uint8_t> pixels;
        uint8_t pixelFormat;
        std::vector<uint8_t> expected;
        const char* error;
    };
    // Five planes of three samples. The first pixel takes the first sample of planes one to three,
    // 1, 4 and 7; planes four and five are dropped. With two planes the third channel is filled
    // with 0.
    const std::vector<uint8_t> planes = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
    const Case cases[] = {
        {"indices", 0x01, 3, 1, {0, 1, 2}, pf8bitCode, {0, 1, 2}, nullptr},
        {"indices, other high bits", 0x31, 2, 1, {7, 9}, pf8bitCode, {7, 9}, nullptr},
        {"grey16", 0x21, 2, 1, {0x34, 0x12, 0xFF, 0xFF}, pf16bitGray, {0x34, 0x12, 0xFF, 0xFF}, nullptr},
        {"bgr", 0x03, 2, 1, {1, 2, 3, 4, 5, 6}, pf24bitCode, {1, 2, 3, 4, 5, 6}, nullptr},
        {"bgrx", 0x04, 2, 1, {1, 2, 3, 99, 4, 5, 6, 99}, pf24bitCode, {1, 2, 3, 4, 5, 6},
         "The image contains 4 color planes, only 3 were loaded"},
        {"two planes", 0x12, 3, 1, {1, 2, 3, 4, 5, 6}, pf24bitCode, {1, 4, 0, 2, 5, 0, 3, 6, 0}, nullptr},
        // Planes R, G, B stay in that order: the host does not reorder.
        {"three planes", 0x13, 3, 1, {10, 11, 12, 20, 21, 22, 30, 31, 32}, pf24bitCode,
         {10, 20, 30, 11, 21, 31, 12, 22, 32}, nullptr},
        {"five planes", 0x15, 3, 1, planes, pf24bitCode, {1, 4, 7, 2, 5, 8, 3, 6, 9},
         "The image contains 5 color planes, only 3 were loaded"},
        {"format 0", 0x00, 1, 1, {0}, pfNoImage, {}, "Unsupported bitmap format"},
        {"format 2", 0x02, 1, 1, {0, 0}, pfNoImage, {}, "Unsupported pixel format"},
        {"format 5", 0x05, 1, 1, {0, 0, 0, 0, 0}, pfNoImage, {}, "Unsupported pixel format"},
        {"format $23", 0x23, 1, 1, {0, 0, 0}, pfNoImage, {}, "Unsupported pixel format"},
        // Sizes from the library are checked before a byte is copied.
        {"zero width", 0x03, 0, 5, {1, 2, 3}, pfNoImage, {}, "Invalid bitmap size"},
        {"negative height", 0x01, 5, -1, {1}, pfNoImage, {}, "Invalid bitmap size"},
        {"over the cap", 0x03, 40000, 40000, {1, 2, 3}, pfNoImage, {}, "Invalid bitmap size"},
        {"no pixel block", 0x03, 2, 2, {}, pfNoImage, {}, "Error in bitmap data"},
    };
    const fs::path file = folder.dir / "picture.qfa";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFake(file, 0, c.format, c.width, c.height, c.pixels);
        const int freesBefore = freeCount(full());
        // A new bitmap for each case, so pixels from an earlier case cannot satisfy the
        // comparison.
        TLinearBitmap bitmap;
        // With four or five planes the loader throws and still delivers the pixels. Error text and
        // contents are therefore checked separately.
        std::string error = messageOf([&] { loader.LoadFromFile(file, "QFA", bitmap); });
        EXPECT_EQ(error, c.error ? c.error : "(no exception)");
        // The library reported success, so it owns a block that the host must give back exactly
        // once, on the error paths too.
        EXPECT_EQ(freeCount(full()) - freesBefore, 1);  // also after a failed conversion
        if (c.pixelFormat != pfNoImage) {
            EXPECT_EQ(bitmap.PixelFormat, c.pixelFormat);
            EXPECT_EQ(bytesOf(bitmap), c.expected);
        }
        // These files carry no palette, so the loader has to supply the grey one: 256 entries of 3
        // bytes.
        if (bitmap.PixelFormat == pf8bitCode) {
            EXPECT_EQ(0, std::memcmp(bitmap.Palette, GrayPalette, 768));
        }
    }
}

TEST_F(PluginHost, PaletteAndResultCodes)
{
    const fs::path file = folder.dir / "picture.qfa";
    std::vector<uint8_t> palette(768);
    // Falls from 255 to 0 three times over the 768 bytes, so it cannot be mistaken for a rising
    // grey ramp.
    for (size_t i = 0; i < palette.size(); ++i)
        palette[i] = uint8_t(255 - i % 256);
    writeFake(file, 0, 1, 2, 1, {0, 1}, palette);
    TLinearBitmap bitmap;
    loader.LoadFromFile(file, "QFA", bitmap);
    EXPECT_EQ(std::vector<uint8_t>(bitmap.Palette, bitmap.Palette + 768), palette);
    EXPECT_EQ(lastOptions(full()), "");  // the empty options text, never null

    const struct {
        int32_t result;
        const char* message;
    } results[] = {{7, "Error in bitmap data: 7"}, {2, "Unable to open file"}, {3, "Error in bitmap data"},
                   {4, "Unsupported pixel format"}, {5, "Unable to close file"}, {-1, "Error in bitmap data: -1"}};
    // Codes 2 to 5 have fixed texts, while 7 and -1 are appended to the general message.
    for (const auto& r : results) {
        writeFake(file, r.result, 3, 1, 1, {1, 2, 3});
        const int freesBefore = freeCount(full());
        EXPECT_EQ(messageOf([&] { loader.LoadFromFile(file, "QFA", bitmap); }), r.message);
        EXPECT_EQ(freeCount(full()), freesBefore);  // never freed after a non-zero result
    }
    // The extension passed in picks the library, not the file name or its contents.
    EXPECT_EQ(messageOf([&] { loader.LoadFromFile(file, "XYZ", bitmap); }), "Unsupported file format");
}

TEST_F(PluginHost, SavesEightAndTwentyFourBitWithOptionsPerCall)
{
    TLinearBitmap grey;
    grey.New(3, 2, pf8bitCode);
    std::memcpy(grey.Palette, GrayPalette, 768);
    for (int i = 0; i < grey.Size; ++i)
        grey.Map[i] = uint8_t(i);
    const fs::path file = folder.dir / "out.qfa";
    loader.SaveToFileWithOptions(file, "qfa", grey, "rate=0.5");
    std::ifstream in(file, std::ios::binary);
    std::string header;
    std::getline(in, header);
    // The scripted library writes its arguments as the first line of the file. The last number
    // equals the bytes in a row: 3 for three 8-bit pixels here, 6 for two 24-bit pixels below.
    EXPECT_EQ(header, "QFA 1 3 2 3 rate=0.5");
    EXPECT_EQ(lastOptions(full()), "rate=0.5");

    TLinearBitmap colour;
    colour.New(2, 2, pf24bitCode);
    // SaveToFile takes no options argument and passes on the text stored here.
    loader.SetOptions("q=1");
    loader.SaveToFile(file, "QFA", colour);
    std::ifstream in2(file, std::ios::binary);
    std::getline(in2, header);
    EXPECT_EQ(header, "QFA 3 2 2 6 q=1");

    // The save-only library serves its own extension.
    loader.SaveToFileWithOptions(folder.dir / "x.qso", "QSO", colour, "");
    EXPECT_TRUE(fs::exists(folder.dir / "x.qso"));

    // The scripted library returns the number given in "result=". Code 3 has the same fixed text
    // as in loading, while 9 falls back to the message for writing.
    EXPECT_EQ(messageOf([&] { loader.SaveToFileWithOptions(file, "QFA", colour, "result=3"); }),
              "Error in bitmap data");
    EXPECT_EQ(messageOf([&] { loader.SaveToFileWithOptions(file, "QFA", colour, "result=9"); }),
              "Error writing image file: 9");
    EXPECT_EQ(messageOf([&] { loader.SaveToFile(folder.dir / "x.zzz", "ZZZ", colour); }), "Unsupported file format");

    // Other pixel formats are refused before the library is called.
    for (uint8_t pf : {pf32bitCode, pf16bitGray}) {
        // A 16-bit grey picture can be loaded but not saved. The absent target file shows that the
        // library did not write.
        TLinearBitmap other;
        other.New(2, 2, pf);
        const fs::path target = folder.dir / "refused.qfa";
        EXPECT_EQ(messageOf([&] { loader.SaveToFileWithOptions(target, "QFA", other, ""); }),
                  "Unsupported pixel format");
        EXPECT_FALSE(fs::exists(target));
    }
}

TEST_F(PluginHost, FirstLibraryInNameOrderServesASharedExtension)
{
    const fs::path file = folder.dir / "picture.qfa";
    writeFake(file, 0, 3, 1, 1, {1, 2, 3});
    // Both libraries claim qfa, so both counters are watched: the first must rise by one and the
    // second must stay put.
    const int first = freeCount(full()), second = freeCount(loader.Items()[1]);
    TLinearBitmap bitmap;
    loader.LoadFromFile(file, "QFA", bitmap);
    EXPECT_EQ(freeCount(full()), first + 1);
    EXPECT_EQ(freeCount(loader.Items()[1]), second);
}

TEST(PluginHostUnits, CheckPluginResultMessages)
{
    // 0 returns without using the text. A code with a fixed message ignores the caller's text, as
    // 3 does; other codes are formatted into it, and an empty text gives "Process failed".
    EXPECT_EQ(messageOf([] { CheckPluginResult(0, "x %d"); }), "(no exception)");
    EXPECT_EQ(messageOf([] { CheckPluginResult(1, ""); }), "Process failed: 1");
    EXPECT_EQ(messageOf([] { CheckPluginResult(6, "Error writing image file: %d"); }), "Error writing image file: 6");
    EXPECT_EQ(messageOf([] { CheckPluginResult(3, "Error writing image file: %d"); }), "Error in bitmap data");
}

TEST(PluginHostUnits, InterleavePlanesFromItsOwnMap)
{
    TLinearBitmap b;
    b.New(2, 1, pf24bitCode);
    const uint8_t start[] = {1, 2, 3, 4, 5, 6};
    std::memcpy(b.Map, start, 6);
    // Source and target are the same memory. Without the copy, writing the first pixel as 1, 3, 5
    // would replace the 2 in the second byte before the second pixel reads it.
    InterleavePlanes(b, b.Map, 3);  // planes 1 2 | 3 4 | 5 6, read from a copy
    EXPECT_EQ(bytesOf(b), (std::vector<uint8_t>{1, 3, 5, 2, 4, 6}));
}

TEST(PluginHostUnits, RegisteredLastInTheLoaderRegistry)
{
    InitializeImagingUnits();
    // back() on an empty container is undefined, so this has to stop the test first. The next line
    // compares addresses: the last entry must be the FormatPlugins() object itself.
    ASSERT_FALSE(BitmapLoaders().Items.empty());
    EXPECT_EQ(BitmapLoaders().Items.back(), &FormatPlugins());
}
