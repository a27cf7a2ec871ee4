/*
 * Drives the save-options dialog through its public widgets and checks the option record, the
 * target name, the preview and the files it writes. Most tests build a Form, change widgets or
 * pages, then call CollectOptions or click BSave and read the results back. The last one lets
 * TImages open the dialog itself and presses a button from a timer. Files go to one directory per
 * process, and the replace and error handlers and the save dialog hook are shared by the whole
 * process, so tests that change them put them back.
 */
#include "shell/USave.h"

#include "imaging/ImageIO.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QSlider>
#include <QSpinBox>
#include <QTabWidget>
#include <QTimer>

#include <fstream>
#include <iterator>
#include <unistd.h>

namespace fs = std::filesystem;

namespace {

// The process id keeps test programs running side by side apart. Tests within one process share
// the directory, so each uses file names of its own; create_directories accepts a directory that
// already exists.
fs::path tempDir()
{
    auto d = fs::temp_directory_path() / ("qn-saveform-" + std::to_string(::getpid()));
    fs::create_directories(d);
    return d;
}

// At the default size the bytes peak at 39 * 6 = 234 and 29 * 8 = 232, so none wraps and every
// pixel differs from the others. The fixed 200 means no pixel is pure white, which the drag test
// relies on to tell picture from background.
TBitmap picture(int width = 40, int height = 30)
{
    TBitmap b;
    b.SetPixelFormat(pf24bit);
    b.SetSize(width, height);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
            uint8_t* p = b.ScanLine(y) + x * 3;
            p[0] = uint8_t(x * 6);
            p[1] = uint8_t(y * 8);
            p[2] = 200;
        }
    return b;
}

// sendEvent delivers before it returns, so a caller can check the effect at once and the event can
// live on the stack. A release reports no button still held, as Qt itself does.
void mouse(QWidget* w, QEvent::Type type, QPoint at)
{
    QMouseEvent e(type, QPointF(at), w->mapToGlobal(QPointF(at)), Qt::LeftButton,
                  type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(w, &e);
}

// Codes and page indexes are different numbers: code 1 is page 0 (.ada), 3 is page 1 (.jpg), 4 is
// page 2 (.jp2) and 6 is page 3 (TIFF). The bitmap stays a member so that tests can compare the
// preview with the source pixels.
struct Form {
    TSaveForm form;
    TBitmap bitmap = picture();
    Form(const std::string& file, int code)
    {
        form.SetFileName(file);
        form.SetFormat(code);
        form.SetImage(bitmap);
    }
};

} // namespace

TEST(SaveForm, DefaultsAndPages)
{
    Form f((tempDir() / "a.tiff").string(), 6);
    EXPECT_EQ(f.form.windowTitle(), "Save Options");
    EXPECT_EQ(f.form.Pages->count(), 4);
    EXPECT_EQ(f.form.Pages->currentIndex(), 3);
    EXPECT_EQ(f.form.FileName(), (tempDir() / "a.tiff").string());  // choosing the page by code keeps the name
    EXPECT_EQ(f.form.TitleSave->text().toStdString(), "TIFF - Tagged Image File Format - " + f.form.FileName());
    EXPECT_EQ(f.form.BSave->text(), "Save");
    EXPECT_EQ(f.form.J2K_Factor->value(), 756);
    // The slider moves in units of 21 per spin step: 36 * 21 = 756.
    EXPECT_EQ(f.form.J2K_Spin->value(), 36);

    f.form.SetFormat(4);
    f.form.CollectOptions();
    const TSaveOptions& o = f.form.Options();
    // The rate is the slider value divided by 10000.
    EXPECT_EQ(o.J2KRate, "0.0756");
    EXPECT_EQ(o.TIFFCompressionCode, 5);
    EXPECT_EQ(o.TIFFNoAlpha, 0);
    f.form.SetFormat(1);
    f.form.CollectOptions();
    EXPECT_EQ(o.AdaCodec(), 5);
    EXPECT_EQ(o.AdaColorModel(), 6);
    EXPECT_EQ(o.AdaBitsPerChannel(), 8);
    EXPECT_EQ(o.JPEGQuality, 90);
    EXPECT_EQ(o.AdaAlpha, 1);

    // The user switching pages renames the target.
    f.form.Pages->setCurrentIndex(1);
    EXPECT_EQ(f.form.SaveCode(), 3);
    EXPECT_EQ(f.form.FileName(), (tempDir() / "a.jpg").string());
    EXPECT_EQ(f.form.TitleSave->text().toStdString(), "JPEG - JFIF Compliant - " + f.form.FileName());
    // This switch starts from a.jpg, not from the first name: only the extension is exchanged and
    // the stem survives repeated renaming.
    f.form.Pages->setCurrentIndex(2);
    EXPECT_EQ(f.form.FileName(), (tempDir() / "a.jp2").string());
}

