#include "editing/EG_ClipboardBitmap32.h"
#include "editing/UEffects32.h"
#include "editing/forms/UModify.h"
#include "widgets/GR32_Image.h"
#include "shell/UMainClass.h"

#include "support/Bitmaps32.h"
#include "support/Files.h"
#include "support/SaneConfig.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <fstream>
#include <vector>

using testsupport::Pixels;

namespace {

TBitmap32 Photo(int w = 150, int h = 100) { return testsupport::GradientPhoto(w, h, 10, 100); }

TBitmap32 Negative(TBitmap32 b)
{
    ForEachPixel32(b, 0, 0, NegativePixel, 0);
    return b;
}

// A wizard whose desktop services only record what they were asked.
struct Wizard : TModification {
    std::vector<std::string> messages;
    Wizard()
    {
        ShowMessage = [this](const std::string& m) { messages.push_back(m); };
        ScannerSettings = [](const TScannerDevice&, TScanSettings&) { return true; };
    }
};

} // namespace

TEST(TuningWizard, ThisImageThroughEveryPageUnchangedAndFinish)
{
    const TBitmap32 in = Photo();
    Wizard w;
    EXPECT_EQ(w.windowTitle(), "Tuning Wizard");
    EXPECT_EQ(w.size(), QSize(537, 404));
    w.SetImage(in);
    EXPECT_EQ(w.InfoLabel->text(), "Load From:");
    EXPECT_FALSE(w.BackBtn->isEnabled());
    std::vector<int> pages{w.Page()};
    std::vector<std::string> titles;
    while (w.result() != QDialog::Accepted && pages.size() < 20) {
        w.NextClick();
        pages.push_back(w.Page());
        titles.push_back(w.InfoLabel->text().toStdString());
    }
    EXPECT_EQ(pages, (std::vector<int>{0, 3, 4, 5, 6, 7, 8, 8}));
    EXPECT_EQ(titles[0], "Negative Image:");
    EXPECT_EQ(titles[5], "Preview:");
    EXPECT_EQ(w.NextBtn->text(), "Finish");
    EXPECT_TRUE(w.BackBtn->isEnabled());
    EXPECT_EQ(Pixels(w.Result()), Pixels(in));
}

// What the preview shows is what the picture gets: a step is committed on "Next" as its controls
// stand, also when they were set before a "Back" and not touched since.
TEST(TuningWizard, NextCommitsWhatThePreviewShows)
{
    const TBitmap32 in = Photo();
    Wizard w;
    w.SetImage(in);
    w.NextClick();  // page 3
    w.InvertBox->setChecked(true);
    // The preview shows the negative of the part in view.
    EXPECT_EQ(w.Image->Bitmap().Pixel(100, 50), Negative(in).Pixel(100, 50));
    w.NextClick();  // page 4: the negative is committed
    EXPECT_EQ(Pixels(w.Work), Pixels(Negative(in)));

    w.BackClick();  // page 3: every committed step dropped
    EXPECT_EQ(w.Page(), 3);
    EXPECT_EQ(Pixels(w.Work), Pixels(in));
    w.BackClick();  // page 0
    EXPECT_FALSE(w.BackBtn->isEnabled());
    w.NextClick();  // page 3 again, "Invert" still checked
    EXPECT_EQ(Pixels(w.Work), Pixels(in));
    const TColor32 shown = w.Image->Bitmap().Pixel(100, 50);
    EXPECT_EQ(shown, Negative(in).Pixel(100, 50));
    w.NextClick();  // the untouched but checked "Invert" is committed, as the preview showed
    EXPECT_EQ(Pixels(w.Work), Pixels(Negative(in)));
    EXPECT_EQ(w.Image->Bitmap().Pixel(100, 50), shown);

    // Gamma set, then Back and Next without touching it: still committed.
    w.GammaBar->setValue(2000);
    EXPECT_EQ(w.GammaValue->text(), "2");
    const TColor32 previewed = w.Image->Bitmap().Pixel(120, 80);
    w.NextClick();  // page 5
    EXPECT_EQ(w.Work.Pixel(120, 80), previewed);
    EXPECT_EQ(w.Image->Bitmap().Pixel(120, 80), previewed);
}

