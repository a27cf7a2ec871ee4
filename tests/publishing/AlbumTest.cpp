// The HTML album writer: golden pages, checks with tidy and xmllint, the picture files it writes,
// and the pictures it leaves out.
#include "imaging/ColorAndSize.h"
#include "imaging/ImageIO.h"
#include "platform/classlib/JPEG.h"
#include "publishing/Album_HTML.h"
#include "publishing/PDFTestUtil.h"
#include "publishing/UWebScheme.h"
#include "support/Files.h"

#include <gtest/gtest.h>

#include <QImage>

#include <cstdlib>
#include <filesystem>
#include <regex>
#include <set>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using pdftest::Quote;
using pdftest::ReadText;
using pdftest::RunTool;

namespace {

// A small 24-bit BMP picture of one colour.
void writePicture(const std::string& path, int width, int height, uint8_t shade = 90)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            // Three bytes per pixel in the order blue, green, red. Only blue is the fixed shade;
            // green follows x and red follows y, both wrapping at 256 (x = 37 gives 259, stored as
            // 3).
            uint8_t* p = b.ScanLine(y) + 3 * x;
            p[0] = shade;
            p[1] = uint8_t(x * 7);
            p[2] = uint8_t(y * 11);
        }
    TImages images;
    images.Picture.Bitmap() = b;
    // A failed ASSERT leaves only this helper. The calling test runs on and fails again later,
    // where the picture is missing.
    ASSERT_EQ(images.SaveImageFile(path), 1);
}

TSize2 jpegSize(const std::string& path)
{
    // The size comes from the written file itself, so the callers check what landed on disk and
    // not what the album meant to write.
    TJPEGImage jpeg;
    jpeg.LoadFromFile(path);
    return {jpeg.Width(), jpeg.Height()};
}

// Every link of the page: the href and src values.
std::vector<std::string> links(const std::string& page)
{
    std::vector<std::string> out;
    // Only values in double quotes are found. Group 2 is the value as it stands in the page, with
    // its percent codes still in place; a default-built iterator marks the end of the matches.
    const std::regex link("(href|src)=\"([^\"]*)\"");
    for (auto it = std::sregex_iterator(page.begin(), page.end(), link); it != std::sregex_iterator(); ++it)
        out.push_back((*it)[2]);
    return out;
}

std::string percentDecoded(const std::string& s)
{
    std::string out;
    // For "x%20y" the code at index 1 gives the byte 0x20, i moves to 3 and the loop goes on with
    // the "y". A percent sign without two characters after it is copied as it is; two characters
    // that are not hex digits make stoi throw.
    for (size_t i = 0; i < s.size(); ++i)
        if (s[i] == '%' && i + 2 < s.size()) {
            out += char(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += s[i];
        }
    return out;
}

// Every link of the page names a file the album wrote, in its exact letter case.
void expectLinksResolve(const std::string& page, const fs::path& folder)
{
    // Links are taken relative to the folder. One that leads outside the album, such as a web
    // address, would fail too, because no such file exists there. EXPECT lets the loop go on, so
    // one run reports every broken link.
    for (const std::string& link : links(page)) {
        SCOPED_TRACE(link);
        EXPECT_TRUE(fs::is_regular_file(folder / percentDecoded(link)));
    }
}

// The golden member is a file name in the "album" folder of the test data; title is UTF-8, and an
// empty one stands for a page without a title.
struct GoldenCase {
    const char* golden;
    int pictures;
    bool captions;
    bool xhtml;
    const char* title;
};

} // namespace