// Combinations that a codec or colour model cannot take are corrected by CollectOptions, not when
// the combo changes. The record holds codes, not combo indexes: codec index 0 gives 2 and index 2
// gives 5.
TEST(SaveForm, OptionFallbacks)
{
    Form f("x.ada", 1);
    // 16 bits a channel only for RGB and CMY.
    f.form.ADA_Codec->setCurrentIndex(0);
    f.form.ADA_Model->setCurrentIndex(0);
    f.form.ADA_ChannelSize->setCurrentIndex(1);
    f.form.CollectOptions();
    // The fallback is written back into the combo too, so the dialog shows the 8 bits that will be
    // used.
    EXPECT_EQ(f.form.ADA_ChannelSize->currentIndex(), 0);
    EXPECT_EQ(f.form.Options().AdaBitsPerChannel(), 8);
    EXPECT_EQ(f.form.Options().AdaColorModel(), 1);
    EXPECT_EQ(f.form.Options().AdaCodec(), 2);
    f.form.ADA_Model->setCurrentIndex(3);  // CMY keeps 32 bits
    f.form.ADA_ChannelSize->setCurrentIndex(2);
    f.form.CollectOptions();
    EXPECT_EQ(f.form.Options().AdaBitsPerChannel(), 32);
    // The JPEG codec always codes YCbCr.
    f.form.ADA_Codec->setCurrentIndex(2);
    f.form.ADA_Model->setCurrentIndex(2);
    f.form.ADA_ChannelSize->setCurrentIndex(0);
    f.form.CollectOptions();
    EXPECT_EQ(f.form.ADA_Model->currentText(), "YCbCr");
    EXPECT_EQ(f.form.Options().AdaColorModel(), 6);
    EXPECT_EQ(f.form.Options().AdaCodec(), 5);

    f.form.SetFormat(6);
    // The button's id in the group is the very compression code that ends up in the options.
    f.form.TIFFCompression->button(32773)->click();
    // click() toggles, so the expected 1 depends on the box starting in the state that gives 0.
    f.form.TIFF_Alpha->click();
    f.form.CollectOptions();
    EXPECT_EQ(f.form.Options().TIFFCompressionCode, 32773);
    EXPECT_EQ(f.form.Options().TIFFNoAlpha, 1);
}

TEST(SaveForm, RateTextAndLinkedEdits)
{
    EXPECT_EQ(J2KRateText(756), "0.0756");
    // Trailing zeros are dropped (0.2100 becomes 0.21), while the zeros after the point are kept,
    // as in 0.0021 below.
    EXPECT_EQ(J2KRateText(2100), "0.21");
    EXPECT_EQ(J2KRateText(21), "0.0021");
    Form f("x.jp2", 4);
    f.form.J2K_Spin->setValue(100);
    // 100 * 21 = 2100; the link also works backwards below, where 21 / 21 gives 1.
    EXPECT_EQ(f.form.J2K_Factor->value(), 2100);
    f.form.CollectOptions();
    EXPECT_EQ(f.form.Options().J2KRate, "0.21");
    f.form.J2K_Factor->setValue(21);
    EXPECT_EQ(f.form.J2K_Spin->value(), 1);
    f.form.JPEG_Factor->setValue(40);
    EXPECT_EQ(f.form.JPEG_Spin->value(), 40);
    f.form.ADA_JPEGSpin->setValue(55);
    EXPECT_EQ(f.form.ADA_JPEGFactor->value(), 55);

    // An emptied edit turns light red and leaves its slider; a number again clears the colour.
    auto* edit = f.form.JPEG_Spin->findChild<QLineEdit*>();
    ASSERT_NE(edit, nullptr);
    edit->setText("");
    EXPECT_EQ(f.form.JPEG_Factor->value(), 40);
    EXPECT_TRUE(f.form.JPEG_Spin->styleSheet().contains("#ffa0a0"));
    edit->setText("70");
    EXPECT_EQ(f.form.JPEG_Factor->value(), 70);
    EXPECT_TRUE(f.form.JPEG_Spin->styleSheet().isEmpty());
}

