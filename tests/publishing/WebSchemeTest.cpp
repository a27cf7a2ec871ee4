// Web scheme files and the album settings: byte layout, round trips, clamping of hostile values,
// folders with bad and duplicate files.
#include "platform/classlib/Registry.h"
#include "platform/classlib/SysUtils.h"
#include "publishing/UWebScheme.h"
#include "support/Files.h"
#include "support/WebSchemes.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using Bytes = std::vector<uint8_t>;

// Tests reading and writing of web scheme files, then the same settings kept in an ini store. The
// helpers build a scheme's bytes by hand, independently of the writer, so loading and saving are
// checked against a fixed layout: a name line, a binary block and a title line. Later tests load
// damaged values, cut files and a folder with equal names. The settings test looks at the store
// directly between calls, to check the stored form as well as the round trip.
void append(Bytes& b, const std::string& s) { b.insert(b.end(), s.begin(), s.end()); }
// Writes the low byte first, whatever the machine's own byte order: 0x0D0A becomes 0A 0D 00 00.
void appendInt(Bytes& b, uint32_t v)
{
    for (int i = 0; i < 4; ++i)
        b.push_back(uint8_t(v >> (8 * i)));
}

// One scheme as the file holds it; every field given as it is stored.
Bytes schemeBytes(const std::string& name, uint32_t thumb, uint8_t lanczos, uint8_t xhtml, uint32_t cols,
                  uint8_t captions, uint32_t bk, uint32_t links, uint32_t visited, uint32_t text, uint32_t width,
                  uint32_t spacing, uint32_t border, uint8_t target, const std::string& title)
{
    Bytes b;
    append(b, name + "\r\n");
    appendInt(b, thumb);
    b.push_back(lanczos);
    b.push_back(xhtml);
    appendInt(b, cols);
    b.push_back(captions);
    for (uint32_t v : {bk, links, visited, text, width, spacing, border})
        appendInt(b, v);
    b.push_back(target);
    append(b, title + "\r\n");
    return b;
}

} // namespace

TEST(WebScheme, FileRoundTripIsByteExactWithCRLFInsideTheBlock)
{
    testfiles::TempDir dir("wsch");
    // The background colour's bytes 0D 0A and the table width's 0A 0D look like line ends.
    Bytes file = schemeBytes("Sea & Sand", 160, 1, 0, 4, 1, 0x000A0D, 0x00FDC4D2, 0x00FFFFFF, 0x00102030, 0x0D0A, 3,
                             5, 3, "Holidays 2026");
    // The block is 40 bytes: ten 1-byte or 4-byte fields would not reach it, but nine 4-byte
    // numbers (36) and four single bytes do. A reader must take it by length, as a search for line
    // ends would stop inside it.
    ASSERT_EQ(file.size(), std::string("Sea & Sand\r\n").size() + 40 + std::string("Holidays 2026\r\n").size());
    testfiles::WriteAll(dir.path("in.wsch"), file);

    TWebScheme schemes;
    schemes.LoadFromFile(dir.path("in.wsch"));
    ASSERT_EQ(schemes.Count(), 1);
    const TWebSchemeStruct& s = schemes.Schemes[0];
    EXPECT_EQ(s.Name, "Sea & Sand");
    EXPECT_EQ(s.ThumbSize, 160);
    EXPECT_TRUE(s.LanczosResize);
    EXPECT_FALSE(s.XHTML);
    EXPECT_EQ(s.Columns, 4);
    EXPECT_TRUE(s.Captions);
    EXPECT_EQ(s.BackgroundColor, 0x000A0D);
    EXPECT_EQ(s.TextColor, 0x102030);
    EXPECT_EQ(s.TableWidth, 0x0D0A);
    EXPECT_EQ(s.CellSpacing, 3);
    EXPECT_EQ(s.BorderWidth, 5);
    EXPECT_EQ(s.Target, atTop);
    EXPECT_EQ(s.Title, "Holidays 2026");
    EXPECT_EQ(schemes.Files.at("Sea & Sand"), dir.path("in.wsch"));

    TWebScheme::SaveToFile(dir.path("out.wsch"), s);
    EXPECT_EQ(testfiles::ReadAll(dir.path("out.wsch")), file);
}

