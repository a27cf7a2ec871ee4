// Font selection and font objects: standard, CJK and embedded TrueType fonts.
#include "PDFTestUtil.h"

using namespace pdftest;

namespace {

// A document open on its first page, for tests that select fonts and then read the finished file.
// `dir` is declared before `pdf`, so the folder exists before the file is named and is removed
// only after the document is gone.
struct FontDoc {
    ScratchDir dir;
    TPDFDocument pdf;
    FontDoc()
    {
        pdf.SetFileName((dir / "out.pdf").string());
        pdf.BeginDoc();
    }
    // Selects the font on the current page at 12 points and returns the entry it led to in the
    // document's font table. Style is a sum of 1 bold, 2 italic, 4 underline and 8 strike-out.
    // Tests keep the reference across later selections, so entries must not move when the table
    // grows.
    TPDFFont& select(const std::string& face, int style, int charset = 0)
    {
        pdf.CurrentPage()->SetActiveFont(face, style, 12, charset);
        return pdf.Fonts().FontAt(pdf.Fonts().CurrentIndex());
    }
    // The text is complete only after EndDoc, so draw and select everything before this call. The
    // file stays on disk for the external tools as long as the FontDoc lives.
    std::string finish()
    {
        pdf.EndDoc();
        return ReadText(dir / "out.pdf");
    }
};

// The TrueType face the tests rely on (fonts-dejavu-core is part of every Debian desktop).
const char* const kFace = "DejaVu Sans";

}  // namespace

TEST(PDFFonts, StandardFontSelection)
{
    FontDoc doc;
    struct Case {
        const char* face;
        int style, charset;
        const char* base;
        const char* resource;
    };
    // The resource name is F plus the number of the font in the standard list, counted from 0.
    // Underline does not change the base font (2 | 4 gives plain Times-Italic), and Symbol ignores
    // bold and italic.
    const Case cases[] = {
        {"Arial", 1, 0, "Helvetica-Bold", "F1"},
        {"arial", 1, 1, "Helvetica-Bold", "F1"},  // the same font again; set 1 is set 0
        {"Times New Roman", 2 | 4, 0, "Times-Italic", "F6"},
        {"Times", 0, 0, "Times-Roman", "F4"},
        {"Courier New", 3, 0, "Courier-BoldOblique", "F11"},
        {"Symbol", 3, 0, "Symbol", "F12"},
        {"ZapfDingbats", 0, 0, "ZapfDingbats", "F13"},
    };
    for (const Case& c : cases) {
        TPDFFont& f = doc.select(c.face, c.style, c.charset);
        EXPECT_TRUE(f.Standard) << c.face;
        EXPECT_EQ(f.Name, c.base);
        EXPECT_EQ(f.ResourceName, c.resource);
    }
    // Seven selections but six fonts, because the two spellings of Arial share an entry.
    EXPECT_EQ(doc.pdf.Fonts().Count(), 6);
    std::string text = doc.finish();
    EXPECT_NE(text.find("/BaseFont /Helvetica-Bold\r\n/Encoding /WinAnsiEncoding\r\n/FirstChar 32\r\n/LastChar 255"),
              std::string::npos);
    // FirstChar follows the name directly: Symbol has its own built-in encoding, so no WinAnsi
    // entry may stand between them.
    EXPECT_NE(text.find("/BaseFont /Symbol\r\n/FirstChar 32"), std::string::npos);
    ExpectQpdfClean(doc.dir / "out.pdf");
    std::string fonts = RunTool("pdffonts " + Quote(doc.dir / "out.pdf"));
    EXPECT_NE(fonts.find("Helvetica-Bold"), std::string::npos) << fonts;
    EXPECT_EQ(fonts.find(" yes yes "), std::string::npos) << fonts;  // nothing embedded
}

// Widths are in thousandths of the font size and need no document, only the font's number. Code 0
// is as wide as a space, control code 5 has no width, and Courier gives 600 for both of the codes
// tried.
TEST(PDFFonts, StandardWidthTable)
{
    struct Case {
        int font;
        uint8_t code;
        int width;
    };
    const Case cases[] = {{0, ' ', 278}, {0, 'A', 667}, {0, 0, 278},   {0, 5, 0},     {0, 127, 350},
                          {0, 0x80, 556}, {4, ' ', 250}, {7, 'W', 889}, {8, ' ', 600}, {11, 0xFF, 600},
                          {12, ' ', 250}, {13, 0x21, 974}};
    for (const Case& c : cases) {
        TPDFFont font;
        font.Standard = true;
        font.StandardNumber = c.font;
        EXPECT_EQ(font.CharWidth(c.code), c.width) << c.font << " " << int(c.code);
    }
}

