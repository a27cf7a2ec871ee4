// The PDF wizard: its pages, what each page's controls hand to the export, and how a run ends.
#include "publishing/forms/PDFForm.h"
#include "shell/Main.h"
#include "widgets/controls/ClrPanel.h"
#include "widgets/controls/ProCtrls.h"

#include "support/FakeDesktop.h"
#include "support/Files.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace fs = std::filesystem;

namespace {

// Gives the tests one work folder under the system's temporary folder, with "docs" as the
// documents folder. The folder may already exist and is not emptied between tests, so a test
// writes the pictures it uses itself.
struct PDFWizard : ::testing::Test {
    fs::path dir = fs::temp_directory_path() / "wizard";
    void SetUp() override { fs::create_directories(dir / "docs"); }
    // Saves a 24-bit picture with a gradient and returns its path. The inner loop counts bytes,
    // three to a pixel, and the values wrap at 256: for a width of 20, byte 59 of row 9 is 295 +
    // 27 = 322, stored as 66.
    std::string Picture(const char* name, int w, int h)
    {
        TBitmap b;
        b.SetPixelFormat(pf24bit);
        b.SetSize(w, h);
        for (int y = 0; y < h; ++y)
            for (int x = 0; x < 3 * w; ++x)
                b.ScanLine(y)[x] = uint8_t(x * 5 + y * 3);
        const std::string path = (dir / name).string();
        b.SaveToFile(path);
        return path;
    }
    // Ends in a slash because the wizard puts file names directly behind its documents folder.
    std::string Docs() const { return (dir / "docs").string() + "/"; }
    // Takes the whole file as one string. Zero bytes are kept, so a search also covers what
    // follows binary image data.
    std::string Text(const fs::path& file) const
    {
        std::vector<uint8_t> bytes = testfiles::ReadAll(file);
        return std::string(bytes.begin(), bytes.end());
    }
};

// Pages are told apart by object name, so the tests do not depend on their index in the stack.
std::string Page(TPDFForm& form) { return form.Pages->currentWidget()->objectName().toStdString(); }

} // namespace

TEST_F(PDFWizard, PagesInOrderAndTheirTitles)
{
    TPDFForm form;
    // Has to be set before the first Next, because leaving the first page builds the proposed
    // output path from it.
    form.DocumentsFolder = Docs();
    form.AddImageFiles({Picture("a.bmp", 20, 10), Picture("b.bmp", 12, 30)});
    // No type is chosen in this test, so these are the pages of the default, the slide show. A top
    // of 22 occurs in one step alone, and the loop uses it to recognise the images page.
    struct Step {
        const char* page;
        const char* title;
        int top;
        bool back;
    } steps[] = {
        {"PDFType", "Select the type of PDF you would like to create:", 30, false},
        {"SelectImages", "Select the images from which you would like to create PDF file.", 22, true},
        {"PDFOptions", "Image Compression...", 30, true},
        {"SlideShowOptions", "Slide show options.", 30, true},
    };
    for (const Step& s : steps) {
        SCOPED_TRACE(s.page);
        EXPECT_EQ(Page(form), s.page);
        EXPECT_EQ(form.InfoLabel->text().toStdString(), s.title);
        EXPECT_EQ(form.InfoLabel->geometry().top(), s.top);
        EXPECT_EQ(form.InfoLabel->width(), 361);
        EXPECT_EQ(form.Back->isEnabled(), s.back);
        EXPECT_TRUE(form.Cancel->isEnabled());
        EXPECT_EQ(form.Next->text(), "&Next >");
        if (s.top == 22)  // leaving the first page filled in the output file
            EXPECT_EQ(form.Path->text().toStdString(), Docs() + "Presentation.pdf");
        // Checks come before the click, so the fourth click leaves the slide-show page and runs
        // the export before it returns.
        form.Next->click();
    }
    EXPECT_EQ(Page(form), "Finish");
    EXPECT_EQ(form.InfoLabel->text(), "The wizard is creating your PDF files.");
    // The export ran inside the click that reached the last page.
    EXPECT_EQ(form.ProgressLabel->text(), "Done.");
    // One step for each of the two pictures added.
    EXPECT_EQ(form.ProgressBar->value(), 2);
    EXPECT_TRUE(form.BLaunch->isEnabled());
    // After a successful run there is nothing to go back to or cancel; what remains is to launch
    // the file or finish.
    EXPECT_FALSE(form.Back->isEnabled());
    EXPECT_FALSE(form.Cancel->isEnabled());
    EXPECT_EQ(form.Next->text(), "Finish");
    EXPECT_TRUE(form.Next->isEnabled());
    EXPECT_TRUE(form.Report->isHidden());
    EXPECT_TRUE(fs::exists(Docs() + "Presentation.pdf"));
    std::string opened;
    // Catches the request to open the file, so that no viewer starts. The handler refers to a
    // local string and is therefore taken out again right after the click.
    SetShellOpenHandler([&](const std::string& name) {
        opened = name;
        return true;
    });
    form.BLaunch->click();
    SetShellOpenHandler(nullptr);
    EXPECT_EQ(opened, Docs() + "Presentation.pdf");
    form.Next->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
}

