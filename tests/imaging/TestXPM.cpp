/*
 * Decodes XPM text into bitmaps, encodes pictures as XPM, and checks the colour-name table and
 * small text helpers. Reading tests use sample files with PPM references and short inline texts;
 * writing tests compare exact text or take it apart, then decode it again. Bad structure raises
 * EInvalidGraphic with a fixed message, but a value that is no number raises EConvertError. Saving
 * through TImages adds a limit of 180 pixels a side, and a refused save must leave the folder as
 * it was.
 */
#include "imaging/ImageIO.h"
#include "imaging/UniColors.h"
#include "imaging/XPM.h"

#include "FormatTestUtil.h"

using namespace qntest;

namespace {

std::vector<uint8_t> Bytes(const std::string& s) { return std::vector<uint8_t>(s.begin(), s.end()); }

TPicture& WithBitmap(TPicture& pic, const TBitmap& bmp)
{
    pic.SetGraphic(std::make_unique<TBitmap>(bmp));
    return pic;
}

// A picture whose pixels are `colors` distinct colours in reading order, then repeats.
TBitmap Distinct(int w, int h, int colors)
{
    std::vector<uint8_t> rgb;
    for (int i = 0; i < w * h; ++i) {
        int c = i % colors;
        // Red holds the low byte of the number and green the next, so colours stay distinct up to
        // 65536. Number 4096, for instance, becomes (0, 16, 7).
        rgb.insert(rgb.end(), {uint8_t(c), uint8_t(c >> 8), 7});
    }
    return MakeBitmap(w, h, rgb);
}

// The values line of written text.
std::string ValuesLine(const std::string& text)
{
    // The first quoted string is the values line, because the comment and the declaration before
    // it contain no quotes.
    size_t a = text.find('"'), b = text.find('"', a + 1);
    return text.substr(a + 1, b - a - 1);
}

} // namespace

TEST(XPM, ReadsWhatOtherToolsWrite)
{
    for (const char* name : {"nb", "named", "im"}) {
        SCOPED_TRACE(name);
        TBitmap bmp = DecodeXPM(ReadAll(DataFile(std::string("xpm/") + name + ".xpm")));
        EXPECT_EQ(ToRGB(bmp), ReadPPM(DataFile(std::string("xpm/") + name + ".ppm")));
    }
}

TEST(XPM, ColourSpecifications)
{
    // The table defines symbols a to f. "None" and the unknown name both come out black.
    // LemonChiffon is found in mixed case, although LookupColorName matches exact text. Twelve hex
    // digits give 16 bits per channel, of which the high byte is kept: 12, 56 and 9A.
    const std::string text =
        "/* XPM */\n"
        "static char *t[] = {\n"
        "\"7 1 6 1\",\n"
        "\"a c None\",\n"
        "\"b c LemonChiffon\",\n"
        "\"c c #FF0000\",\n"
        "\"d c #123456789ABC\",\n"
        "\"e c no such colour\",\n"
        "\"f c gray\",\n"
        "\"abcdefz\"\n"
        "};\n";
    RGBImage img = ToRGB(DecodeXPM(Bytes(text)));
    EXPECT_EQ(img.Pixels, (std::vector<uint8_t>{0, 0, 0, 255, 250, 205, 255, 0, 0, 0x12, 0x56, 0x9A, 0, 0, 0,
                                                190, 190, 190, 190, 190, 190}));  // "z": the last colour
}

TEST(XPM, EdgeCasesOfTheReader)
{
    // A row shorter than its width takes the last colour for the missing symbols; a missing row
    // stays black; lines that do not begin with a quote are skipped; CR LF line ends.
    RGBImage img = ToRGB(DecodeXPM(Bytes("/* x */\r\n\"3 2 2 2\",\r\n/* c */\r\n\"aa c #0000FF\",\r\n"
                                         "\"bb c #00FF00\",\r\n\"aabbaa\r\n\"aa")));
    // With two characters per pixel, "aabbaa" is blue, green, blue. The second row has just "aa",
    // so its other two pixels take the last colour, green. Neither row has a closing quote.
    EXPECT_EQ(img.Width, 3);
    EXPECT_EQ(img.Pixels, (std::vector<uint8_t>{0, 0, 255, 0, 255, 0, 0, 0, 255,  //
                                                0, 0, 255, 0, 255, 0, 0, 255, 0}));
    img = ToRGB(DecodeXPM(Bytes("\"1 2 1 1\",\n\"x c #FFFFFF\",\n\"x\",\n")));
    EXPECT_EQ(img.Pixels, (std::vector<uint8_t>{255, 255, 255, 0, 0, 0}));
}

