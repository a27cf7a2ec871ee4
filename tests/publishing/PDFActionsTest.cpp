// Actions and link annotations.
#include "PDFTestUtil.h"

using namespace pdftest;

// Each new script is put in front of the earlier one: the open action names the newest, whose
// /Next leads to the one before.
TEST(PDFActions, RegistrationAndOpenActionChain)
{
    ScratchDir dir;
    TPDFDocument pdf;
    pdf.SetFileName((dir / "out.pdf").string());
    pdf.BeginDoc();
    TPDFAction* url = pdf.AddAction(std::make_unique<TPDFURLAction>());
    // AddAction hands back the base type, so the cast is needed to set the URL. The action is
    // filled in after it was registered, which works because it is written later.
    static_cast<TPDFURLAction*>(url)->SetURL("http://example.org/");
    pdf.AddAction(url);  // a second registration changes nothing
    EXPECT_EQ(pdf.Actions().Count(), 1);
    auto first = std::make_unique<TPDFJavaScriptAction>();
    first->SetJavaScript("var a = (1);\nvar b = 2;\r");
    TPDFJavaScriptAction* one = pdf.AddJavaScript(std::move(first));
    auto second = std::make_unique<TPDFJavaScriptAction>();
    second->SetJavaScript("app.fullScreen = true;");
    TPDFJavaScriptAction* two = pdf.AddJavaScript(std::move(second));
    EXPECT_EQ(two->Next, one);
    // The numbers are copied into strings now, because the action objects are gone after EndDoc.
    const std::string n1 = std::to_string(one->ObjNumber), n2 = std::to_string(two->ObjNumber);
    pdf.EndDoc();  // frees the actions
    std::string text = ReadText(dir / "out.pdf");
    EXPECT_NE(text.find("/OpenAction " + n2 + " 0 R\r\n"), std::string::npos);
    EXPECT_NE(text.find(n2 + " 0 obj\r\n<</S /JavaScript /JS (app.fullScreen = true;)\r\n/Next " + n1 + " 0 R\r\n>>"),
              std::string::npos);
    // Parentheses and the carriage return are escaped, while the line feed stays as it is. This
    // script was added first and ends the chain, so no /Next follows it.
    EXPECT_NE(text.find("/JS (var a = \\(1\\);\nvar b = 2;\\r)\r\n>>"), std::string::npos);
    EXPECT_EQ(Count(text, "/S /URI /URI (http://example.org/)"), 1u);
    ExpectQpdfClean(dir / "out.pdf");
}

TEST(PDFActions, Errors)
{
    // Fails if nothing is thrown or if the message differs. An exception of another type passes
    // through and fails the whole test.
    auto expectError = [](const std::function<void()>& f, const std::string& message) {
        try {
            f();
            ADD_FAILURE() << message;
        } catch (const TPDFException& e) {
            EXPECT_EQ(e.Message(), message);
        }
    };
    TPDFURLAction url;
    TPDFJavaScriptAction script;
    expectError([&] { url.SetURL(""); }, "URL cannot be empty");
    expectError([&] { script.SetJavaScript(""); }, "JavaScript cannot be empty");
    expectError([&] { TPDFActionAnnotation::Create(nullptr); }, "Annotation must have TPDFPage as owner");
}

TEST(PDFActions, LinkAnnotation)
{
    ScratchDir dir;
    TPDFDocument pdf;
    pdf.SetFileName((dir / "out.pdf").string());
    pdf.BeginDoc();
    TPDFActionAnnotation& link = TPDFActionAnnotation::Create(pdf.CurrentPage());
    link.SetBox(110, 30, 10, 10);
    auto action = std::make_unique<TPDFURLAction>();
    action->SetURL("https://example.org/q?a=(b)");
    link.SetAction(std::move(action));
    // The box was given with its corners swapped and y counted from the top. The annotation sorts
    // the corners and counts from the bottom of the 842 high page: 842 - 30 = 812 and 842 - 10 =
    // 832.
    EXPECT_EQ(link.Left, 10);
    EXPECT_EQ(link.Bottom, 812);
    EXPECT_EQ(link.Right, 110);
    EXPECT_EQ(link.Top, 832);
    pdf.EndDoc();
    std::string text = ReadText(dir / "out.pdf");
    EXPECT_NE(text.find("/Type /Annot\r\n/Subtype /Link\r\n/Border [0 0 1]\r\n/F 0\r\n/C [1 1 0 ]\r\n"
                        "/Rect [10 812 110 832]\r\n/A "),
              std::string::npos);
    ExpectQpdfClean(dir / "out.pdf");
    std::string json = RunTool("qpdf --json " + Quote(dir / "out.pdf"));
    // qpdf parses the string and prints its value, so finding the plain URL shows that the
    // brackets were escaped in a way a reader undoes.
    EXPECT_NE(json.find("https://example.org/q?a=(b)"), std::string::npos) << json;
}