// What the option pages hand to the writer; the album skips the slide-show page.
TEST_F(PDFWizard, OptionsReachTheFile)
{
    const std::string a = Picture("a.bmp", 20, 10);
    {
        TPDFForm form;
        form.AddImageFile(a);
        form.RAll->setChecked(true);
        form.Next->click();
        // Set after the first Next, since leaving the first page fills in a proposed path that
        // would replace it.
        form.Path->setText(QString::fromStdString((dir / "album.pdf").string()));
        form.Next->click();
        form.CompressionFlate->setChecked(true);
        form.Next->click();
        EXPECT_EQ(Page(form), "Finish");
        // Flate compression is kind 0 and JPEG, in the next block, is kind 1.
        EXPECT_EQ(form.ImageKind(), 0);
        const std::string text = Text(dir / "album.pdf");
        // The filter names stand as plain text in the file, so a text search shows which
        // compression was used. No /FullScreen means the album does not open as a slide show.
        EXPECT_NE(text.find("/FlateDecode"), std::string::npos);
        EXPECT_EQ(text.find("/DCTDecode"), std::string::npos);
        EXPECT_EQ(text.find("/FullScreen"), std::string::npos);
    }
    {
        TPDFForm form;
        form.AddImageFile(a);
        form.Next->click();
        form.Path->setText(QString::fromStdString((dir / "show.pdf").string()));
        form.Next->click();
        // Moving the slider must carry the spin edit along. The value reaches the exporter when
        // the page is left, which is checked before any export has run.
        form.JPEG_Factor->setValue(75);
        EXPECT_EQ(form.JPEG_FactorSpin->value(), 75);
        form.Next->click();
        EXPECT_EQ(form.Exporter.PDF.JPEGQuality, 75);
        EXPECT_EQ(form.ImageKind(), 1);
        form.RManual->setChecked(true);
        form.CRepeat->setChecked(false);
        form.TransitionType->setCurrentIndex(3);  // Box
        // Red is the lowest byte of the colour, and 128 / 255 gives the 0.50196 looked for in the
        // script below.
        form.BkColor->SetColor(0x000080);         // red byte 128
        // Goes one page back and forward again before exporting: the slide-show choices must
        // survive that.
        form.Back->click();
        EXPECT_EQ(Page(form), "PDFOptions");
        form.Next->click();
        form.Next->click();
        const std::string text = Text(dir / "show.pdf");
        EXPECT_NE(text.find("/DCTDecode"), std::string::npos);
        EXPECT_NE(text.find("/PageMode /FullScreen"), std::string::npos);
        EXPECT_NE(text.find("/S /Box "), std::string::npos);
        // Manual advance means no page has a display time, and the script below switches the timer
        // off as well.
        EXPECT_EQ(text.find("/Dur"), std::string::npos);
        EXPECT_NE(text.find("app.fs.useTimer=false;\napp.fs.backgroundColor=[\"RGB\", 0.50196, 0, 0];\napp.fs.loop=false;"),
                  std::string::npos);
    }
    {
        // One file per picture: the documents folder, and the last file written afterwards.
        TPDFForm form;
        form.DocumentsFolder = Docs();
        form.AddImageFile(a);
        // With one file per picture the path names a folder, not a file, so the images page
        // proposes the documents folder itself.
        form.ROne->setChecked(true);
        form.Next->click();
        EXPECT_EQ(form.Path->text().toStdString(), Docs());
        form.Next->click();
        form.Next->click();
        // The dot of the picture's name becomes an underscore, a.bmp to a_bmp.pdf, so the original
        // file type stays visible in the name.
        EXPECT_EQ(form.Path->text().toStdString(), Docs() + "a_bmp.pdf");
        EXPECT_TRUE(fs::exists(Docs() + "a_bmp.pdf"));
    }
}

