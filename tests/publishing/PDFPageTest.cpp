// Page content: coordinates, path and state operators, text, images, links and page entries.
#include "PDFTestUtil.h"

#include <zlib.h>

#include <algorithm>

using namespace pdftest;

namespace {

// A document with an open run on a scratch file.
struct OpenDoc {
    // Members are destroyed in reverse order, so the directory outlives the document that writes
    // into it.
    ScratchDir dir;
    TPDFDocument pdf;
    explicit OpenDoc(int resolution = 72)
    {
        // Coordinates are scaled by 72 / Resolution, so the default of 72 makes one device unit
        // equal one point.
        pdf.Resolution = resolution;
        pdf.SetFileName((dir / "out.pdf").string());
        pdf.BeginDoc();
    }
    ~OpenDoc()
    {
        // A test that leaves early through a failed ASSERT never reaches finish(), so the open run
        // is ended here.
        if (pdf.Generating())
            pdf.Abort();
    }
    TPDFPage& page() { return *pdf.CurrentPage(); }
    std::string finish()
    {
        pdf.EndDoc();
        return ReadText(dir / "out.pdf");
    }
    // Matches a whole content line exactly, wherever it stands; tests that care about order
    // compare Content() itself.
    bool has(const std::string& line) const
    {
        const auto& c = const_cast<TPDFDocument&>(pdf).CurrentPage()->Content();
        return std::find(c.begin(), c.end(), line) != c.end();
    }
};

// A missing exception is recorded without stopping the test. Exceptions other than TPDFException
// pass through to the test framework.
void ExpectPDFError(const std::function<void()>& f, const std::string& message)
{
    try {
        f();
        ADD_FAILURE() << "no exception, expected " << message;
    } catch (const TPDFException& e) {
        EXPECT_EQ(e.Message(), message);
    }
}

}  // namespace

TEST(PDFPage, DeviceUnitsBecomePoints)
{
    // At 144 units per inch a unit is half a point, so 1190 units give a width of 595.
    OpenDoc doc(144);
    doc.page().SetWidth(1190);
    EXPECT_EQ(doc.page().Width(), 595);
    // Device y runs down from the top while PDF y runs up from the bottom: 144 units are 72
    // points, and 842 - 72 = 770.
    doc.page().MoveTo(144, 144);
    EXPECT_TRUE(doc.has("72 770 m"));
    doc.page().Rectangle(288, 144, 144, 288);  // corners are ordered
    EXPECT_TRUE(doc.has("72 770 72 -72 re"));
    doc.page().SetLineWidth(3);
    EXPECT_TRUE(doc.has("1.5 w"));
    // Lines already written were computed from the page height, so a size change after drawing has
    // begun is refused.
    ExpectPDFError([&] { doc.page().SetWidth(100); }, "Page in progress");
    ExpectPDFError([&] { doc.page().SetHeight(100); }, "Page in progress");
    std::string text = doc.finish();
    EXPECT_NE(text.find("/MediaBox [0 0 595 842]"), std::string::npos);
}

TEST(PDFPage, StateOperatorsWriteOnlyWhatChanges)
{
    OpenDoc doc;
    TPDFPage& p = doc.page();
    p.GRestore();  // nothing open: nothing written
    EXPECT_EQ(p.Content(), std::vector<std::string>{"q"});
    // An empty dash is the starting state, so setting it adds no line; below, the repeated "[8 8]
    // 0" is likewise written once.
    p.SetDash("[] 0");
    EXPECT_EQ(p.Content().size(), 1u);
    p.SetDash("[8 8] 0");
    p.SetDash("[8 8] 0");
    p.NoDash();
    p.GSave();
    p.GSave();
    p.SetRGBFillColor(1, 0.5, 0);
    p.SetRGBStrokeColor(0, 0, 1);
    EXPECT_EQ(p.Content(), (std::vector<std::string>{"q", "[8 8] 0 d", "[] 0 d", "q", "q", "1 0.5 0 rg", "0 0 1 RG"}));
    // Unclosed states are closed when the page is written.
    std::string text = doc.finish();
    // Three Q lines answer the two GSave calls plus the "q" that opens every page, which GRestore
    // above did not close.
    EXPECT_NE(text.find("0 0 1 RG\r\nQ\r\nQ\r\nQ\r\n\r\nendstream"), std::string::npos);
    ExpectQpdfClean(doc.dir / "out.pdf");
}