TEST(TuningWizard, FinishHandsBackTheStepsAndTheFullPreview)
{
    const TBitmap32 in = Photo();
    Wizard w;
    w.SetImage(in);
    for (int i = 0; i < 5; ++i)
        w.NextClick();  // to page 7
    ASSERT_EQ(w.Page(), 7);
    w.GrayRadio->setChecked(true);
    w.NextClick();  // page 8
    EXPECT_EQ(w.NextBtn->text(), "Finish");
    // The full preview is the whole result, fitted into the view.
    EXPECT_EQ(Pixels(w.Image->Bitmap()), Pixels(w.Work));
    EXPECT_EQ(w.Image->ScaleMode(), TImage32::smResize);
    for (TColor32 c : Pixels(w.Work))
        ASSERT_TRUE(RedComponent(c) == GreenComponent(c) && GreenComponent(c) == BlueComponent(c));
    w.FullPreviewBox->setChecked(false);
    EXPECT_EQ(w.Image->ScaleMode(), TImage32::smNormal);
    w.FullPreviewBox->setChecked(true);
    w.BackClick();  // the view-sized preview again
    EXPECT_EQ(w.Image->Bitmap().Width(), 232);
    EXPECT_EQ(w.Image->ScaleMode(), TImage32::smNormal);
    EXPECT_EQ(w.NextBtn->text(), "&Next >");
    w.NextClick();
    w.NextClick();
    EXPECT_EQ(w.result(), QDialog::Accepted);
    for (TColor32 c : Pixels(w.Result()))
        ASSERT_TRUE(RedComponent(c) == GreenComponent(c) && GreenComponent(c) == BlueComponent(c));
}

TEST(TuningWizard, ColourAndNoisePages)
{
    Wizard w;
    w.SetImage(Photo());
    w.NextClick(), w.NextClick(), w.NextClick();  // page 5
    ASSERT_EQ(w.InfoLabel->text(), "Colors...");
    EXPECT_EQ(Pixels(w.HSL2->Bitmap()), Pixels(w.HSL1->Bitmap()));
    w.LightnessBar->setValue(100);
    EXPECT_NE(Pixels(w.HSL2->Bitmap()), Pixels(w.HSL1->Bitmap()));
    w.NextClick();  // page 6
    EXPECT_FALSE(w.AntialiasBox->isEnabled());
    w.RemoveNoiseBox->setChecked(true);
    EXPECT_TRUE(w.AntialiasBox->isEnabled());
    w.AntialiasBox->setChecked(true);
    w.HorizontalBox->setChecked(true);
    w.RemoveNoiseBox->setChecked(false);
    EXPECT_FALSE(w.AntialiasBox->isChecked());
    EXPECT_FALSE(w.HorizontalBox->isChecked());
    EXPECT_FALSE(w.HorizontalBox->isEnabled());
}

TEST(TuningWizard, PanningMovesThePreview)
{
    const TBitmap32 in = Photo(400, 300);
    Wizard w;
    w.SetImage(in);
    // A picture larger than the preview opens on its centre.
    const int x0 = w.PanX, y0 = w.PanY;
    EXPECT_EQ(w.Image->Bitmap().Pixel(50, 50), in.Pixel(50 - x0, 50 - y0));
    w.ImageMouseDown(100, 100);
    w.ImageMouseUp(80, 90);
    EXPECT_EQ(w.PanX, x0 - 20);
    EXPECT_EQ(w.PanY, y0 - 10);
    EXPECT_EQ(w.Image->Bitmap().Pixel(50, 50), in.Pixel(70 - x0, 60 - y0));
}

TEST(TuningWizard, ClipboardSource)
{
    Wizard w;
    const TBitmap32 in = Photo();
    w.SetImage(in);
    w.ClipboardHasBitmap = [] { return false; };
    w.SrcBox->setCurrentIndex(tsClipboard);
    w.SrcBoxChange();
    EXPECT_EQ(w.messages, std::vector<std::string>{"Clipboard is empty!"});
    EXPECT_EQ(Pixels(w.Source), Pixels(in));

    // The desktop clipboard, in this process: the picture comes with its alpha.
    TModification real;
    real.SetImage(in);
    TBitmap32 copied = Photo(7, 5);
    copied.SetPixel(3, 3, Color32(10, 200, 30, 40));
    CopyBitmap32ToClipboard(copied);
    real.SrcBox->setCurrentIndex(tsClipboard);
    real.SrcBoxChange();
    ASSERT_EQ(real.Source.Width(), 7);
    EXPECT_EQ(Pixels(real.Source), Pixels(copied));
    EXPECT_EQ(Pixels(real.Work), Pixels(real.Source));
    // "This Image" brings the picture handed in back.
    real.SrcBox->setCurrentIndex(tsThisImage);
    real.SrcBoxChange();
    EXPECT_EQ(Pixels(real.Source), Pixels(in));
    QGuiApplication::clipboard()->clear();
}