TEST(HTMLAlbum, GoldenPagesPassTidyAndXmllint)
{
    // Seven pictures leave a second row with a single cell and twelve fill two rows exactly. The
    // four cases combine this with captions, both page dialects, a title that needs escaping and
    // no title at all.
    const GoldenCase cases[] = {
        {"album7-captions-xhtml.html", 7, true, true, "Caf\xC3\xA9 & <Sun>"},
        {"album12-html4.html", 12, false, false, "Holiday"},
        {"album7-notitle-xhtml.html", 7, false, true, ""},
        {"album12-captions-notitle-html4.html", 12, true, false, ""},
    };
    for (const GoldenCase& c : cases) {
        SCOPED_TRACE(c.golden);
        // A new folder for each case, so that no file of an earlier case can make a link resolve.
        testfiles::TempDir dir("album");
        std::vector<std::string> sources;
        for (int i = 0; i < c.pictures; ++i) {
            sources.push_back(dir.folder("src") + "photo" + std::to_string(i + 1) + ".bmp");
            // The widths grow by one from picture to picture (20, 21, 22 and so on), so each
            // source differs from the others.
            writePicture(sources.back(), 20 + i, 14);
        }
        THTMLAlbum album;
        album.Files = sources;
        TWebSchemeStruct s = DefaultWebScheme();
        s.Captions = c.captions;
        s.XHTML = c.xhtml;
        s.Title = c.title;
        album.SetSettings(s);
        album.SetFolder(dir.path("out"));
        const std::string page = album.SaveToFile();
        EXPECT_EQ(page, dir.path("out/index.html"));
        EXPECT_TRUE(album.Problems.empty());
        const std::string text = ReadText(page);

        const fs::path golden = fs::path(QN_TEST_DATA) / "album" / c.golden;
        // With this variable set the golden file is rewritten from the current page, and the
        // comparison below then only reads it back. Look at the changed file before keeping it.
        if (std::getenv("QN_UPDATE_GOLDEN"))
            testfiles::WriteAll(golden, std::vector<uint8_t>(text.begin(), text.end()));
        EXPECT_EQ(text, ReadText(golden));
        expectLinksResolve(text, dir.path("out"));

        // RunTool fills in a wait status, so the exit code has to be taken out with WEXITSTATUS.
        // The start value -1 reads as exit code 255 and would fail the check if it were left in
        // place.
        int status = -1;
        const std::string tidy = RunTool("tidy -e -q " + Quote(page), &status);
        // tidy exits 1 for warnings only, 2 for errors.
        EXPECT_LT(WEXITSTATUS(status), 2) << tidy;
        EXPECT_EQ(tidy.find("Error:"), std::string::npos) << tidy;
        // Only the XHTML pages have to be well-formed XML; HTML 4 allows tags without an end,
        // which xmllint refuses.
        if (c.xhtml) {
            const std::string xml = RunTool("xmllint --noout " + Quote(page), &status);
            EXPECT_EQ(status, 0) << xml;
        }
    }
}

TEST(HTMLAlbum, TableRowsFollowTheColumnCount)
{
    // 7 at 6 columns: the second row has one cell, closed after the loop; 12: exactly two rows.
    for (int count : {7, 12}) {
        SCOPED_TRACE(count);
        testfiles::TempDir dir("album");
        THTMLAlbum album;
        for (int i = 0; i < count; ++i) {
            album.Files.push_back(dir.folder("src") + "p" + std::to_string(i) + ".bmp");
            writePicture(album.Files.back(), 8, 8);
        }
        album.SetSettings(DefaultWebScheme());
        album.SetFolder(dir.path("out"));
        const std::string text = ReadText(album.SaveToFile());
        size_t rows = 0, closes = 0;
        // The condition moves p to the next match and ++p steps past its first character, so the
        // same row is not found twice.
        for (size_t p = 0; (p = text.find("  <tr>\r\n", p)) != std::string::npos; ++p)
            ++rows;
        for (size_t p = 0; (p = text.find("  </tr>\r\n", p)) != std::string::npos; ++p)
            ++closes;
        // 7 pictures make 6 + 1 cells and 12 make 6 + 6. For 12, a row opened too early after the
        // last full one would show up here as a third.
        EXPECT_EQ(rows, 2u);
        EXPECT_EQ(closes, 2u);
        // The last picture's cell is followed at once by the end of the row, so a short row is not
        // filled up with empty cells.
        EXPECT_NE(text.find("</a></td>\r\n  </tr>\r\n</table>\r\n</body>\r\n</html>\r\n"), std::string::npos);
    }
}