TEST(WebScheme, SeveralSchemesInOneFileAndATitleWithoutLineEnd)
{
    testfiles::TempDir dir("wsch");
    Bytes file = schemeBytes("One", 100, 0, 1, 6, 0, 0, 0, 0, 0, 0, 1, 2, 0, "First");
    Bytes second = schemeBytes("Two", 200, 1, 1, 3, 1, 0, 0, 0, 0, 600, 1, 2, 2, "Last");
    second.resize(second.size() - 2); // the rest of the file is the last line
    file.insert(file.end(), second.begin(), second.end());
    testfiles::WriteAll(dir.path("two.wsch"), file);
    TWebScheme schemes;
    schemes.LoadFromFile(dir.path("two.wsch"));
    ASSERT_EQ(schemes.Count(), 2);
    EXPECT_EQ(schemes.Schemes[1].Name, "Two");
    EXPECT_EQ(schemes.Schemes[1].TableWidth, 600);
    EXPECT_EQ(schemes.Schemes[1].Title, "Last");
}

TEST(WebScheme, HostileValuesAreClampedWhenRead)
{
    testfiles::TempDir dir("wsch");
    // Numbers are pulled to the nearest limit: thumb size -5 becomes 16, 0 columns become 1, table
    // width -1 becomes 0, and both spacing and border end at 100. Any of the non-zero flag bytes
    // 7, 9 and 2 reads as true, and target 200 becomes atParent.
    testfiles::WriteAll(dir.path("bad.wsch"), schemeBytes("Bad", uint32_t(-5), 7, 9, 0, 2, 0xFF00000F, 0x7F123456,
                                                          0, 0, uint32_t(-1), 100000, 0x7FFFFFFF, 200, "T"));
    TWebScheme schemes;
    schemes.LoadFromFile(dir.path("bad.wsch"));
    ASSERT_EQ(schemes.Count(), 1);
    const TWebSchemeStruct& s = schemes.Schemes[0];
    EXPECT_EQ(s.ThumbSize, 16);
    EXPECT_TRUE(s.LanczosResize);
    EXPECT_TRUE(s.XHTML);
    EXPECT_EQ(s.Columns, 1);
    EXPECT_TRUE(s.Captions);
    // Only the top byte is checked, because the test does not fix which plain colour results.
    EXPECT_EQ(s.BackgroundColor & ~0xFFFFFF, 0); // a system colour becomes a plain one
    EXPECT_EQ(s.LinksColor, 0x123456);
    EXPECT_EQ(s.TableWidth, 0);
    EXPECT_EQ(s.CellSpacing, 100);
    EXPECT_EQ(s.BorderWidth, 100);
    EXPECT_EQ(s.Target, atParent);

    TWebSchemeStruct big = DefaultWebScheme();
    big.ThumbSize = 1 << 30;
    big.Columns = 1 << 20;
    // Checks the upper limits through encoding and decoding together, so it does not tell which of
    // the two applies them.
    TWebSchemeBlock block = EncodeWebSchemeBlock(big);
    TWebSchemeStruct back;
    DecodeWebSchemeBlock(block, back);
    EXPECT_EQ(back.ThumbSize, 2048);
    EXPECT_EQ(back.Columns, 64);
}

TEST(WebScheme, NameAndTitleAreSavedAsSingleLines)
{
    testfiles::TempDir dir("wsch");
    TWebSchemeStruct s = DefaultWebScheme();
    // Name and title are each ended by a line end in the file; one kept inside the name would make
    // the reader start the block too early.
    s.Name = "Two\r\nLines";
    s.Title = "A\r\nB";
    TWebScheme::SaveToFile(dir.path("s.wsch"), s);
    TWebScheme schemes;
    schemes.LoadFromFile(dir.path("s.wsch"));
    ASSERT_EQ(schemes.Count(), 1);
    EXPECT_EQ(schemes.Schemes[0].Name, "TwoLines");
    EXPECT_EQ(schemes.Schemes[0].Title, "AB");
}