TEST(TuningWizard, ScannerSource)
{
    Wizard w;
    w.SetImage(Photo());
    w.SrcBox->setCurrentIndex(tsScanner);
    w.NextClick();
    EXPECT_EQ(w.Page(), tpScanner);
    EXPECT_EQ(w.InfoLabel->text(), "Acquire (TWAIN):");
    w.AcquireBtnClick();
    EXPECT_EQ(w.messages, std::vector<std::string>{"Twain is not installed."});
    const TBitmap32 scanned = Photo(64, 48);
    w.Scan = [&](TBitmap32& p, std::string&) { return p = scanned, true; };
    w.AcquireBtnClick();
    EXPECT_EQ(Pixels(w.Source), Pixels(scanned));
    EXPECT_EQ(Pixels(w.Work), Pixels(scanned));
    w.Scan = [&](TBitmap32&, std::string&) { return true; };  // cancelled at the scanner
    w.AcquireBtnClick();
    EXPECT_EQ(Pixels(w.Source), Pixels(scanned));
    w.NextClick();
    EXPECT_EQ(w.Page(), tpNegative);
}

// The default scanner is SANE: no device is said as "Twain is not installed."; with the test
// backend the chosen device's grid becomes the source.
TEST(TuningWizard, ScannerThroughSane)
{
    Wizard w;
    const TBitmap32 in = Photo();
    w.SetImage(in);
    {
        SaneConfig none("");
        w.AcquireBtnClick();
        EXPECT_EQ(w.messages, std::vector<std::string>{"Twain is not installed."});
    }
    if (!SaneTestBackendInstalled())
        GTEST_SKIP() << "the SANE test backend is not installed";
    SaneConfig config("test\n", "number_of_devices 2\nresolution 50.0\ntest-picture \"Grid\"\n");
    std::vector<std::string> offered;
    int choice = -1;
    w.ChooseScanner = [&](const std::vector<TScannerDevice>& devices, int& index) {
        for (const TScannerDevice& d : devices)
            offered.push_back(d.Name);
        index = choice;
        return choice >= 0;
    };
    std::string settingsOf;
    bool settingsOk = false;
    w.ScannerSettings = [&](const TScannerDevice& device, TScanSettings& settings) {
        settingsOf = device.Name;
        EXPECT_EQ(settings, kDefaultScanSettings);
        return settingsOk;
    };
    w.AcquireBtnClick();  // no source chosen
    EXPECT_EQ(offered, (std::vector<std::string>{"test:0", "test:1"}));
    EXPECT_EQ(Pixels(w.Source), Pixels(in));
    EXPECT_EQ(settingsOf, "");
    choice = 1;
    w.AcquireBtnClick();  // settings dialog cancelled
    EXPECT_EQ(settingsOf, "test:1");
    EXPECT_EQ(Pixels(w.Source), Pixels(in));
    settingsOk = true;
    w.AcquireBtnClick();
    ASSERT_EQ(w.Source.Width(), 157);
    ASSERT_EQ(w.Source.Height(), 196);
    EXPECT_EQ(w.Source.Pixel(5, 5), clWhite32);
    EXPECT_EQ(w.Source.Pixel(25, 5), Color32(0, 0, 0));
    EXPECT_EQ(Pixels(w.Work), Pixels(w.Source));
    EXPECT_EQ(w.messages.size(), 1u);
}

