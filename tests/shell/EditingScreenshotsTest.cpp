// Pictures of the effect browser and of every tuning wizard page for a person to look at: run with
// --gtest_also_run_disabled_tests and QN_SCREENSHOT_DIR set, preferably under Xvfb.
#include "editing/forms/UFilters.h"
#include "editing/forms/UModify.h"
#include "widgets/controls/ExtListBox.h"

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSpinBox>
#include <QPainter>
#include <QPixmap>
#include <QRadioButton>
#include <QSlider>
#include <QStackedWidget>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

namespace {

// Returns false before touching the widget when QN_SCREENSHOT_DIR is unset, so a caller can use
// the first call as its test for skipping. A picture that can't be saved is recorded as a test
// failure, yet the result is still true.
bool Shoot(QWidget& w, const std::string& name)
{
    const char* dir = getenv("QN_SCREENSHOT_DIR");
    if (!dir)
        return false;
    w.show();
    // Showing a widget only queues layout and paint events, and handling those may queue more,
    // hence several rounds before the grab.
    for (int i = 0; i < 10; ++i)
        QApplication::processEvents();
    EXPECT_TRUE(w.grab().save(QString::fromStdString(std::string(dir) + "/" + name + ".png")));
    return true;
}

// A sky over hills with a sun: colours and edges for the effects to act on.
TBitmap32 Landscape()
{
    QImage image(480, 320, QImage::Format_ARGB32);
    QPainter p(&image);
    QLinearGradient sky(0, 0, 0, 200);
    sky.setColorAt(0, QColor(40, 90, 200));
    sky.setColorAt(1, QColor(180, 210, 250));
    p.fillRect(image.rect(), sky);
    p.setPen(Qt::NoPen);
    p.setBrush(QColor(250, 200, 40));
    p.drawEllipse(QPoint(360, 70), 40, 40);
    p.setBrush(QColor(60, 140, 50));
    p.drawEllipse(QRect(-100, 170, 400, 300));
    p.setBrush(QColor(90, 170, 60));
    p.drawEllipse(QRect(180, 200, 420, 300));
    p.setBrush(QColor(150, 90, 40));
    p.drawRect(120, 150, 60, 60);
    p.setBrush(QColor(200, 40, 40));
    p.drawPolygon(QPolygon({QPoint(110, 150), QPoint(150, 115), QPoint(190, 150)}));
    // The painter has to let go of the image before it is read, and here it would otherwise live
    // until the function returns.
    p.end();
    TBitmap32 b;
    b.FromQImage(image);
    return b;
}

} // namespace

TEST(EditingScreenshots, DISABLED_EffectBrowser)
{
    TFB fb;
    fb.Open(Landscape(), 0);
    fb.PanX = -60;
    fb.PanY = -20;
    fb.BrightnessBar->setValue(60);
    fb.ContrastBar->setValue(80);
    // Only this first call is checked. The variable doesn't change during the test, so the later
    // calls can ignore the result.
    if (!Shoot(fb, "effect-browser"))
        GTEST_SKIP() << "QN_SCREENSHOT_DIR is not set";
    fb.EffectList->setCurrentRow(3);
    fb.HTMLColor->setText("#FFB060");
    // Setting the text only moves the swatch; the tint reaches the preview through the key release
    // handler, called directly here.
    fb.HTMLColorKeyUp();
    Shoot(fb, "effect-browser-glass-satin");
    fb.EffectList->setCurrentRow(19);
    fb.AngleSpin->setValue(30);
    Shoot(fb, "effect-browser-rotate");
    fb.EffectList->setCurrentRow(2);
    fb.GammaBar->setValue(2200);
    Shoot(fb, "effect-browser-gamma");
}

TEST(EditingScreenshots, DISABLED_TuningWizardPages)
{
    // Checked before the wizard is built, since the loop ignores what Shoot returns.
    if (!getenv("QN_SCREENSHOT_DIR"))
        GTEST_SKIP() << "QN_SCREENSHOT_DIR is not set";
    TModification w;
    w.SetImage(Landscape());
    for (int page = 0; page < kTuningPageCount; ++page) {
        w.Pages->setCurrentIndex(page);
        w.InfoLabel->setText(TuningPages[size_t(page)].Title);
        if (page == tpGamma)
            w.GammaBar->setValue(1600);
        if (page == tpEnhance)
            w.HueBar->setValue(8000);
        if (page == tpOutput)
            w.ClassicRadio->setChecked(true);
        // Called after the page's own control is set, so that the grab shows the new value.
        w.UpdatePreview();
        Shoot(w, "tuning-wizard-" + std::to_string(page));
    }
}
