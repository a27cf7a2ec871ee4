// The document run: file structure, cross-reference table, trailer, catalog and run control.
#include "PDFTestUtil.h"

#include <QDateTime>

#include <regex>

using namespace pdftest;

namespace {

void FixedDate(TPDFDocument& pdf)
{
    pdf.DocumentInfo.SetCreationDate(QDateTime(QDate(2024, 1, 2), QTime(3, 4, 5)));
}

std::string WriteEmpty(const ScratchDir& dir, const std::function<void(TPDFDocument&)>& setup = {})
{
    TPDFDocument pdf;
    FixedDate(pdf);
    pdf.SetFileName((dir / "out.pdf").string());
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
    std::string id = pdf.FileID();
    ASSERT_TRUE(std::regex_match(id, std::regex("[0-9a-f]{32}")));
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