// A failed export says so and keeps the wizard open; Back leads to the options to try again.
TEST_F(PDFWizard, FailureKeepsTheWizardOpen)
{
    // The right signature with nothing usable behind it: the file looks like a bitmap but cannot
    // be read.
    testfiles::WriteAll(dir / "bad.bmp", {'B', 'M', 1, 2});
    TPDFForm form;
    form.AddImageFiles({(dir / "bad.bmp").string(), Picture("a.bmp", 8, 8)});
    form.RAll->setChecked(true);
    form.show();
    form.Next->click();
    // The folder "missing" does not exist, so the output file cannot be created and the whole run
    // fails, whatever the pictures are like.
    form.Path->setText(QString::fromStdString((dir / "missing" / "x.pdf").string()));
    form.Next->click();
    form.Next->click();
    EXPECT_EQ(form.ProgressLabel->text(), "Error");
    // The same button that reads "Finish" after a good run now offers to abort, and launching
    // stays off because there is no file.
    EXPECT_EQ(form.Next->text(), "Abort");
    EXPECT_TRUE(form.Next->isEnabled());
    EXPECT_FALSE(form.BLaunch->isEnabled());
    EXPECT_TRUE(form.isVisible());
    EXPECT_FALSE(form.Report->isHidden());
    EXPECT_FALSE(form.Result().Error.empty());
    EXPECT_TRUE(form.Report->toPlainText().startsWith(QString::fromStdString(form.Result().Error)));
    // A click on a disabled button does nothing, so the retry below would make no sense without
    // this.
    ASSERT_TRUE(form.Back->isEnabled());
    form.Back->click();
    EXPECT_EQ(Page(form), "PDFOptions");  // the slide-show page is not on the album's way
    // A second step back reaches the images page, where the path is edited; two clicks on Next
    // then run the export again.
    form.Back->click();
    form.Path->setText(QString::fromStdString((dir / "x.pdf").string()));
    form.Next->click();
    form.Next->click();
    EXPECT_EQ(form.ProgressLabel->text(), "Done.");
    EXPECT_TRUE(fs::exists(dir / "x.pdf"));
    // The unreadable picture is named once in the report.
    const QString report = form.Report->toPlainText();
    EXPECT_EQ(report.count("bad.bmp"), 1) << report.toStdString();
    // The report starts with the skipped picture, so the error text of the first run has been
    // replaced and not added to.
    EXPECT_TRUE(report.startsWith("Skipped " + QString::fromStdString((dir / "bad.bmp").string()) + ": "));
}

