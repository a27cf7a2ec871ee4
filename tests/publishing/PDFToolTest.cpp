// The qnpdf check tool: one page per picture, each the picture's size.
#include "PDFTestUtil.h"

#include <QImage>

using namespace pdftest;

// Runs the qnpdf program on real picture files and inspects the result with qpdf and poppler's
// tools. The two pictures differ in size and format, so each page size and image encoding can be
// told apart. A second run, with one broken picture, must fail without leaving a PDF.
TEST(PDFTool, OnePagePerPictureAndCleanFailure)
{
    ScratchDir dir;
    QImage a(30, 20, QImage::Format_RGB32);
    a.fill(Qt::red);
    ASSERT_TRUE(a.save(QString::fromStdString((dir / "a.png").string())));
    QImage b(40, 10, QImage::Format_RGB32);
    b.fill(Qt::blue);
    ASSERT_TRUE(b.save(QString::fromStdString((dir / "b.jpg").string()), "JPEG"));
    const std::string tool = std::string(QN_TOOLS_DIR) + "/qnpdf ";
    int status = -1;
    std::string out = RunTool(tool + Quote(dir / "two.pdf") + " " + Quote(dir / "a.png") + " " + Quote(dir / "b.jpg"), &status);
    ASSERT_EQ(status, 0) << out;
    ExpectQpdfClean(dir / "two.pdf");
    std::string info = RunTool("pdfinfo -f 1 -l 2 " + Quote(dir / "two.pdf"));
    EXPECT_NE(info.find(" 30 x 20 pts"), std::string::npos) << info;
    EXPECT_NE(info.find(" 40 x 10 pts"), std::string::npos) << info;
    std::string list = RunTool("pdfimages -list " + Quote(dir / "two.pdf"));
    EXPECT_EQ(Count(list, "  image  no "), 1u) << list;  // the PNG, deflated
    EXPECT_EQ(Count(list, "  jpeg   no "), 1u) << list;

    // The file starts like a PNG but breaks off after four signature bytes. It follows a good
    // picture, so the failure comes with valid input already given.
    testfiles::WriteAll(dir / "bad.png", {0x89, 'P', 'N', 'G', 1, 2, 3});
    out = RunTool(tool + Quote(dir / "bad.pdf") + " " + Quote(dir / "a.png") + " " + Quote(dir / "bad.png"), &status);
    EXPECT_NE(status, 0);
    EXPECT_NE(out.find("bad.png: "), std::string::npos) << out;
    EXPECT_FALSE(std::filesystem::exists(dir / "bad.pdf"));
}