TEST(SaveForm, PreviewAndDragging)
{
    Form f("x.ada", 1);
    f.form.UpdatePreview();
    ASSERT_FALSE(f.form.DstImg->Image().isNull());
    EXPECT_NE(f.form.SrcImg->Image().pixel(0, 0), qRgb(255, 255, 255));  // picture at (0, 0)

    mouse(f.form.SrcImg, QEvent::MouseButtonPress, {20, 20});
    mouse(f.form.SrcImg, QEvent::MouseButtonRelease, {30, 15});
    mouse(f.form.DstImg, QEvent::MouseButtonPress, {5, 5});
    mouse(f.form.DstImg, QEvent::MouseButtonRelease, {10, 15});
    // Drags add up, whichever view they are made in: (10, -5) and then (5, 10) give (15, 5). No
    // move events are sent, so press and release alone must be enough.
    EXPECT_EQ(f.form.DragOffset(), QPoint(15, 5));
    const QImage& before = f.form.SrcImg->Image();
    // Moving the picture right and down uncovers the corner, which shows white, and the picture's
    // own first pixel now sits at the offset.
    EXPECT_EQ(before.pixel(0, 0), qRgb(255, 255, 255));
    EXPECT_EQ(before.pixel(15, 5), f.bitmap.ToQImage().pixel(0, 0));
    // The after view shows the ADA coding of the visible part.
    EXPECT_EQ(f.form.DstImg->Image().width(), before.width());

    // TIFF has no preview: the after view is empty.
    f.form.Pages->setCurrentIndex(3);
    EXPECT_TRUE(f.form.DstImg->Image().isNull());
}

TEST(SaveForm, SaveWritesTheRenamedTarget)
{
    const fs::path target = tempDir() / "written.tiff";
    Form f(target.string(), 6);
    f.form.Pages->setCurrentIndex(0);
    ASSERT_EQ(f.form.FileName(), (tempDir() / "written.ada").string());
    f.form.BSave->click();
    EXPECT_EQ(f.form.result(), QDialog::Accepted);
    // A null override cursor means that any busy cursor set during the save was taken off again.
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    ASSERT_TRUE(fs::exists(tempDir() / "written.ada"));
    EXPECT_FALSE(fs::exists(target));
    TImages images;
    ASSERT_TRUE(images.LoadImageFile((tempDir() / "written.ada").string()));
    EXPECT_EQ(images.Picture.Bitmap().Width(), 40);

    // JPEG 2000 through the plug-in beside the program.
    f.form.Pages->setCurrentIndex(2);
    // The result is still Accepted from the first save, so the file on disk is what proves this
    // one.
    f.form.BSave->click();
    ASSERT_TRUE(fs::exists(tempDir() / "written.jp2"));
    ASSERT_TRUE(images.LoadImageFile((tempDir() / "written.jp2").string()));
    EXPECT_EQ(images.Picture.Bitmap().Height(), 30);
}

TEST(SaveForm, JpegPageWritesTheRenamedFile)
{
    const fs::path target = tempDir() / "photo.tiff";
    Form f(target.string(), 6);
    f.form.Pages->setCurrentIndex(1);
    ASSERT_EQ(f.form.FileName(), (tempDir() / "photo.jpg").string());
    EXPECT_FALSE(f.form.DstImg->Image().isNull());  // JPEG previews its coding
    f.form.JPEG_Factor->setValue(75);
    f.form.BSave->click();
    EXPECT_EQ(f.form.result(), QDialog::Accepted);
    EXPECT_FALSE(fs::exists(target));
    ASSERT_TRUE(fs::exists(tempDir() / "photo.jpg"));
    TImages images;
    ASSERT_TRUE(images.LoadImageFile((tempDir() / "photo.jpg").string()));
    EXPECT_EQ(images.Picture.Bitmap().Width(), 40);
    // rfind with position 0 can match only at the start, which makes this a prefix test; the rest
    // of the comment may vary.
    EXPECT_EQ(images.Comment.rfind("File written by: Lorvantica QN ", 0), 0u);
}