TEST(WebScheme, FolderSkipsBrokenFilesAndTheFirstOfTwoEqualNamesWins)
{
    testfiles::TempDir dir("wsch");
    testfiles::WriteAll(dir.path("a.wsch"), schemeBytes("Same", 100, 1, 1, 6, 0, 0, 0, 0, 0, 0, 1, 2, 1, "from a"));
    // The upper-case extension must be accepted too, while d.txt below is passed over without
    // being reported as a problem.
    testfiles::WriteAll(dir.path("b.WSCH"), schemeBytes("Same", 200, 1, 1, 6, 0, 0, 0, 0, 0, 0, 1, 2, 1, "from b"));
    Bytes truncated = schemeBytes("Cut", 100, 1, 1, 6, 0, 0, 0, 0, 0, 0, 1, 2, 1, "x");
    // "Cut" and its line end take 5 bytes, so 15 of the block's 40 remain.
    truncated.resize(20);
    testfiles::WriteAll(dir.path("c.wsch"), truncated);
    testfiles::WriteAll(dir.path("d.txt"), schemeBytes("Other", 100, 1, 1, 6, 0, 0, 0, 0, 0, 0, 1, 2, 1, "x"));

    TWebScheme one;
    EXPECT_THROW(one.LoadFromFile(dir.path("c.wsch")), EReadError);
    EXPECT_EQ(one.Count(), 0);
    EXPECT_THROW(one.LoadFromFile(dir.path("missing.wsch")), EFOpenError);

    TWebScheme schemes;
    schemes.LoadFromFolder(dir.dir.string()); // no trailing slash
    // Both schemes called "Same" stay in the list, although Names() gives the name once and
    // GetScheme returns the first. Equal names are not counted as a problem; the cut file is.
    ASSERT_EQ(schemes.Count(), 2);
    ASSERT_EQ(schemes.Problems.size(), 1u);
    EXPECT_NE(schemes.Problems[0].find("c.wsch"), std::string::npos) << schemes.Problems[0];
    EXPECT_EQ(schemes.Names(), std::vector<std::string>{"Same"});
    TWebSchemeStruct got;
    schemes.GetScheme("Same", got);
    EXPECT_EQ(got.Title, "from a");
    // Removing goes by the dictionary, which remembers the file read last.
    EXPECT_EQ(schemes.Files.at("Same"), dir.path("b.WSCH"));

    // No match gives zeros; "same" differs in case.
    got = DefaultWebScheme();
    schemes.GetScheme("same", got);
    EXPECT_EQ(got, TWebSchemeStruct{});
    // With nothing loaded the scheme is left alone.
    TWebScheme empty;
    got = DefaultWebScheme();
    empty.GetScheme("Same", got);
    EXPECT_EQ(got, DefaultWebScheme());
    // An empty folder name loads nothing but still drops what was loaded before.
    schemes.LoadFromFolder("");
    EXPECT_EQ(schemes.Count(), 0);
    EXPECT_TRUE(schemes.Files.empty());
}

TEST(AlbumSettings, DefaultsRoundTripTargetAndErase)
{
    testfiles::TempDir dir("albumsettings");
    TSettingsStore store(dir.dir / "settings.ini");
    TRegIniFile settings("", &store);

    TWebSchemeStruct s;
    // The store is still empty, so every value read here is a default.
    ReadAlbumSettings(settings, s);
    EXPECT_EQ(s, DefaultWebScheme());

    const TWebSchemeStruct changed = testschemes::OtherThanDefaults();
    WriteAlbumSettings(settings, changed);
    std::string stored;
    ASSERT_TRUE(store.ReadValue("HTML Export", "Target", stored));
    EXPECT_EQ(stored, "4");
    ASSERT_TRUE(store.ReadValue("HTML Export\\Color", "Visited Links", stored));
    // Colours are stored as decimal text, here 4478310.
    EXPECT_EQ(stored, std::to_string(0x445566));
    ReadAlbumSettings(settings, s);
    EXPECT_EQ(s, changed);

    // A stored target outside 1..4 leaves the one shown.
    store.WriteValue("HTML Export", "Target", "7");
    s.Target = atSelf;
    ReadAlbumSettings(settings, s);
    EXPECT_EQ(s.Target, atSelf);

    store.WriteValue("Other", "Keep", "1");
    EraseAlbumSettings(settings);
    // rfind with position 0 matches only at the start, so this also catches subsections such as
    // "HTML Export\Color".
    for (const std::string& section : store.SectionNames())
        EXPECT_EQ(section.rfind("HTML Export", 0), std::string::npos) << section;
    ASSERT_TRUE(store.ReadValue("Other", "Keep", stored));
    // s still holds the changed values, so this shows that missing entries are replaced by
    // defaults, unlike the out-of-range target above.
    ReadAlbumSettings(settings, s);
    EXPECT_EQ(s, DefaultWebScheme());
}