// The character set alone picks the font here, whatever the face is called: 128 Japanese, 129
// Korean, 134 simplified and 136 traditional Chinese. Bold adds B to the resource name and italic
// adds I.
TEST(PDFFonts, CJKFonts)
{
    FontDoc doc;
    TPDFFont& japanese = doc.select("Whatever Face", 1, 128);
    EXPECT_TRUE(japanese.CJK);
    EXPECT_EQ(japanese.ResourceName, "CIDJB");
    EXPECT_EQ(japanese.CharWidth('A'), 1000);
    // Measured while the Japanese font is still the active one; the selections below would change
    // that.
    EXPECT_EQ(doc.pdf.CurrentPage()->TextWidth("AB"), 0);
    EXPECT_EQ(doc.select("Other", 0, 129).ResourceName, "CIDK");
    EXPECT_EQ(doc.select("Other", 2, 134).ResourceName, "CIDCSI");
    EXPECT_EQ(doc.select("Other", 0, 136).ResourceName, "CIDCT");
    std::string text = doc.finish();
    EXPECT_NE(text.find("/Type /Font /Subtype /Type0  /BaseFont /HeiseiMin-W3,Bold\r\n"), std::string::npos);
    EXPECT_NE(text.find("/Encoding /90msp-RKSJ-H"), std::string::npos);
    // Characters are 1000 wide unless listed. Each group of three is first, last and width, so 1
    // to 95 and 8094 to 8190 are half as wide.
    EXPECT_NE(text.find("/DW 1000 /W [ 1 95 500 8094 8190 500 ]"), std::string::npos);
    EXPECT_NE(text.find("/FontName /STSong-Light,Italic"), std::string::npos);
    ExpectQpdfClean(doc.dir / "out.pdf");
}

TEST(PDFFonts, TrueTypeEmbeddingAndSharing)
{
    FontDoc doc;
    TPDFFont& plain = doc.select(kFace, 0);
    EXPECT_FALSE(plain.Standard || plain.CJK);
    // A PDF name cannot hold a plain space, so it is written as #20.
    EXPECT_EQ(plain.Name, "DejaVu#20Sans");
    EXPECT_EQ(plain.ResourceName, "TT1");
    EXPECT_GT(plain.CharWidth('W'), plain.CharWidth('i'));
    TPDFFont& underlined = doc.select(kFace, 4);  // same face and style: one font
    // Compares addresses: underline is not part of a TrueType font's identity, so no second entry
    // may appear.
    EXPECT_EQ(&underlined, &plain);
    TPDFFont& bold = doc.select(kFace, 1);
    EXPECT_EQ(bold.Name, "DejaVu#20Sans#20Bold");
    EXPECT_EQ(bold.ResourceName, "TT2");
    TPDFFont& cyrillic = doc.select(kFace, 0, 204);
    EXPECT_EQ(cyrillic.Charset, 204);
    // The same face for another character set is a font of its own, with its own encoding but the
    // same base name.
    EXPECT_EQ(cyrillic.Name, "DejaVu#20Sans");
    TPDFPage& p = *doc.pdf.CurrentPage();
    p.BeginText();
    // Both fonts were selected before, so this reuses their entries and the file still ends up
    // with three fonts.
    p.SetActiveFont(kFace, 0, 24, 204);
    p.TextOut(20, 20, 0, "\xcf\xf0\xe8\xe2\xe5\xf2");  // "Привет" in code page 1251
    p.SetActiveFont(kFace, 0, 24, 0);
    p.TextOut(20, 60, 0, "Hello");
    p.EndText();
    std::string text = doc.finish();
    ExpectQpdfClean(doc.dir / "out.pdf");
    // The plain face and its Cyrillic set share one program; the bold face has its own.
    EXPECT_EQ(Count(text, "/Length1 "), 2u);
    EXPECT_NE(text.find("/FontName /DejaVu#20Sans-Russian"), std::string::npos);
    EXPECT_NE(text.find("/Encoding <</Type/Encoding\r\n/Differences [1 \r\n"), std::string::npos);
    // U+0410 does not occur in the text shown, so the encoding lists letters of the set beyond
    // those in use.
    EXPECT_NE(text.find("/uni0410"), std::string::npos);
    std::string fonts = RunTool("pdffonts " + Quote(doc.dir / "out.pdf"));
    EXPECT_NE(fonts.find("DejaVu Sans Bold"), std::string::npos) << fonts;
    EXPECT_EQ(Count(fonts, "TrueType"), 3u) << fonts;
    EXPECT_EQ(Count(fonts, " yes "), 3u) << fonts;  // all embedded
    // Reading the text back checks that the codes map to the right characters, which the font list
    // cannot show. The final dash sends the text to standard output.
    std::string shown = RunTool("pdftotext -enc UTF-8 " + Quote(doc.dir / "out.pdf") + " -");
    EXPECT_NE(shown.find("Привет"), std::string::npos) << shown;
    EXPECT_NE(shown.find("Hello"), std::string::npos) << shown;
}