TEST(HTMLAlbum, PicturesAreCopiedOrConvertedAndThumbnailsFitTheSize)
{
    testfiles::TempDir dir("album");
    const std::string src = dir.folder("src");
    // One picture is wider and one is higher than the other way round, so the limit applies once
    // to the width and once to the height. The third has a dot inside its name.
    writePicture(src + "wide.bmp", 300, 150);
    writePicture(src + "tall.bmp", 50, 100);
    writePicture(src + "holiday.photo.bmp", 30, 30);
    // A JPEG source goes into "images" byte for byte but gets a thumbnail of its own.
    {
        TImages images;
        ASSERT_TRUE(images.LoadImageFile(src + "wide.bmp"));
        images.AskOptions = 0;
        ASSERT_EQ(images.SaveImageFile(src + "beach.JPG"), 1);
    }
    THTMLAlbum album;
    album.Files = {src + "wide.bmp", src + "tall.bmp", src + "holiday.photo.bmp", src + "beach.JPG"};
    // The same album object writes twice into the same folder. The second pass has to replace the
    // files of the first, or the counts at the end would exceed four.
    for (bool lanczos : {true, false}) {
        SCOPED_TRACE(lanczos);
        TWebSchemeStruct s = DefaultWebScheme();
        s.LanczosResize = lanczos;
        album.SetSettings(s);
        // A folder whose path holds a dot, as a user name may.
        album.SetFolder(dir.path("first.last"));
        const std::string text = ReadText(album.SaveToFile());
        const std::string out = dir.path("first.last/");
        // The longer side becomes 120 and the other follows: 300 by 150 gives 150 * 120 / 300 =
        // 60. The tall picture is enlarged from 50 by 100 to 60 by 120, so small sources grow too.
        EXPECT_EQ(jpegSize(out + "thumbs/wide_bmp.jpg"), (TSize2{120, 60}));
        EXPECT_EQ(jpegSize(out + "thumbs/tall_bmp.jpg"), (TSize2{60, 120}));
        EXPECT_EQ(jpegSize(out + "images/wide_bmp.jpg"), (TSize2{300, 150}));
        EXPECT_EQ(jpegSize(out + "thumbs/beach_JPG.jpg"), (TSize2{120, 60}));
        // Equal bytes prove that the JPEG was copied and not encoded again. The output name keeps
        // the old extension with its letter case, turns the dot into an underscore and adds
        // ".jpg".
        EXPECT_EQ(testfiles::ReadAll(out + "images/beach_JPG.jpg"), testfiles::ReadAll(src + "beach.JPG"));
        EXPECT_NE(text.find("href=\"images/holiday_photo_bmp.jpg\""), std::string::npos);
        expectLinksResolve(text, out);
        // Only what the page links to: no temporary files and no second spelling of a name.
        EXPECT_EQ(std::distance(fs::directory_iterator(out + "images"), fs::directory_iterator()), 4);
        // The distance from a directory iterator to a default-built one is the number of entries,
        // here one for each of the four sources.
        EXPECT_EQ(std::distance(fs::directory_iterator(out + "thumbs"), fs::directory_iterator()), 4);
    }
}

TEST(HTMLAlbum, ResizeKeepsTheAspectAndAtLeastOnePixel)
{
    // For 1 by 600 at size 120 the width would be 120 / 600 = 0.2 and is raised to 1, since a
    // picture needs at least one pixel each way. Size 0 leaves the picture as it is, and 40 by 40
    // at 64 is enlarged.
    struct Case {
        int w, h, size, ew, eh;
    } cases[] = {{300, 150, 120, 120, 60}, {50, 100, 120, 60, 120}, {40, 40, 64, 64, 64},
                 {1, 600, 120, 1, 120}, {300, 150, 0, 300, 150}};
    for (const Case& c : cases)
        for (bool lanczos : {true, false}) {
            SCOPED_TRACE(std::to_string(c.w) + "x" + std::to_string(c.h) + " to " + std::to_string(c.size));
            TImagesEx images;
            TBitmap& b = images.Picture.Bitmap();
            b.SetPixelFormat(pf24bit);
            // No pixels are drawn, because only the size and the pixel format are checked.
            b.SetSize(c.w, c.h);
            images.ResizePicture(lanczos, c.size);
            EXPECT_EQ(images.Picture.Width(), c.ew);
            EXPECT_EQ(images.Picture.Height(), c.eh);
            EXPECT_EQ(images.Picture.Bitmap().PixelFormat(), pf24bit);
        }
}