TEST_F(PDFWizard, ControlsFollowTheirSwitches)
{
    TPDFForm form;
    EXPECT_TRUE(form.Sec->isEnabled());
    // Display time matters only for automatic advance, so its edit and label go off together and
    // come back with the other choice.
    form.RManual->setChecked(true);
    EXPECT_FALSE(form.Sec->isEnabled());
    EXPECT_FALSE(form.Label1->isEnabled());
    form.RAuto->setChecked(true);
    EXPECT_TRUE(form.Label1->isEnabled());

    form.CTransition->setChecked(false);
    EXPECT_FALSE(form.TransitionType->isEnabled());
    EXPECT_FALSE(form.Effect->isEnabled());

    // The whole JPEG group, captions included, is off while Flate is chosen. The list type is
    // spelled out because the controls are pointers to different classes.
    form.CompressionFlate->setChecked(true);
    for (QWidget* w : std::initializer_list<QWidget*>{form.JPEGQuality, form.JPEG_Factor, form.JPEG_FactorSpin,
                                                      form.JPEGMin, form.JPEGMax, form.JPEGPercent})
        EXPECT_FALSE(w->isEnabled()) << w->objectName().toStdString();
    form.CompressionJPEG->setChecked(true);
    EXPECT_TRUE(form.JPEG_FactorSpin->isEnabled());

    // An emptied spin edit turns light red and leaves the slider; a number moves the slider.
    const QColor normal = form.JPEG_FactorSpin->palette().color(QPalette::Base);
    // Works on the line edit inside the spin box, because the spin box's own value cannot be made
    // empty from code.
    form.JPEG_FactorSpin->findChild<QLineEdit*>()->clear();
    EXPECT_EQ(form.JPEG_FactorSpin->palette().color(QPalette::Base), QColor(0xFF, 0xA0, 0xA0));
    // Still the starting quality of 90: an empty edit has no number to hand to the slider.
    EXPECT_EQ(form.JPEG_Factor->value(), 90);
    form.JPEG_FactorSpin->findChild<QLineEdit*>()->setText("40");
    EXPECT_EQ(form.JPEG_Factor->value(), 40);
    EXPECT_EQ(form.JPEG_FactorSpin->palette().color(QPalette::Base), normal);

    EXPECT_EQ(form.BkColor->Color(), clBlack);
    EXPECT_EQ(form.BkColor->cursor().shape(), ProCursor(crProHandPoint).shape());
}

TEST_F(PDFWizard, MoreImagesReplacesTheListOnOk)
{
    TPDFForm form;
    form.AddImageFiles({"/p/a.jpg", "/p/b.jpg"});
    std::vector<std::string> given;
    bool ok = false;
    // Takes the place of the image picker. It fills the result whatever it answers, so the first
    // call shows that a refused choice is ignored, and the flag is captured by reference so that
    // the test can change the answer later.
    form.SelectImages = [&](const std::vector<std::string>& keys, TDictionary& result) {
        given = keys;
        result.SetValue("/q/c.png", "/q/c.png");
        return ok;
    };
    form.MoreImagesClick();
    EXPECT_EQ(given, (std::vector<std::string>{"/p/a.jpg", "/p/b.jpg"}));
    EXPECT_EQ(form.ImageList.Count(), 2);
    ok = true;
    // Goes through the label's link this time, which also proves that the link is connected to the
    // handler.
    form.MoreImages->linkActivated("more");
    EXPECT_EQ(form.ImageList.Keys(), std::vector<std::string>{"/q/c.png"});
}

TEST_F(PDFWizard, PublishMenuOpensTheWizardWithTheKind)
{
    TMainClass m({});
    TQN w(m);
    m.FileName = "/pictures/current.jpg";
    int kind = 0;
    std::vector<std::string> files;
    // Receives the filled wizard instead of having it shown, and notes which type is selected and
    // which pictures it was given.
    w.PDFDialog = [&](TPDFForm& form) {
        kind = form.RSlideShow->isChecked() ? 1 : form.RAll->isChecked() ? 2 : form.ROne->isChecked() ? 3 : 0;
        files = form.ImageList.Keys();
    };
    const std::pair<const char*, int> items[] = {{"CreatePDFSlideshow1", 1}, {"CreatePDFAlbum1", 2}, {"ExportToPDF1", 3}};
    for (auto [name, want] : items) {
        SCOPED_TRACE(name);
        ASSERT_NE(w.Action(name), nullptr);
        // Reset for each action, so that one that opens nothing fails instead of passing on the
        // previous action's value.
        kind = 0;
        w.Action(name)->trigger();
        EXPECT_EQ(kind, want);
        EXPECT_EQ(files, std::vector<std::string>{"/pictures/current.jpg"});
    }
    // Files passed explicitly take the place of the current picture.
    w.CreatePDF({"/x/1.png", "/x/2.png"}, 3);
    EXPECT_EQ(files, (std::vector<std::string>{"/x/1.png", "/x/2.png"}));
}