TEST(PDFFonts, NonEmbeddedFaceHasNoProgram)
{
    FontDoc doc;
    // The entry is in lower case and the face is not, so names are compared without regard to
    // case. It is set before the font is selected.
    doc.pdf.NonEmbeddedFont = {"dejavu sans"};
    doc.select(kFace, 0);
    std::string text = doc.finish();
    EXPECT_EQ(text.find("/FontFile2"), std::string::npos);
    EXPECT_EQ(text.find("/Length1"), std::string::npos);
    ExpectQpdfClean(doc.dir / "out.pdf");
    std::string fonts = RunTool("pdffonts " + Quote(doc.dir / "out.pdf"));
    EXPECT_NE(fonts.find("TrueType"), std::string::npos) << fonts;
    EXPECT_EQ(fonts.find(" yes "), std::string::npos) << fonts;
}

// With character set 0 there is no substitute to fall back on, so a face without a usable TrueType
// file has to end in an exception.
TEST(PDFFonts, UnknownOrNonTrueTypeFaceIsRefused)
{
    FontDoc doc;
    for (const char* face : {"No Such Face Anywhere", "Nimbus Sans" /* Type 1 and CFF only */})
        try {
            doc.select(face, 0);
            // Reached only if select did not throw.
            ADD_FAILURE() << face;
        } catch (const TPDFException& e) {
            EXPECT_EQ(e.Message(), "Not valid true type font.");
        }
    // No font was accepted, so the open document is dropped with Abort instead of being finished.
    doc.pdf.Abort();
}

TEST(PDFFonts, MatchRelaxesStyleThenCharset)
{
    // Style and set are both input and output: the call replaces them with what the face it found
    // can offer. They have to be set again before each use.
    int style = 3, charset = 204;
    std::string full;
    ASSERT_TRUE(MatchTrueTypeFont(kFace, style, charset, full));
    EXPECT_EQ(style, 3);  // DejaVu Sans has a bold oblique face
    EXPECT_EQ(charset, 204);
    EXPECT_EQ(full, "DejaVu Sans Bold Italic");
    style = 0;
    charset = 222;  // no Thai code page: a face fontconfig substitutes that has one, else the first face's set
    ASSERT_TRUE(MatchTrueTypeFont("DejaVu Sans Mono", style, charset, full));
    // Either outcome is right, depending on the fonts installed. If 222 is kept, a substitute with
    // Thai was found and the name must differ; if not, the requested face stays and the set was
    // relaxed.
    if (charset == 222)
        EXPECT_EQ(full.find("DejaVu Sans Mono"), std::string::npos) << full;
    else
        EXPECT_EQ(full, "DejaVu Sans Mono");
    charset = 0;  // Windows Latin text takes no substitute
    EXPECT_FALSE(MatchTrueTypeFont("No Such Face Anywhere", style, charset, full));
}