TEST(HTMLAlbum, NamesAreEscapedEncodedAndMadeDistinct)
{
    testfiles::TempDir dir("album");
    const std::string a = dir.folder("a"), b = dir.folder("b");
    // The sources clash in different ways: the same name in two folders, names that differ only in
    // letter case, and "x.y" and "x_y", which both turn into "x_y_bmp.jpg". The others hold
    // characters that HTML or a URL reserves, and a letter outside ASCII.
    const std::vector<std::string> sources = {a + "beach.bmp", b + "beach.bmp", a + "BEACH.bmp",
                                              a + "x y&z<\"1\">#?.bmp", a + "caf\xC3\xA9.bmp", a + "x.y.bmp", a + "x_y.bmp"};
    for (const std::string& s : sources)
        writePicture(s, 12, 9);
    THTMLAlbum album;
    album.Files = sources;
    TWebSchemeStruct s = DefaultWebScheme();
    s.Captions = true;
    s.Title = "<b>\"Mine\"</b>";
    album.SetSettings(s);
    album.SetFolder(dir.path("out"));
    const std::string text = ReadText(album.SaveToFile());
    // This has to be an ASSERT, as the checks below read cells by fixed index, up to 6.
    ASSERT_EQ(album.Cells().size(), sources.size());
    std::set<std::string> names;
    // In upper case, two names that differ only in case become one set entry and the count falls
    // short. Such names would overwrite each other on a file system that ignores case.
    for (const auto& cell : album.Cells())
        names.insert(UpperCase(cell.FileName));
    EXPECT_EQ(names.size(), sources.size()) << "output names must differ even in letter case";
    EXPECT_EQ(album.Cells()[1].FileName, "beach_bmp_2.jpg");
    // "BEACH" counts as the third use of the name "beach", so it gets the number 3 and keeps its
    // own letter case.
    EXPECT_EQ(album.Cells()[2].FileName, "BEACH_bmp_3.jpg");
    EXPECT_EQ(album.Cells()[6].FileName, "x_y_bmp_2.jpg");
    expectLinksResolve(text, dir.path("out"));

    EXPECT_NE(text.find("<title>&lt;b&gt;&quot;Mine&quot;&lt;/b&gt;</title>"), std::string::npos);
    // In the link every reserved character is percent-encoded. The quote as %22 matters most: a
    // bare one would end the href value early.
    EXPECT_NE(text.find("href=\"images/x%20y%26z%3C%221%22%3E%23%3F_bmp.jpg\""), std::string::npos);
    // The caption is the source name without its extension, escaped for HTML text and not for a
    // URL.
    EXPECT_NE(text.find("<br />x y&amp;z&lt;&quot;1&quot;&gt;#?</a>"), std::string::npos);
    // The same letter takes two forms: its two UTF-8 bytes in the link, and one numeric reference
    // (233, its code point) in the caption.
    EXPECT_NE(text.find("href=\"images/caf%C3%A9_bmp.jpg\""), std::string::npos);
    EXPECT_NE(text.find("<br />caf&#233;</a>"), std::string::npos);
    // The cast is needed where char is signed: there the byte 0xC3 is negative and would pass as
    // smaller than 0x80.
    for (char c : text)
        ASSERT_LT(uint8_t(c), 0x80) << "the page is ASCII";

    int status = -1;
    RunTool("xmllint --noout " + Quote(dir.path("out/index.html")), &status);
    EXPECT_EQ(status, 0);
}

