// The document run: file structure, cross-reference table, trailer, catalog and run control.
#include "PDFTestUtil.h"

#include <QDateTime>

#include <regex>

using namespace pdftest;

namespace {

// Pins the creation date, which would otherwise change the file with every run.
void FixedDate(TPDFDocument& pdf)
{
    pdf.DocumentInfo.SetCreationDate(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
}

// Runs a document without any drawing and returns the bytes of out.pdf. The setup is called after
// the file name is set and before BeginDoc, so it can replace the name and reach the settings that
// a run locks.
std::string WriteEmpty(const ScratchDir& dir, const std::function<void(TPDFDocument&)>& setup = {})
{
    TPDFDocument pdf;
    FixedDate(pdf);
    pdf.SetFileName((dir / "out.pdf").string());
    // An empty std::function counts as false; calling it would throw.
    if (setup)
        setup(pdf);
    pdf.BeginDoc();
    pdf.EndDoc();
    return ReadText(dir / "out.pdf");
}

}  // namespace

TEST(PDFDocument, EmptyPageGoldenBytes)
{
    ScratchDir dir;
    TPDFDocument pdf;
    FixedDate(pdf);
    pdf.SetFileName((dir / "empty.pdf").string());
    pdf.BeginDoc();
    pdf.EndDoc();
    // The ID is not known in advance, so it is checked for its form and then put into the expected
    // text. It stands behind all objects, so it moves none of the offsets.
    std::string id = pdf.FileID();
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
    // Objects are not written in number order: 3 comes first, right after the ten bytes of the
    // header line, hence its offset 10. The stream length 6 covers "q" and "Q" with their line
    // ends; the empty line before endstream is not counted.
    const std::string expected =
        "%PDF-1.3\r\n"
        "3 0 obj\r\n"
        "<</Creator (Tessamor program)\r\n"
        "/CreationDate (D:20240102030405)\r\n"
        "/Producer (Lorvantica QN PDF writer)\r\n"
        "/Author (Windows 9x/NT/2000/XP User)\r\n"
        "/Title (No Title)\r\n"
        "/Subject (None)\r\n"
        "/Keywords (Tessamor)\r\n"
        ">>\r\n"
        "endobj\r\n"
        "1 0 obj\r\n"
        "<</Type /Pages\r\n"
        "/Kids [\r\n"
        "2 0 R\r\n"
        "]\r\n"
        "/Count 1\r\n"
        ">>\r\n"
        "endobj\r\n"
        "4 0 obj\r\n"
        "<<\r\n"
        ">>\r\n"
        "endobj\r\n"
        "5 0 obj\r\n"
        "<</Length 6\r\n"
        ">>\r\n"
        "stream\r\n"
        "q\r\n"
        "Q\r\n"
        "\r\n"
        "endstream\r\n"
        "endobj\r\n"
        "2 0 obj\r\n"
        "<</Type /Page\r\n"
        "/Parent 1 0 R\r\n"
        "/Resources 4 0 R\r\n"
        "/Contents [5 0 R]\r\n"
        "/MediaBox [0 0 595 842]\r\n"
        ">>\r\n"
        "endobj\r\n"
        "6 0 obj\r\n"
        "<</Type /Catalog\r\n"
        " /Pages 1 0 R\r\n"
        "/PageLayout /SinglePage\r\n"
        "/PageMode /UseNone\r\n"
        ">>\r\n"
        "endobj\r\n"
        "%This PDF file created by Lorvantica Varnel.\r\n"
        "xref\r\n"
        "0 7\r\n"
        "0000000000 65535 f\r\n"
        "0000000230 00000 n\r\n"
        "0000000382 00000 n\r\n"
        "0000000010 00000 n\r\n"
        "0000000296 00000 n\r\n"
        "0000000321 00000 n\r\n"
        "0000000495 00000 n\r\n"
        "trailer\r\n"
        "<<\r\n"
        "/Size 7\r\n"
        "/Root 6 0 R\r\n"
        "/Info 3 0 R\r\n"
        "/ID [<" + id + "><" + id + ">]\r\n"
        ">>\r\n"
        "startxref\r\n"
        "640\r\n"
        "%%EOF\r\n";
    EXPECT_EQ(ReadText(dir / "empty.pdf"), expected);
    ExpectQpdfClean(dir / "empty.pdf");
}

// Every cross-reference entry is 20 bytes and points at its object's line; startxref names "xref".
TEST(PDFDocument, CrossReferencePointsAtEveryObject)
{
    ScratchDir dir;
    TPDFDocument pdf;
    pdf.SetFileName((dir / "out.pdf").string());
    pdf.Compression = ctFlate;
    pdf.BeginDoc();
    TBitmap bitmap;
    bitmap.SetPixelFormat(pf24bit);
    bitmap.SetSize(4, 3);
    // One image is shown on two pages. Together with a font, a script and compressed streams, this
    // puts many kinds of objects into the table.
    int image = pdf.AddImage(bitmap, 0);
    pdf.CurrentPage()->ShowImage(image, 10, 10, 40, 30);
    pdf.CurrentPage()->SetActiveFont("Arial", 0, 12);
    pdf.NewPage();
    pdf.CurrentPage()->ShowImage(image, 0, 0, 4, 3);
    pdf.AddJavaScript(std::make_unique<TPDFJavaScriptAction>())->SetJavaScript("app.alert(1);");
    pdf.EndDoc();

    std::string text = ReadText(dir / "out.pdf");
    // The search runs from the end, because the marker that counts is the last one. Its text is 11
    // bytes long with the line end, and the offset follows.
    size_t startxref = text.rfind("startxref\r\n");
    ASSERT_NE(startxref, std::string::npos);
    size_t xref = std::stoul(text.substr(startxref + 11));
    ASSERT_EQ(text.compare(xref, 6, "xref\r\n"), 0);
    std::smatch m;
    std::string rest = text.substr(xref + 6);
    ASSERT_TRUE(std::regex_search(rest, m, std::regex("^0 (\\d+)\r\n")));
    // The size counts entry 0 as well, so the real objects run from 1 to size - 1.
    int size = std::stoi(m[1]);
    // Skips "xref" with its line end (6 bytes) and the count line. From here entry n starts at 20
    // * n, which the substr below relies on.
    size_t entries = xref + 6 + m[0].length();
    EXPECT_EQ(text.substr(entries, 20), "0000000000 65535 f\r\n");
    for (int n = 1; n < size; ++n) {
        std::string entry = text.substr(entries + 20 * size_t(n), 20);
        ASSERT_TRUE(std::regex_match(entry, std::regex("\\d{10} 00000 n\r\n"))) << entry;
        size_t offset = std::stoul(entry.substr(0, 10));
        std::string head = std::to_string(n) + " 0 obj\r\n";
        EXPECT_EQ(text.compare(offset, head.size(), head), 0) << "object " << n;
    }
    // The trailer follows the last entry directly, so the announced size matches the number of
    // entries written.
    EXPECT_EQ(text.compare(entries + 20 * size_t(size), 9, "trailer\r\n"), 0);
    ExpectQpdfClean(dir / "out.pdf");
}

TEST(PDFDocument, InformationValuesAreEscaped)
{
    ScratchDir dir;
    std::string text = WriteEmpty(dir, [](TPDFDocument& pdf) {
        pdf.DocumentInfo.Title = "a(b)c\\d\re\nf";
        pdf.DocumentInfo.Subject = "";
    });
    // Brackets and backslash get a backslash in front and the carriage return becomes the two
    // characters \r; the line feed is written raw.
    EXPECT_NE(text.find("/Title (a\\(b\\)c\\\\d\\re\nf)\r\n"), std::string::npos);
    // An empty value set by the caller is kept and does not fall back to the default text "None".
    EXPECT_NE(text.find("/Subject ()\r\n"), std::string::npos);
    ExpectQpdfClean(dir / "out.pdf");
}

TEST(PDFDocument, CatalogSettings)
{
    struct Case {
        std::function<void(TPDFDocument&)> setup;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {[](TPDFDocument& p) { p.PageLayout = plTwoColumnLeft; }, {"/PageLayout /TwoColumnLeft"}},
        {[](TPDFDocument& p) { p.PageLayout = plOneColumn; p.PageMode = pmFullScreen; },
         {"/PageLayout /OneColumn", "/PageMode /FullScreen"}},
        {[](TPDFDocument& p) { p.ViewerPreferences = vpHideToolBar | vpFitWindow | vpCenterWindow; },
         {"/ViewerPreferences <<\r\n/HideToolbar true\r\n/FitWindow true\r\n/CenterWindow true\r\n>>\r\n/PageMode /UseNone"}},
        {[](TPDFDocument& p) { p.Version = v14; p.PageMode = pmUseThumbs; }, {"%PDF-1.4\r\n", "/PageMode /UseThumbs"}},
    };
    // Each case needs only its own lines somewhere in the file. The viewer preferences are one
    // long text, which also fixes their order and their place before the page mode.
    for (const Case& c : cases) {
        ScratchDir dir;
        std::string text = WriteEmpty(dir, c.setup);
        for (const std::string& line : c.lines)
            EXPECT_NE(text.find(line), std::string::npos) << line;
        ExpectQpdfClean(dir / "out.pdf");
    }
}

TEST(PDFDocument, RunControlErrors)
{
    ScratchDir dir;
    TPDFDocument pdf;
    auto expectError = [](const std::function<void()>& f, const std::string& message) {
        try {
            f();
            ADD_FAILURE() << "no exception, expected " << message;
        } catch (const TPDFException& e) {
            EXPECT_EQ(e.Message(), message);
        }
    };
    const std::string idle = "Generation PDF file not activated", busy = "Generation PDF file in progress";
    // Before BeginDoc every call that needs a running document is refused with the same message.
    expectError([&] { pdf.NewPage(); }, idle);
    expectError([&] { pdf.EndDoc(); }, idle);
    expectError([&] { pdf.Abort(); }, idle);
    expectError([&] { pdf.AddAction(std::make_unique<TPDFURLAction>()); }, idle);
    pdf.SetFileName((dir / "a.pdf").string());
    pdf.BeginDoc();
    expectError([&] { pdf.BeginDoc(); }, busy);
    expectError([&] { pdf.SetFileName((dir / "b.pdf").string()); }, busy);
    expectError([&] { pdf.SetOwnerPassword("x"); }, busy);
    expectError([&] { pdf.SetProtectionEnabled(true); }, busy);
    expectError([&] { pdf.SetOnePass(true); }, busy);
    int n = 99;
    // The number 99 was never handed out in this run, so no object can be begun under it.
    expectError([&] { pdf.BeginObj(n); }, "Out of range");
    pdf.Compression = ctFlate;  // not guarded
    // The refused calls did no harm to the run: it ends normally under the first name, and no file
    // with the second name appears.
    pdf.EndDoc();
    EXPECT_TRUE(std::filesystem::exists(dir / "a.pdf"));
    EXPECT_FALSE(std::filesystem::exists(dir / "b.pdf"));
}

// A run that fails or is aborted leaves an earlier file of that name as it was and no temporary.
TEST(PDFDocument, FailedRunKeepsEarlierFile)
{
    ScratchDir dir;
    const std::filesystem::path target = dir / "kept.pdf";
    testfiles::WriteAll(target, {'o', 'l', 'd'});
    // The converter is static and shared by all documents, so it has to be put back before the
    // test ends or later tests would throw as well.
    auto converter = TPDFPage::MetafileConverter;
    TPDFPage::MetafileConverter = [](TPDFPage&, std::span<const uint8_t>) {
        throw TPDFException("drawing failed");
    };
    TPDFDocument pdf;
    pdf.SetFileName(target.string());
    pdf.BeginDoc();
    // The record gives the page something to convert. Adding it does not fail; the converter runs,
    // and throws, only in EndDoc.
    pdf.CurrentPage()->Canvas()->Add(27 /* MOVETOEX */, std::vector<uint8_t>(8, 0));
    EXPECT_THROW(pdf.EndDoc(), TPDFException);
    TPDFPage::MetafileConverter = converter;
    // A failed EndDoc also ends the run, so the same object can begin a new one straight away.
    EXPECT_FALSE(pdf.Generating());

    pdf.BeginDoc();
    pdf.Abort();
    EXPECT_EQ(ReadText(target), "old");
    // Only the target itself is in the folder after one failed and one aborted run.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir.Path()), std::filesystem::directory_iterator()), 1);

    pdf.SetFileName((dir / "missing" / "x.pdf").string());
    // The output is opened in BeginDoc, so a missing folder shows up there and not at the end. The
    // document must not count as running afterwards.
    EXPECT_THROW(pdf.BeginDoc(), EFCreateError);
    EXPECT_FALSE(pdf.Generating());
}

TEST(PDFDocument, RunsAreIndependent)
{
    ScratchDir dir;
    TPDFDocument pdf;
    std::string ids[2], texts[2];
    for (int i = 0; i < 2; ++i) {
        pdf.SetFileName((dir / ("run" + std::to_string(i) + ".pdf")).string());
        pdf.BeginDoc();
        // The first run has three pages and the second one. Pages or object numbers carried over
        // would show in the page count or in the numbers of the first objects.
        if (i == 0) {
            pdf.NewPage();
            pdf.NewPage();
        }
        pdf.EndDoc();
        ids[i] = pdf.FileID();
        texts[i] = ReadText(dir / ("run" + std::to_string(i) + ".pdf"));
        EXPECT_NE(texts[i].find("1 0 obj\r\n<</Type /Pages"), std::string::npos);
        EXPECT_NE(texts[i].find("2 0 obj\r\n<</Type /Page\r\n"), std::string::npos);
    }
    EXPECT_NE(ids[0], ids[1]);
    EXPECT_NE(texts[0].find("/Count 3"), std::string::npos);
    EXPECT_NE(texts[1].find("/Count 1"), std::string::npos);
}

// With OnePass each page is written when the next one starts, before the information dictionary.
TEST(PDFDocument, OnePassWritesPagesAsTheyGo)
{
    ScratchDir dir;
    TPDFDocument pdf;
    // Has to come before BeginDoc, since the switch is refused during a run.
    pdf.SetOnePass(true);
    pdf.SetFileName((dir / "out.pdf").string());
    pdf.BeginDoc();
    pdf.CurrentPage()->SetActiveFont("Courier", 0, 10);
    pdf.NewPage();
    // The first page's content is already in the file, and its buffer has been emptied.
    EXPECT_TRUE(pdf.PageAt(0).Content().empty());
    pdf.EndDoc();
    std::string text = ReadText(dir / "out.pdf");
    // In a normal run the order is the other way round: the information dictionary comes first, as
    // the golden file shows.
    EXPECT_LT(text.find("2 0 obj\r\n<</Type /Page\r\n"), text.find("/Creator"));
    EXPECT_NE(text.find("/BaseFont /Courier\r\n"), std::string::npos);
    ExpectQpdfClean(dir / "out.pdf");
}

TEST(PDFDocument, FormatPDFFloatIgnoresTheLocale)
{
    const char* saved = std::setlocale(LC_NUMERIC, nullptr);
    // The returned pointer may be overwritten by the next setlocale call, so the name is copied
    // before the locale changes.
    std::string restore = saved ? saved : "C";
    std::setlocale(LC_NUMERIC, "de_DE.UTF-8");
    // Numbers are rounded to four decimals and lose their trailing zeros. A tiny negative value
    // gives "0" without a sign, large values get no exponent, and NaN and infinity become "0", as
    // PDF has no form for them.
    const std::pair<double, const char*> cases[] = {
        {0, "0"},       {1, "1"},           {-2.5, "-2.5"},        {0.12344, "0.1234"}, {0.12346, "0.1235"},
        {770, "770"},   {1e-6, "0"},        {-1e-6, "0"},          {12345678.9, "12345678.9"},
        {0.1, "0.1"},   {NAN, "0"},         {INFINITY, "0"}};
    for (auto [value, text] : cases)
        EXPECT_EQ(FormatPDFFloat(value), text) << value;
    std::setlocale(LC_NUMERIC, restore.c_str());
    EXPECT_EQ(EscapePDFText("(\\)\r\n"), "\\(\\\\\\)\\r\n");
    // Ten digits is the width of an offset in the cross-reference table.
    EXPECT_EQ(IntToStrZeroPad(42, 10), "0000000042");
}

// A link named as the output stays a link; the file it points at gets the document.
TEST(PDFDocument, WritesThroughALink)
{
    ScratchDir dir;
    testfiles::WriteAll(dir / "real.pdf", {'o', 'l', 'd'});
    // The target is a relative name, so it is looked up in the link's own folder.
    std::filesystem::create_symlink("real.pdf", dir / "link.pdf");
    // The setup replaces the default name out.pdf, which is therefore never created.
    WriteEmpty(dir, [&](TPDFDocument& pdf) { pdf.SetFileName((dir / "link.pdf").string()); });
    // Renaming a finished file onto the link would have put a plain file in its place, so the
    // writer has to follow the link first.
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.pdf"));
    EXPECT_EQ(ReadText(dir / "real.pdf").substr(0, 8), "%PDF-1.3");
    EXPECT_FALSE(std::filesystem::exists(dir / "out.pdf"));
}