// A page that changes the extension aims at a file the file chooser never confirmed: Save asks
// before replacing it, and Cancel keeps the file and the dialog. The confirmed name is not asked
// about again.
TEST(SaveForm, APageAimingAtAnotherExistingFileAsksFirst)
{
    const fs::path dir = tempDir() / "ask";
    fs::create_directories(dir);
    const fs::path photo = dir / "holiday.jpg", chosen = dir / "holiday.tif";
    // Each temporary stream is destroyed at the end of its statement, so both files are flushed
    // and closed before the dialog looks at them.
    std::ofstream(photo) << "the original photo";
    std::ofstream(chosen) << "confirmed by the file chooser";
    auto contents = [](const fs::path& p) {
        std::ifstream in(p, std::ios::binary);
        return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    };
    std::vector<std::string> asked;
    bool answer = false;
    auto saved = TSaveForm::ReplaceHandler();
    // The comma expression records the question and then returns the answer. Capture by reference
    // lets the later answer = true take effect without installing the handler again.
    TSaveForm::ReplaceHandler() = [&](QWidget*, const std::string& q) { return asked.push_back(q), answer; };
    Form f(chosen.string(), 6);
    f.form.Pages->setCurrentIndex(1);
    // Sets a known starting result, so that Accepted can come only from the click.
    f.form.setResult(QDialog::Rejected);
    f.form.BSave->click();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0], "\"holiday.jpg\" already exists.\n\nDo you want to replace it?");
    EXPECT_NE(f.form.result(), QDialog::Accepted);
    EXPECT_EQ(contents(photo), "the original photo");

    answer = true;
    f.form.BSave->click();
    EXPECT_EQ(f.form.result(), QDialog::Accepted);
    EXPECT_EQ(contents(photo).substr(0, 2), "\xFF\xD8");

    f.form.Pages->setCurrentIndex(3);
    f.form.BSave->click();
    // Still two questions, the refused one and the granted one: back on the TIFF page the target
    // is the name given to SetFileName, which is replaced unasked.
    EXPECT_EQ(asked.size(), 2u);
    EXPECT_EQ(contents(chosen).substr(0, 2), "II");
    TSaveForm::ReplaceHandler() = saved;
}

TEST(SaveForm, FailedWriteKeepsTheDialogOpenAndRestoresTheCursor)
{
    std::string reported;
    auto saved = TSaveForm::ErrorHandler();
    TSaveForm::ErrorHandler() = [&](QWidget*, const std::string& m) { reported = m; };
    // The directory "missing" is never created, so the write must fail; the last check shows that
    // saving does not create it either.
    Form f((tempDir() / "missing" / "x.ada").string(), 1);
    f.form.setResult(QDialog::Rejected);
    f.form.BSave->click();
    TSaveForm::ErrorHandler() = saved;
    EXPECT_FALSE(reported.empty());
    EXPECT_NE(f.form.result(), QDialog::Accepted);
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    EXPECT_FALSE(fs::exists(tempDir() / "missing"));
}

TEST(SaveForm, CollectOnlyWritesNothing)
{
    const fs::path target = tempDir() / "collect.jpg";
    Form f(target.string(), 3);
    // Without write mode the button only collects the options and accepts. The test never calls
    // CollectOptions itself, so the values below come from the click.
    f.form.SetWriteMode(false);
    EXPECT_EQ(f.form.BSave->text(), "OK");
    f.form.JPEG_Factor->setValue(33);
    f.form.JPEG_Progressive->setChecked(true);
    f.form.BSave->click();
    EXPECT_EQ(f.form.result(), QDialog::Accepted);
    EXPECT_FALSE(fs::exists(target));
    EXPECT_EQ(f.form.Options().JPEGQuality, 33);
    EXPECT_EQ(f.form.Options().JPEGProgressive, 1);
    EXPECT_EQ(f.form.Options().Preview, 0);
}

TEST(SaveForm, InstalledIntoTImages)
{
    InstallSaveDialog();
    TImages images;
    images.Picture.Bitmap() = picture();
    ASSERT_EQ(images.AskOptions, 1);

    const fs::path cancelled = tempDir() / "cancelled.ada";
    // The timer has to be queued first: SaveImageFile does not return until the dialog closes, and
    // the zero timer fires inside the dialog's event loop, when SaveForm points to the open form.
    QTimer::singleShot(0, [] { SaveForm->BCancel->click(); });
    EXPECT_EQ(images.SaveImageFile(cancelled.string()), -1);  // not saved, never success
    EXPECT_FALSE(fs::exists(cancelled));
    EXPECT_EQ(SaveForm, nullptr);

    const fs::path saved = tempDir() / "saved.ada";
    QTimer::singleShot(0, [] {
        EXPECT_EQ(SaveForm->SaveCode(), 1);
        SaveForm->BSave->click();
    });
    EXPECT_EQ(images.SaveImageFile(saved.string()), 1);
    EXPECT_TRUE(fs::exists(saved));
    // Takes the dialog out again, so that a later save in this process does not wait for a button
    // nobody presses.
    TImages::SetSaveDialog(nullptr);
}