TEST(PDFPage, TextObjectRules)
{
    OpenDoc doc;
    TPDFPage& p = doc.page();
    // TextOut checks for a text object before it checks for a font. TextWidth needs only the font,
    // so it reports that one even outside a text object.
    ExpectPDFError([&] { p.TextOut(0, 0, 0, "x"); }, "Text object not inited");
    ExpectPDFError([&] { p.TextWidth("x"); }, "Active font not setting");
    p.BeginText();
    ExpectPDFError([&] { p.BeginText(); }, "Cannot begin text object twice");
    ExpectPDFError([&] { p.TextOut(0, 0, 0, "x"); }, "Active font not setting");
    // PDF does not allow path operators between BT and ET, so the page refuses them while a text
    // object is open.
    for (auto op : std::vector<std::function<void()>>{[&] { p.MoveTo(1, 1); }, [&] { p.LineTo(1, 1); },
                                                       [&] { p.Rectangle(0, 0, 1, 1); }, [&] { p.Fill(); },
                                                       [&] { p.Stroke(); }, [&] { p.Ellipse(0, 0, 9, 9); }})
        ExpectPDFError(op, "Text object inited");
    p.EndText();
    // No image has been added, so even index 0 is out of range.
    ExpectPDFError([&] { doc.pdf.CurrentPage()->ShowImage(0, 0, 0, 1, 1); }, "Out of range");
}

TEST(PDFPage, StandardFontTextAndMeasure)
{
    OpenDoc doc;
    TPDFPage& p = doc.page();
    p.SetActiveFont("Arial", 0, 10);  // outside a text object: wrapped
    EXPECT_EQ(p.Content(), (std::vector<std::string>{"q", "BT", "/F0 10 Tf", "ET"}));
    // Helvetica: "A" 667, space 278 thousandths.
    EXPECT_DOUBLE_EQ(p.TextWidth("A A"), (667 + 278 + 667) / 100.0);
    // Spacing counts between characters, not after the last: three characters add 2 points, not 3.
    p.SetCharacterSpacing(1);
    EXPECT_DOUBLE_EQ(p.TextWidth("A A"), (667 + 278 + 667) / 100.0 + 2);
    p.SetCharacterSpacing(0);
    p.BeginText();
    // The point given is the top of the line, so the baseline lies one font size lower: 842 - 100
    // - 10 = 732. Parentheses delimit PDF strings and are escaped.
    p.TextOut(100, 100, 0, "Hi (there)");
    EXPECT_TRUE(doc.has("1 0 0 1 100 732 Tm"));
    EXPECT_TRUE(doc.has("(Hi \\(there\\)) Tj"));
    // The matrix is cos, sin, -sin, cos for 90 degrees. The drop by the font size stays vertical,
    // not turned with the text: 842 - 200 - 10 = 632.
    p.TextOut(100, 200, 90, "up");
    EXPECT_TRUE(doc.has("0 1 -1 0 100 632 Tm"));
    p.EndText();
    std::string text = doc.finish();
    ExpectQpdfClean(doc.dir / "out.pdf");
    std::string shown = RunTool("pdftotext " + Quote(doc.dir / "out.pdf") + " -");
    EXPECT_NE(shown.find("Hi (there)"), std::string::npos) << shown;
    // The text is drawn below its device point (the top of the line), and only there.
    GrayPage page = RenderGray(doc.dir / "out.pdf");
    ASSERT_EQ(page.Width, 595);
    // The page renders at one pixel per point, so device coordinates serve as pixel positions; 255
    // is blank paper.
    EXPECT_LT(page.Darkest(100, 100, 150, 110), 128);
    EXPECT_EQ(page.Darkest(100, 85, 150, 99), 255);
    EXPECT_EQ(page.Darkest(160, 100, 300, 110), 255);
}