TEST(HTMLAlbum, TextAndURLEncoding)
{
    EXPECT_EQ(HTMLText("a&b<c>\"d\"'e"), "a&amp;b&lt;c&gt;&quot;d&quot;'e");
    // Each character gives one decimal reference to its code point, U+20AC as 8364. The four-byte
    // one, U+1F4F7, becomes 128247 and not two surrogate halves.
    EXPECT_EQ(HTMLText("\xE2\x82\xAC \xF0\x9F\x93\xB7"), "&#8364; &#128247;");
    // Not UTF-8: Latin-1 letters (an overlong slash is two of them), a C1 byte; a control is a blank.
    EXPECT_EQ(HTMLText("\xE9t\xC0\xAF\x80\x01"), "&#233;t&#192;&#175;&#65533; ");
    // Letters, digits, hyphen, dot, underscore and tilde stay. The slash is encoded as well, so a
    // name cannot turn into a path, and so is the percent sign, so decoding gives back the same
    // name.
    EXPECT_EQ(URLEncodeName("a b%c/d~e-f.g_h"), "a%20b%25c%2Fd~e-f.g_h");
}

TEST(HTMLAlbum, UnreadablePicturesAreLeftOutOnceAndReported)
{
    testfiles::TempDir dir("album");
    const std::string src = dir.folder("src");
    writePicture(src + "one.bmp", 10, 10);
    // The right first two bytes but far too short for a BMP, so the file is chosen by its type and
    // fails only while it is read.
    testfiles::WriteAll(src + "broken.bmp", {'B', 'M', 1, 2, 3});
    testfiles::WriteAll(src + "notes.txt", {'h', 'i'});
    writePicture(src + "two.bmp", 10, 10);
    THTMLAlbum album;
    album.Files = {src + "one.bmp", src + "broken.bmp", src + "notes.txt", src + "missing.png", src + "two.bmp"};
    TWebSchemeStruct s = DefaultWebScheme();
    // With two columns, the first and the last source share a row only if the three bad ones
    // between them take no cell. If they did, "two" would open a third row.
    s.Columns = 2;
    album.SetSettings(s);
    album.SetFolder(dir.path("out"));
    std::vector<std::pair<int, int>> progress;
    // The count is the number of sources, good or bad: one call with 0 before the first picture
    // and one after each of the five, so six in all.
    album.OnProgress = [&](int position, int count) { progress.push_back({position, count}); };
    const std::string text = ReadText(album.SaveToFile());
    // Each bad source is listed once, in the order of Files. The ASSERT guards the indexing below.
    ASSERT_EQ(album.Problems.size(), 3u);
    EXPECT_EQ(album.Problems[0].Source, src + "broken.bmp");
    EXPECT_EQ(album.Problems[1].Source, src + "notes.txt");
    EXPECT_EQ(album.Problems[1].Message, "Unsupported file format: .TXT");
    EXPECT_EQ(album.Problems[2].Source, src + "missing.png");
    // The two good pictures share one row; nothing of the bad ones is written or linked.
    EXPECT_NE(text.find("one_bmp.jpg\" border=\"2\" alt=\"one\" /></a></td>\r\n    <td"), std::string::npos);
    EXPECT_EQ(text.find("broken"), std::string::npos);
    // The folder holds only the two good pictures, so a failed one leaves no partly written file
    // behind.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path("out/images")), fs::directory_iterator()), 2);
    EXPECT_EQ(progress.front(), std::make_pair(0, 5));
    EXPECT_EQ(progress.back(), std::make_pair(5, 5));
    EXPECT_EQ(progress.size(), 6u);

    // When no picture can be published the export fails.
    THTMLAlbum none;
    none.Files = {src + "broken.bmp"};
    none.SetFolder(dir.path("out2"));
    // A list in which every picture fails throws and leaves no index page. An empty list, further
    // down, is not an error.
    EXPECT_THROW(none.SaveToFile(), Exception);
    EXPECT_FALSE(fs::exists(dir.path("out2/index.html")));
    // Without a file list the page is empty.
    THTMLAlbum empty;
    empty.SetFolder(dir.path("out3"));
    EXPECT_EQ(ReadText(empty.SaveToFile()), "");
}