TEST(XPM, MalformedFilesFail)
{
    // The messages are compared word for word. In the 10000 x 10000 case a single row follows the
    // colour table, so the claimed size has to be checked against the length of the file.
    const std::vector<std::pair<std::string, std::string>> bad = {
        {"", "XPM: no values line"},
        {"\"2 2 0 1\",\n\"ab\",\n\"ab\",\n", "XPM: no colours"},
        {"\"1 1 1 0\",\n\"a c #000000\",\n\"a\"\n", "XPM: invalid characters per pixel 0"},
        {"\"1 1 1 999\",\n\"a c #000000\",\n\"a\"\n", "XPM: invalid characters per pixel 999"},
        {"\"0 1 1 1\",\n\"a c #000000\",\n\"a\"\n", "XPM: invalid size 0 x 1"},
        {"\"10000 10000 1 1\",\n\"a c #000000\",\n\"a\"\n", "XPM: the file is shorter than its header says"},
        {"\"1 1 2 1\",\n\"a c #000000\"\n", "XPM: the file ends in the colour table"},
        {"\"1 1 1 3\",\n\"a\n\"aaa\",\n", "XPM: a colour line is shorter than its symbol"},
    };
    for (const auto& [text, message] : bad) {
        SCOPED_TRACE(text);
        QN_EXPECT_THROW_MSG(DecodeXPM(Bytes(text)), EInvalidGraphic, message);
    }
    EXPECT_THROW(DecodeXPM(Bytes("\"1 x 1 1\",\n")), EConvertError);
}

TEST(XPM, WritesTheExactText)
{
    TPicture pic;
    WithBitmap(pic, MakeBitmap(2, 2, {255, 0, 0, 0, 255, 16, 255, 0, 0, 255, 0, 0}));
    // The array name is the file name up to its first dot, without the folder, plus "_xpm".
    // Colours are listed in order of first appearance, and the first symbol is a space, so the row
    // "  " is two red pixels. The last row and the closing "};" share a line.
    EXPECT_EQ(EncodeXPM(pic, "/some/dir/pic.two.xpm"),
              "/* XPM */\r\n"
              "static char *pic_xpm[]={\r\n"
              "\"2 2 2 1\",\r\n"
              "\"      c #FF0000\",\r\n"
              "\"0     c #00FF10\",\r\n"
              "\" 0\",\r\n"
              "\"  \"};\r\n");
}

TEST(XPM, SymbolWidthFollowsTheColourCount)
{
    struct Case {
        int w, h, colors;
        const char* values;
    };
    // Symbols are drawn from 64 characters: 64 colours fit in one character, 65 need two, and 4097
    // = 64 * 64 + 1 need three. The last case is the largest size that can be saved.
    for (const Case& c : {Case{8, 8, 64, "8 8 64 1"}, Case{65, 1, 65, "65 1 65 2"},
                          Case{100, 41, 4097, "100 41 4097 3"}, Case{180, 180, 3, "180 180 3 1"}}) {
        SCOPED_TRACE(c.values);
        TPicture pic;
        std::string text = EncodeXPM(WithBitmap(pic, Distinct(c.w, c.h, c.colors)), "a.xpm");
        EXPECT_EQ(ValuesLine(text), c.values);
        // The last digit of the values line is the number of characters per pixel.
        const int cpp = c.values[std::string(c.values).size() - 1] - '0';
        const int colors = std::min(c.colors, c.w * c.h);
        std::vector<std::string> quoted;
        // Collects the strings that start a line: the values line, then one per colour, then one
        // per row. The step of 3 moves past the CR LF and quote just found.
        for (size_t at = 0; (at = text.find("\r\n\"", at)) != std::string::npos; at += 3)
            quoted.push_back(text.substr(at + 3, text.find('"', at + 3) - at - 3));
        ASSERT_EQ(quoted.size(), size_t(1 + colors + c.h));
        // The first colour gets the symbol for zero, which is a space in each position.
        EXPECT_EQ(quoted[1].substr(0, size_t(cpp)), std::string(size_t(cpp), ' '));
        for (size_t r = size_t(1 + colors); r < quoted.size(); ++r)
            ASSERT_EQ(quoted[r].size(), size_t(c.w * cpp)) << r;
        // Each row line holds width x characters-per-pixel symbols between its quotes, and the
        // file reads back as the picture.
        EXPECT_EQ(ToRGB(DecodeXPM(Bytes(text))), ToRGB(Distinct(c.w, c.h, c.colors)));
    }
}