// Underline and strike-out are filled bars drawn between two text objects.
TEST(PDFPage, UnderlineAndStrikeOutBars)
{
    OpenDoc doc;
    TPDFPage& p = doc.page();
    p.BeginText();
    // Style 4 | 8 asks for both bars.
    p.SetActiveFont("Courier", 4 | 8, 20);
    p.TextOut(0, 0, 0, "ab");  // Courier: 600 each, so 24 points long
    p.EndText();
    const auto& c = p.Content();
    auto at = std::find(c.begin(), c.end(), "(ab) Tj");
    ASSERT_NE(at, c.end());
    std::vector<std::string> tail(at + 1, c.end());
    // Paths may not stand inside a text object, so it is closed for the bars and reopened. BT
    // resets the text matrix, hence the repeated Tm. The baseline is 842 - 20 = 822; one bar lies
    // 2 to 3 points below it, the other 5 to 6 above.
    EXPECT_EQ(tail, (std::vector<std::string>{"ET", "0 819 m", "24 819 l", "24 820 l", "0 820 l", "f", "0 827 m",
                                              "24 827 l", "24 828 l", "0 828 l", "f", "BT", "1 0 0 1 0 822 Tm",
                                              "ET"}));
    doc.finish();
    ExpectQpdfClean(doc.dir / "out.pdf");
}

TEST(PDFPage, ImagePlacement)
{
    OpenDoc doc;
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(100, 50);
    int index = doc.pdf.AddImage(bitmap, 0);
    // The size must be set before anything is drawn; adding the image to the document does not
    // count as drawing.
    doc.page().SetWidth(100);
    doc.page().SetHeight(50);
    // An image fills a unit square from its lower left corner, so it is moved first and then
    // scaled to 100 by 50. The inner q and Q keep these matrices from affecting later content.
    doc.page().ShowImage(index, 0, 0, 100, 50);
    EXPECT_EQ(doc.page().Content(), (std::vector<std::string>{"q", "q", "1 0 0 1 0 0 cm", "100 0 0 50 0 0 cm",
                                                              "/Im0 Do", "Q"}));
    doc.page().ShowImage(index, 10, 10, 20, 20, 90);
    EXPECT_TRUE(doc.has("0 1 -1 0 0 0 cm"));
    doc.finish();
    ExpectQpdfClean(doc.dir / "out.pdf");
}

TEST(PDFPage, ShapesFillTheExpectedPixels)
{
    OpenDoc doc;
    TPDFPage& p = doc.page();
    p.SetWidth(200);
    p.SetHeight(100);
    p.SetRGBFillColor(0, 0, 0);
    p.Rectangle(10, 10, 50, 50);
    p.Fill();
    p.Ellipse(100, 10, 140, 50);
    p.Fill();
    p.RoundRect(150, 10, 190, 90, 10, 10);
    p.Fill();
    p.Pie(10, 60, 90, 100, 90, 80, 50, 60);  // from the right end counter-clockwise to the top
    p.Fill();
    doc.finish();
    ExpectQpdfClean(doc.dir / "out.pdf");
    GrayPage page = RenderGray(doc.dir / "out.pdf");
    // With one pixel per point, the samples below use the same coordinates as the drawing calls.
    // The limits 64 and 192 leave room for smoothed edges.
    ASSERT_EQ(page.Width, 200);
    ASSERT_EQ(page.Height, 100);
    auto px = [&](int x, int y) { return page.At(x, y); };
    EXPECT_LT(px(30, 30), 64);    // rectangle
    EXPECT_GT(px(60, 30), 192);
    EXPECT_LT(px(120, 30), 64);   // ellipse centre
    EXPECT_GT(px(101, 11), 192);  // ellipse misses the box corner
    EXPECT_LT(px(170, 50), 64);   // rounded rectangle
    EXPECT_GT(px(150, 10), 192);  // its rounded corner
    EXPECT_LT(px(60, 75), 64);    // pie: the upper right quarter
    // This point lies inside the full ellipse around (50, 80), so only the limits of the sector
    // keep it blank.
    EXPECT_GT(px(30, 90), 192);   // not the lower left
}