TEST(HTMLAlbum, FailedWritesAreReportedAndExistingFilesReplacedByRename)
{
    testfiles::TempDir dir("album");
    const std::string src = dir.folder("src");
    writePicture(src + "keep.bmp", 16, 16);
    {
        TImages images;
        ASSERT_TRUE(images.LoadImageFile(src + "keep.bmp"));
        images.AskOptions = 0;
        ASSERT_EQ(images.SaveImageFile(src + "copy.jpg"), 1);
    }
    // The output folder is made and filled before the album runs, so the obstacles below are in
    // place when it writes.
    const std::string out = dir.folder("out");
    // A folder where the copy of copy.jpg must go makes that copy fail.
    fs::create_directories(out + "images/copy_jpg.jpg");
    // An earlier album's picture is a hard link to a file outside: writing in place would change
    // that file, replacing by rename leaves it alone.
    testfiles::WriteAll(dir.path("outside.jpg"), {'o', 'l', 'd'});
    fs::create_directories(out + "thumbs");
    // Both names now lead to the same file data, so a change made through one of them would show
    // in the other.
    fs::create_hard_link(dir.path("outside.jpg"), out + "thumbs/keep_bmp.jpg");
    THTMLAlbum album;
    album.Files = {src + "copy.jpg", src + "keep.bmp"};
    album.SetFolder(out);
    const std::string text = ReadText(album.SaveToFile());
    // Only the blocked picture is reported. The export goes on with the next one, and the page
    // holds no link to the failed copy.
    ASSERT_EQ(album.Problems.size(), 1u);
    EXPECT_EQ(album.Problems[0].Source, src + "copy.jpg");
    EXPECT_EQ(text.find("copy_jpg"), std::string::npos);
    EXPECT_EQ(testfiles::ReadAll(dir.path("outside.jpg")), (std::vector<uint8_t>{'o', 'l', 'd'}));
    // The old three bytes were no JPEG, so a size of 120 by 120 shows that the new thumbnail took
    // their place; the 16 by 16 source was enlarged.
    EXPECT_EQ(jpegSize(out + "thumbs/keep_bmp.jpg"), (TSize2{120, 120}));
    // A folder that cannot be made is reported at once.
    testfiles::WriteAll(dir.path("file"), {'x'});
    THTMLAlbum blocked;
    // SetFolder itself throws when a plain file stands where the folder should be, so the caller
    // learns of it before any picture is processed.
    EXPECT_THROW(blocked.SetFolder(dir.path("file")), EFCreateError);
}

TEST(HTMLAlbum, ToolWritesAnAlbumWithASchemeFile)
{
    testfiles::TempDir dir("qnalbum");
    writePicture(dir.path("one.bmp"), 40, 20);
    writePicture(dir.path("two.bmp"), 20, 40);
    testfiles::WriteAll(dir.path("bad.bmp"), {'B', 'M'});
    TWebSchemeStruct s = DefaultWebScheme();
    s.Name = "Small";
    s.ThumbSize = 32;
    s.XHTML = false;
    s.Title = "Tool";
    // The scheme file is written by the library's own writer, so the tool is tested against the
    // format the program really saves.
    TWebScheme::SaveToFile(dir.path("small.wsch"), s);
    const std::string tool = std::string(QN_TOOLS_DIR) + "/qnalbum ";
    int status = -1;
    // The arguments are the output folder, the scheme file and then the pictures. The bad one
    // stands in the middle to show that the tool carries on after it.
    const std::string out = RunTool(tool + Quote(dir.path("out")) + " " + Quote(dir.path("small.wsch")) + " " +
                                        Quote(dir.path("one.bmp")) + " " + Quote(dir.path("bad.bmp")) + " " +
                                        Quote(dir.path("two.bmp")),
                                    &status);
    // Exit code 2 means that the page was written but pictures were left out. The missing scheme
    // file at the end gives 1.
    EXPECT_EQ(WEXITSTATUS(status), 2) << out;
    EXPECT_NE(out.find(dir.path("out/index.html")), std::string::npos) << out;
    EXPECT_NE(out.find("left out: " + dir.path("bad.bmp")), std::string::npos) << out;
    const std::string page = ReadText(dir.path("out/index.html"));
    // rfind with start position 0 can match only at the very beginning, so this asks whether the
    // page starts with the doctype.
    EXPECT_EQ(page.rfind("<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.01 Transitional//EN\">", 0), 0u);
    EXPECT_NE(page.find("<h1>Tool</h1>"), std::string::npos);
    // The size from the scheme file is in use: 20 by 40 at 32 gives 20 * 32 / 40 = 16 by 32.
    EXPECT_EQ(jpegSize(dir.path("out/thumbs/two_bmp.jpg")), (TSize2{16, 32}));

    RunTool(tool + Quote(dir.path("out")) + " " + Quote(dir.path("missing.wsch")) + " " + Quote(dir.path("one.bmp")),
            &status);
    EXPECT_EQ(WEXITSTATUS(status), 1);
}