// Faces that are not installed, such as the Windows ones, take the face fontconfig substitutes when
// their text needs more than Windows Latin; Windows Latin text keeps the standard fonts.
TEST(PDFFonts, WindowsFacesTakeTheirSubstitutes)
{
    // Checked first so that a missing package is reported as such and not as a wrong font name
    // further down.
    for (const char* family : {"Liberation Sans", "Liberation Serif"})
        ASSERT_NE(RunTool("fc-list : family").find(family), std::string::npos)
            << family << " is not installed (fonts-liberation)";
    FontDoc doc;
    EXPECT_EQ(doc.select("Arial", 0, 0).Name, "Helvetica");
    TPDFFont& arial = doc.select("Arial", 0, 204);
    EXPECT_FALSE(arial.Standard || arial.CJK);
    EXPECT_EQ(arial.Charset, 204);
    EXPECT_EQ(arial.Name, "Liberation#20Sans");  // Arial's metric-compatible face
    TPDFFont& times = doc.select("Times New Roman", 1, 238);
    EXPECT_EQ(times.Charset, 238);
    EXPECT_EQ(times.Name, "Liberation#20Serif#20Bold");
    TPDFFont& tahoma = doc.select("Tahoma", 0, 204);
    EXPECT_FALSE(tahoma.Standard || tahoma.CJK);
    EXPECT_EQ(tahoma.Charset, 204);
    // The standard families themselves, for text beyond WinAnsi.
    EXPECT_TRUE(doc.select("Helvetica", 0, 0).Standard);
    // The family that was standard for set 0 has to become an embedded TrueType font here, because
    // WinAnsi has no Greek letters.
    TPDFFont& greek = doc.select("Helvetica", 0, 161);
    EXPECT_FALSE(greek.Standard || greek.CJK);
    EXPECT_EQ(greek.Charset, 161);
    std::string text = doc.finish();
    ExpectQpdfClean(doc.dir / "out.pdf");
    // One for each of the four TrueType selections: Arial, Times New Roman, Tahoma and the Greek
    // Helvetica. The standard Helvetica has no font file.
    EXPECT_EQ(Count(text, "/FontFile2 "), 4u);
}

// Fonts that differ only in underline or strike-out keep names of their own.
TEST(PDFFonts, CJKUnderlineAndStrikeOutGetTheirOwnNames)
{
    FontDoc doc;
    TPDFPage& page = *doc.pdf.CurrentPage();
    std::vector<std::string> names;
    // The suffix letters keep a fixed order whatever the sum: 12 gives US, and 1 | 4 gives BU. The
    // last of these fonts is still active for the text below.
    for (int style : {0, 4, 8, 12, 1 | 4})
        names.push_back(doc.select("Face", style, 128).ResourceName);
    EXPECT_EQ(names, (std::vector<std::string>{"CIDJ", "CIDJU", "CIDJS", "CIDJUS", "CIDJBU"}));
    page.BeginText();
    page.TextOut(10, 10, 0, "A");
    page.EndText();
    doc.finish();
    ExpectQpdfClean(doc.dir / "out.pdf");
}

// A simulated italic leans 7 degrees in every text show, however many fonts were selected before,
// and plain text after it stands upright.
TEST(PDFFonts, SimulatedItalicLeansOncePerShow)
{
    // A TrueType face without an italic member: DejaVu Sans when only its core package is there.
    std::string face;
    for (const char* candidate : {"DejaVu Sans", "DejaVu Serif", "DejaVu Sans Mono", "Noto Mono"}) {
        int style = 2, charset = 0;
        std::string full;
        // An italic is asked for; if the bit is gone from the returned style, the face has no
        // italic member and the slant has to be simulated.
        if (MatchTrueTypeFont(candidate, style, charset, full) && !(style & 2)) {
            face = candidate;
            break;
        }
    }
    ASSERT_FALSE(face.empty()) << "no TrueType face without an italic member";
    FontDoc doc;
    TPDFPage& page = *doc.pdf.CurrentPage();
    page.BeginText();
    for (int line = 0; line < 4; ++line) {
        // Selected again for every line, so a lean that added up with each selection would show as
        // a growing number in the later matrices.
        page.SetActiveFont(face, 2, 12);
        page.TextOut(10, 20 + 20 * line, 0, "Lean");
    }
    page.SetActiveFont(face, 0, 12);
    page.TextOut(10, 120, 0, "Upright");
    page.EndText();
    std::vector<std::string> matrices;
    // Keeps lines that end in the text matrix operator and cuts them at the fourth space, which
    // leaves the first four numbers and drops the position.
    for (const std::string& l : page.Content())
        if (l.size() > 3 && l.compare(l.size() - 3, 3, " Tm") == 0)
            matrices.push_back(l.substr(0, l.find(' ', l.find(' ', l.find(' ', l.find(' ') + 1) + 1) + 1)));
    // One matrix per show, four slanted and one upright. The count has to hold before the entries
    // are indexed below.
    ASSERT_EQ(matrices.size(), 5u);
    // The third number is the tangent of the angle: tan 7 degrees = 0.12278, written as 0.1228.
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(matrices[size_t(i)], "1 0 0.1228 1") << i;
    EXPECT_EQ(matrices[4], "1 0 0 1");
    doc.finish();
    ExpectQpdfClean(doc.dir / "out.pdf");
}