TEST(PDFPage, AutomaticLinks)
{
    OpenDoc doc;
    // Links are made while TextOut runs, so the switch has to be on before the text is drawn.
    doc.pdf.AutoCreateURL = true;
    TPDFPage& p = doc.page();
    p.BeginText();
    p.SetActiveFont("Helvetica", 0, 10);
    p.TextOut(10, 10, 0, "see http://example.org/a now");
    p.TextOut(10, 40, 0, "nohttp://glued.example ftp://files.example");
    p.EndText();
    ASSERT_EQ(p.Annotations().size(), 2u);
    EXPECT_EQ(p.Annotations()[0]->Action->URL(), "http://example.org/a");
    EXPECT_EQ(p.Annotations()[1]->Action->URL(), "ftp://files.example");
    EXPECT_EQ(p.Annotations()[0]->Border, "[]");
    std::string text = doc.finish();
    ExpectQpdfClean(doc.dir / "out.pdf");
    std::string json = RunTool("qpdf --json " + Quote(doc.dir / "out.pdf"));
    EXPECT_NE(json.find("http://example.org/a"), std::string::npos);
    EXPECT_NE(text.find("/Subtype /Link"), std::string::npos);
}

TEST(PDFPage, PresentationEntries)
{
    OpenDoc doc;
    doc.page().Duration = 2;
    doc.page().Transition = 6;
    // page() now returns the new page, which does not take over the Duration of the first.
    doc.pdf.NewPage();
    doc.page().Transition = 3;
    std::string text = doc.finish();
    EXPECT_NE(text.find("/Dur 2\r\n/Trans <</Type /Trans /S /Fade /D 2 /Dm /H /Di 0>>\r\n"), std::string::npos);
    // /D 2 appears here although Duration was never set on this page. Without a /Dur entry a blank
    // precedes the line end.
    EXPECT_NE(text.find("/Trans <</Type /Trans /S /Box /D 2 /Dm /H /Di 0>> \r\n"), std::string::npos);
    EXPECT_EQ(Count(text, "/Dur "), 1u);
    ExpectQpdfClean(doc.dir / "out.pdf");
}

TEST(PDFPage, FlateContentInflatesToTheLines)
{
    OpenDoc doc;
    doc.pdf.Compression = ctFlate;
    doc.page().MoveTo(0, 0);
    doc.page().LineTo(10, 10);
    doc.page().Stroke();
    std::string text = doc.finish();
    ExpectQpdfClean(doc.dir / "out.pdf");
    // The qdf form unpacks the stream and normalizes its line ends, so the lines are matched with
    // \n rather than \r\n.
    std::string shown = RunTool("qpdf --qdf --object-streams=disable " + Quote(doc.dir / "out.pdf") + " -");
    EXPECT_NE(shown.find("0 842 m\n10 832 l\nS\n"), std::string::npos) << shown;
    EXPECT_NE(text.find("/Filter /FlateDecode"), std::string::npos);
}

TEST(PDFPage, CanvasLifecycle)
{
    OpenDoc doc;
    ASSERT_NE(doc.page().Canvas(), nullptr);
    ExpectPDFError([&] { doc.page().CreateCanvas(); }, "Canvas for this page already created");
    // The converter is static and shared by all pages. It is put back before the first ASSERT that
    // could leave the test, since the replacement refers to the local vector.
    auto converter = TPDFPage::MetafileConverter;
    std::vector<uint8_t> seen;
    TPDFPage::MetafileConverter = [&](TPDFPage& page, std::span<const uint8_t> metafile) {
        seen.assign(metafile.begin(), metafile.end());
        page.MoveTo(0, 0);
    };
    doc.page().LineTo(5, 5);
    doc.page().Canvas()->Add(27 /* MOVETOEX */, std::vector<uint8_t>(8, 0));
    // Closing the canvas hands its recorded metafile to the converter and then drops the canvas.
    doc.page().CloseCanvas();
    TPDFPage::MetafileConverter = converter;
    EXPECT_EQ(doc.page().Canvas(), nullptr);
    ASSERT_GE(seen.size(), 4u);
    EXPECT_EQ(seen[0], 1);  // an enhanced metafile header record
    // The converted drawing lies beneath the page's own.
    EXPECT_EQ(doc.page().Content(), (std::vector<std::string>{"0 842 m", "", "q", "5 837 l"}));
    doc.finish();
    ExpectQpdfClean(doc.dir / "out.pdf");
}