TEST(TuningWizard, RawFileSource)
{
    testfiles::TempDir dir("rawsource");
    const std::string file = (dir.dir / "scan.raw").string();
    {
        // 1600 x 1200 RGB: red rises down the picture, green across it.
        std::vector<uint8_t> bytes(size_t(1600) * 1200 * 3);
        for (int y = 0; y < 1200; ++y)
            for (int x = 0; x < 1600; ++x) {
                uint8_t* p = &bytes[(size_t(y) * 1600 + size_t(x)) * 3];
                p[0] = uint8_t(y / 5), p[1] = uint8_t(x / 7), p[2] = 9;
            }
        std::ofstream(file, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
    }
    Wizard w;
    w.SetImage(Photo());
    w.SrcBox->setCurrentIndex(tsRaw);
    w.NextClick();
    ASSERT_EQ(w.Page(), tpRaw);
    EXPECT_EQ(w.InfoLabel->text(), "RAW(Import) Options:");
    w.AskRawFileName = [&](std::string& name) { return name = file, true; };
    w.Button2Click();
    ASSERT_EQ(w.Source.Width(), 1600);
    ASSERT_EQ(w.Source.Height(), 1200);
    EXPECT_EQ(w.Source.Pixel(700, 1000), Color32(200, 100, 9));
    w.FlipBox->setChecked(true);
    EXPECT_EQ(w.Source.Pixel(700, 199), Color32(200, 100, 9));  // upside down
    w.FormatRadios[2]->click();  // BGR
    EXPECT_EQ(w.Source.Pixel(700, 199), Color32(9, 100, 200));

    // Sizes typed by hand: nonsense counts as 0, an absurd size is said and changes nothing.
    w.RawWidth->setText("4000000");
    EXPECT_EQ(w.messages.size(), 1u);
    EXPECT_EQ(w.Source.Width(), 1600);
    w.RawWidth->setText("abc");
    EXPECT_TRUE(w.Source.Empty());
    w.RawWidth->setText("1600");
    EXPECT_EQ(w.Source.Width(), 1600);
    w.NextClick();
    EXPECT_EQ(w.Page(), tpNegative);
    EXPECT_EQ(Pixels(w.Work), Pixels(w.Source));

    // A missing file is ignored.
    w.RawFileName = (dir.dir / "gone.raw").string();
    w.RawGroupClick();
    EXPECT_EQ(w.Source.Width(), 1600);
}

// After "Back" the next button keeps its mnemonic: Alt+N goes on as before.
TEST(TuningWizard, AltNGoesOnAfterBack)
{
    Wizard w;
    w.SetImage(Photo());
    w.show();
    w.activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&w));
    // A mnemonic clicks its button a moment later, as a click would look.
    auto press = [&](Qt::Key key, int page) {
        QTest::keyClick(QApplication::focusWidget(), key, Qt::AltModifier);
        return QTest::qWaitFor([&] { return w.Page() == page; }, 2000);
    };
    ASSERT_TRUE(press(Qt::Key_N, tpNegative));
    ASSERT_TRUE(press(Qt::Key_B, tpSource));
    EXPECT_EQ(w.NextBtn->text(), "&Next >");
    EXPECT_TRUE(press(Qt::Key_N, tpNegative));
    while (w.Page() != tpPreview)
        w.NextClick();
    EXPECT_EQ(w.NextBtn->text(), "Finish");
    w.BackClick();
    EXPECT_EQ(w.NextBtn->text(), "&Next >");
    EXPECT_TRUE(press(Qt::Key_N, tpPreview));
}

// A raw source read with an empty or zero width gives no picture: "Finish" says so and the
// wizard stays; the controller's picture is left as it was.
TEST(TuningWizard, FinishRefusesARawSourceWithoutWidth)
{
    testfiles::TempDir dir("rawempty");
    const std::string file = (dir.dir / "scan.raw").string();
    std::ofstream(file, std::ios::binary) << std::string(4 * 3 * 3, '\x40');
    TMainClass m({});
    m.SetImage(Photo(60, 40));
    const TBitmap32 in = m.Image;
    for (const char* width : {"", "0"}) {
        SCOPED_TRACE(std::string("width \"") + width + "\"");
        std::vector<std::string> messages;
        m.RunDialog = [&](QDialog& d) {
            auto& w = dynamic_cast<TModification&>(d);
            w.ShowMessage = [&](const std::string& text) { messages.push_back(text); };
            w.SrcBox->setCurrentIndex(tsRaw);
            w.NextClick();
            w.RawHeight->setText("3");
            w.AskRawFileName = [&](std::string& name) { return name = file, true; };
            w.Button2Click();
            w.RawWidth->setText(width);
            for (int i = 0; i < 12 && w.Page() != tpPreview; ++i)
                w.NextClick();
            w.NextClick(); // "Finish"
            EXPECT_EQ(w.Page(), tpPreview);
            return w.result() == QDialog::Accepted;
        };
        EXPECT_FALSE(m.ShowTuningWizard());
        EXPECT_EQ(messages, std::vector<std::string>{TModification::kNoPictureMessage});
        EXPECT_EQ(Pixels(m.Image), Pixels(in));
        EXPECT_FALSE(m.CanUndo());
    }
}

TEST(TuningWizard, ControllerInstallsTheResultWithUndo)
{
    TMainClass m({});
    m.SetImage(Photo(60, 40));
    const TBitmap32 in = m.Image;
    m.RunDialog = [](QDialog& d) {
        auto& w = dynamic_cast<TModification&>(d);
        w.NextClick();
        w.InvertBox->setChecked(true);
        while (w.result() != QDialog::Accepted)
            w.NextClick();
        return true;
    };
    EXPECT_TRUE(m.ShowTuningWizard());
    EXPECT_EQ(Pixels(m.Image), Pixels(Negative(in)));
    EXPECT_EQ(Pixels(m.UndoImage), Pixels(in));
    m.RunDialog = [](QDialog&) { return false; };
    EXPECT_FALSE(m.ShowTuningWizard());
    EXPECT_EQ(Pixels(m.Image), Pixels(Negative(in)));
}