// Pictures of each page for a person to look at: run with --gtest_also_run_disabled_tests and
// QN_SCREENSHOT_DIR set, preferably under Xvfb with the xcb platform.
TEST_F(PDFWizard, DISABLED_Screenshots)
{
    const char* shots = std::getenv("QN_SCREENSHOT_DIR");
    if (!shots)
        GTEST_SKIP() << "QN_SCREENSHOT_DIR is not set";
    auto shoot = [&](TPDFForm& form, const std::string& name) {
        form.show();
        // Several rounds of event handling, because layout and painting can queue further events
        // before the page looks final.
        for (int i = 0; i < 10; ++i)
            QApplication::processEvents();
        EXPECT_TRUE(form.grab().save(QString::fromStdString(std::string(shots) + "/pdf-" + name + ".png")));
    };
    TPDFForm form;
    form.DocumentsFolder = Docs();
    testfiles::WriteAll(dir / "broken.bmp", {'B', 'M'});
    form.AddImageFiles({Picture("a.bmp", 64, 48), (dir / "broken.bmp").string(), Picture("b.bmp", 48, 64)});
    // The picture is taken before the click, so the fourth click runs the export and the finish
    // page is taken after the loop.
    for (const char* name : {"1-type", "2-images", "3-options", "4-slideshow"}) {
        shoot(form, name);
        form.Next->click();
    }
    shoot(form, "5-finish");
    TPDFForm failing;
    failing.DocumentsFolder = Docs();
    // The unreadable picture is the only one here, so this run has nothing to export and ends on
    // the failure page.
    failing.AddImageFile((dir / "broken.bmp").string());
    failing.Next->click();
    failing.Next->click();
    failing.Next->click();
    failing.Next->click();
    shoot(failing, "6-failed");
}

// The wizard proposes the documents folder: where the user has none yet, it is made, as the
// pictures folder is, so that the proposed file can be written.
TEST(PDFWizardFolders, AMissingDocumentsFolderIsMade)
{
    testfiles::TempDir tmp("documents");
    testfiles::ScopedEnv env;
    env.Set("HOME", (tmp.dir / "home").string());
    env.Set("XDG_CONFIG_HOME", (tmp.dir / "config").string());
    // The configuration folder is deliberately not created yet: without a user-dirs file the
    // wizard falls back to "Documents" under HOME.
    fs::create_directories(tmp.dir / "home");
    {
        TPDFForm form;
        EXPECT_EQ(form.DocumentsFolder, (tmp.dir / "home" / "Documents").string() + "/");
        EXPECT_TRUE(fs::is_directory(tmp.dir / "home" / "Documents"));
    }
    fs::create_directories(tmp.dir / "config");
    // The file holds the text $HOME literally, so the reader has to expand it. The target is two
    // levels deep and neither exists, so the parent must be made too.
    std::ofstream(tmp.dir / "config" / "user-dirs.dirs") << "XDG_DOCUMENTS_DIR=\"$HOME/Papers/PDF\"\n";
    // A second wizard is needed because the documents folder is worked out while the form is
    // constructed.
    TPDFForm form;
    EXPECT_EQ(form.DocumentsFolder, (tmp.dir / "home" / "Papers" / "PDF").string() + "/");
    EXPECT_TRUE(fs::is_directory(tmp.dir / "home" / "Papers" / "PDF"));
}