// Rows longer than 180 pixels would not fit the reader's lines: a larger picture is refused with
// a message naming the limit, and neither the target nor a temporary file is left.
TEST(XPM, LargerPicturesAreRefusedAndNothingIsWritten)
{
    TempDir dir;
    // Adding a dummy name and taking its parent gives the path of the temporary folder itself.
    const std::filesystem::path folder = (dir / "x").parent_path();
    // 181 on either side alone is already too much; the limit holds for width and height
    // separately.
    for (auto [w, h] : {std::pair{640, 480}, std::pair{181, 10}, std::pair{10, 181}}) {
        SCOPED_TRACE(testing::Message() << w << " x " << h);
        TImages images;
        WithBitmap(images.Picture, Distinct(w, h, 5));
        const std::string target = (dir / "photo.xpm").string();
        try {
            images.SaveImageFile(target);
            // ADD_FAILURE records the failure without throwing, so a save that wrongly succeeds
            // doesn't end up in the handler below.
            ADD_FAILURE() << "saved";
        } catch (const Exception& e) {
            EXPECT_EQ(std::string(e.what()), "Image is too large for XPM (" + std::to_string(w) + " x " +
                                                 std::to_string(h) + ")!\nSupported: up to 180 x 180 pixels");
        }
        EXPECT_TRUE(std::filesystem::is_empty(folder));
    }
    // An existing file of that name stays as it was.
    WriteAll(dir / "old.xpm", Bytes("old"));
    TImages images;
    WithBitmap(images.Picture, Distinct(640, 480, 5));
    EXPECT_THROW(images.SaveImageFile((dir / "old.xpm").string()), Exception);
    EXPECT_EQ(ReadAll(dir / "old.xpm"), Bytes("old"));
    // One entry means that old.xpm is alone in the folder, with no temporary file beside it.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder), {}), 1);
}

TEST(XPM, FilesRoundTrip)
{
    TempDir dir;
    TPicture pic;
    TBitmap src = DecodeXPM(ReadAll(DataFile("xpm/nb.xpm")));
    WithBitmap(pic, src);
    SaveXPMFile(dir / "out.xpm", pic);
    TPicture back;
    LoadXPMFile(dir / "out.xpm", back);
    EXPECT_EQ(ToRGB(back.Bitmap()), ToRGB(src));
    EXPECT_THROW(LoadXPMFile(dir / "missing.xpm", back), Exception);
}

TEST(ColorNames, TableAndTextHelpers)
{
    EXPECT_EQ(ColorNameCount(), 754);
    struct Row {
        const char* name;
        uint8_t r, g, b;
    };
    // The values are those of X11, which differ from the CSS ones for gray, maroon, purple and
    // green. Some names occur both with and without a space.
    for (const Row& row : {Row{"none", 0, 0, 0}, Row{"none s none", 0, 0, 0}, Row{"gray", 190, 190, 190},
                           Row{"grey", 190, 190, 190}, Row{"grey50", 127, 127, 127}, Row{"maroon", 176, 48, 96},
                           Row{"purple", 160, 32, 240}, Row{"green", 0, 255, 0}, Row{"navy", 0, 0, 128},
                           Row{"lemon chiffon", 255, 250, 205}, Row{"lemonchiffon", 255, 250, 205},
                           Row{"ghost white", 248, 248, 255}, Row{"snow4", 139, 137, 137},
                           Row{"gray100", 255, 255, 255}, Row{"grey0", 0, 0, 0}}) {
        // Starting from 1 shows that black is really written and not left over.
        uint8_t r = 1, g = 1, b = 1;
        EXPECT_TRUE(LookupColorName(row.name, r, g, b)) << row.name;
        EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{row.r, row.g, row.b})) << row.name;
    }
    // Three different values reveal whether a failed lookup touches its outputs; they are checked
    // after the last failure.
    uint8_t r = 1, g = 2, b = 3;
    EXPECT_FALSE(LookupColorName("Gray", r, g, b));  // exact match only
    EXPECT_FALSE(LookupColorName("grey101", r, g, b));
    // A distribution's own addition to its colour file, not one of the database's names.
    EXPECT_FALSE(LookupColorName("debianred", r, g, b));
    EXPECT_EQ((std::vector<int>{r, g, b}), (std::vector<int>{1, 2, 3}));

    // Bytes outside ASCII pass through unchanged.
    EXPECT_EQ(AsciiLowerCase("AbZ-\xC4"), "abz-\xC4");
    EXPECT_EQ(TextBefore("none\",", "\""), "none");
    // Without the delimiter the result is empty, not the whole text.
    EXPECT_EQ(TextBefore("none", "\""), "");
}
