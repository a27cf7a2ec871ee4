// Pictures of the dialogs for a person to look at: run with --gtest_also_run_disabled_tests and
// QN_SCREENSHOT_DIR set, preferably under Xvfb with the xcb platform.
#include "shell/UConvertTo.h"
#include "shell/UFrames.h"
#include "shell/UManageToolbar.h"
#include "shell/UPhotoInfo.h"

#include "platform/graphics32/GR32.h"
#include "widgets/FitView.h"

#include <QComboBox>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QTabWidget>

#include <gtest/gtest.h>

#include <QApplication>
#include <QPixmap>

#include <cstdlib>
#include <string>

namespace {

// GTEST_SKIP returns from this helper alone, so a test that calls it several times carries on and
// each later call skips again. The widget is shown and left to settle before it is grabbed.
void Shoot(QWidget& w, const char* name)
{
    const char* dir = getenv("QN_SCREENSHOT_DIR");
    if (!dir)
        GTEST_SKIP() << "QN_SCREENSHOT_DIR is not set";
    w.show();
    // Handling one event can post others, such as layout and paint requests, so a single pass
    // might catch a half-arranged dialog.
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    // The suffix selects the PNG format. A folder that does not exist makes save return false,
    // which fails the test.
    EXPECT_TRUE(w.grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png")));
}

} // namespace

TEST(Screenshots, DISABLED_ToolbarEditor)
{
    TManageToolbar dialog;
    dialog.DropOnButton("BMail", "BSave");
    Shoot(dialog, "toolbar-editor");
}

TEST(Screenshots, DISABLED_PhotoInfo)
{
    TPhotoInfo info;
    info.FileName = std::string(QN_TEST_DATA) + "/exif/motorola.jpg";
    info.LoadFormat = 3;
    info.PictureWidth = 64;
    info.PictureHeight = 48;
    info.ColorDepth = "24 bit True Colors";
    Shoot(info, "photo-info");
    info.Pages->setCurrentIndex(0);
    Shoot(info, "photo-info-basic");
    info.Pages->setCurrentIndex(2);
    Shoot(info, "photo-info-iptc");
}

TEST(Screenshots, DISABLED_PictureFrames)
{
    TBitmap32 picture(320, 240);
    // Pixels are 0xAARRGGBB: red grows with the column from 0 to 254 (319 * 255 / 320), green with
    // the row from 0 to 253, blue stays at 0x80.
    for (int y = 0; y < 240; ++y)
        for (int x = 0; x < 320; ++x)
            picture.SetPixel(x, y, 0xFF000000 | uint32_t(x * 255 / 320) << 16 | uint32_t(y * 255 / 240) << 8 | 0x80);
    TBitmap32 frame(64, 48);
    // An opaque border 6 pixels wide (58 = 64 - 6, 42 = 48 - 6) around a fully transparent middle,
    // through which the picture can show.
    for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x)
            frame.SetPixel(x, y, (x < 6 || y < 6 || x >= 58 || y >= 42) ? 0xFF6B4423 : 0x00000000);
    TFrames frames;
    frames.SetPicture(picture);
    frames.Image->SetBitmap(FramePicture(picture, frame));
    Shoot(frames, "picture-frames");
}

TEST(Screenshots, DISABLED_BatchConvert)
{
    TConvertForm form(nullptr, "/tmp/");
    form.SetFilterText("BMP - Windows Bitmap (32 bit)|*.bmp|JPG - JPEG - JFIF Compliant (24 bit)|*.jpg|PNG - "
                       "Portable Network Graphics (32 bit)|*.png|TIF - Tagged Image File Format (32 bit)|*.tif");
    form.Filter->setCurrentIndex(2);
    form.Report->appendPlainText("/photos/broken.jpg: JPEG datastream contains no image");
    form.Progress->setMaximum(10);
    form.Progress->setValue(6);
    Shoot(form, "batch-convert");
}