// Transparent pixels of a picture show the page's background colour in the picture and in its
// thumbnail, not black.
TEST(HTMLAlbum, TransparentPixelsTakeTheBackgroundColour)
{
    testfiles::TempDir dir("album");
    const std::string src = dir.folder("src");
    // The left half is fully transparent and the right half opaque blue, so one picture shows both
    // that the background is filled in and that solid pixels keep their colour.
    QImage picture(40, 20, QImage::Format_ARGB32);
    picture.fill(Qt::transparent);  // colour bytes 0: black
    for (int y = 0; y < 20; ++y)
        for (int x = 20; x < 40; ++x)
            picture.setPixel(x, y, qRgba(0, 0, 255, 255));
    ASSERT_TRUE(picture.save(QString::fromStdString(src + "logo.png"), "PNG"));
    THTMLAlbum album;
    album.Files = {src + "logo.png"};
    TWebSchemeStruct s = DefaultWebScheme();
    s.BackgroundColor = 0x00FF00;  // green ($00BBGGRR)
    album.SetSettings(s);
    album.SetFolder(dir.path("out"));
    album.SaveToFile();
    ASSERT_TRUE(album.Problems.empty());
    for (const char* file : {"out/images/logo_png.jpg", "out/thumbs/logo_png.jpg"}) {
        SCOPED_TRACE(file);
        TJPEGImage jpeg;
        jpeg.LoadFromFile(dir.path(file));
        TBitmap b;
        jpeg.DecodeTo(b);
        // The reads below step three bytes per pixel, so the bitmap must be 24-bit whatever format
        // the decoder gave.
        b.SetPixelFormat(pf24bit);
        // The samples lie far from the border between the halves, where scaling and JPEG mix the
        // colours: columns 5 and 35 of the 40 wide picture, 15 and 105 of the 120 wide thumbnail.
        // The limits 40 and 215 leave room for JPEG loss.
        const uint8_t* left = b.ScanLine(b.Height() / 2) + 3 * (b.Width() / 8);
        const uint8_t* right = b.ScanLine(b.Height() / 2) + 3 * (b.Width() * 7 / 8);
        EXPECT_LT(left[0], 40);   // blue
        EXPECT_GT(left[1], 215);  // green
        EXPECT_LT(left[2], 40);   // red
        EXPECT_GT(right[0], 215);
        EXPECT_LT(right[1], 40);
    }
}

// The default scheme's captions read on its page: well apart in lightness from the background.
TEST(AlbumDefaults, CaptionsReadOnTheDefaultPage)
{
    const TWebSchemeStruct s = DefaultWebScheme();
    // The lowest byte of a TColor is red and the third is blue. The weights add up to 1, so the
    // result runs from 0 (black) to 255 (white).
    auto lightness = [](TColor c) { return 0.299 * (c & 0xFF) + 0.587 * ((c >> 8) & 0xFF) + 0.114 * ((c >> 16) & 0xFF); };
    // The difference is signed: the background has to be the lighter one. A dark page with light
    // text would fail here, however readable it is.
    EXPECT_GT(lightness(s.BackgroundColor) - lightness(s.TextColor), 120);
    EXPECT_GT(lightness(s.BackgroundColor) - lightness(s.VisitedColor), 80);
}
