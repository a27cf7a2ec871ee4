/*
 * Drives the effect browser dialog through its own widgets and handlers, then through the
 * controller and main window that open it. SrcImg shows the committed picture and DstImg the
 * current effect on top of it, while Work holds the full-size result that OK hands over. Expected
 * pixels come from running ApplyEffect directly, so these tests check how the dialog routes
 * settings and commits, not the effects' arithmetic. The controller tests replace RunDialog with a
 * lambda that acts on the dialog and returns whether it was accepted, so no modal loop runs.
 */
#include "editing/forms/UFilters.h"
#include "widgets/GR32_Image.h"
#include "shell/Main.h"
#include "widgets/controls/UBitmapButton.h"
#include "shell/UMainClass.h"
#include "widgets/controls/ClrPanel.h"
#include "widgets/controls/ExtListBox.h"
#include "widgets/controls/RealSpin.h"

#include "platform/classlib/PixelMemory.h"
#include "platform/classlib/Registry.h"

#include "support/Bitmaps32.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLineEdit>
#include <QSlider>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <gtest/gtest.h>

#include <vector>

using testsupport::Pixels;

namespace {

TBitmap32 Photo(int w = 300, int h = 200) { return testsupport::GradientPhoto(w, h, 20, 128); }

// Applies the steps in order to a copy of the input, each one working on the result of the one
// before. A default TEffectSettings stands for an effect whose controls were left alone.
TBitmap32 Expected(const TBitmap32& in, const std::vector<std::pair<int, TEffectSettings>>& steps)
{
    TBitmap32 b = in;
    TUserFilter filter;
    for (const auto& [effect, settings] : steps)
        ApplyEffect(effect, settings, filter, b);
    return b;
}

// The browser remembers two check boxes across runs; each test starts from the defaults.
struct EffectBrowser : ::testing::Test {
    // Must run before a TFB is constructed, because the constructor already sets both boxes from
    // these stored values.
    void SetUp() override
    {
        TRegIniFile s;
        s.WriteBool("Filters", "ChangeAndApply", false);
        s.WriteBool("Filters", "DefaultSliders", true);
    }
};

} // namespace

TEST_F(EffectBrowser, OpensOnTheGivenEffectAndOKWithoutChangesHandsBackTheInput)
{
    const TBitmap32 in = Photo();
    TFB fb;
    EXPECT_EQ(fb.windowTitle(), "Effect Browser");
    EXPECT_EQ(fb.size(), QSize(642, 405));
    EXPECT_EQ(fb.EffectList->count(), 20);
    EXPECT_EQ(fb.ApplyBox->text(), "Change && Apply");
    fb.Open(in, 7);
    EXPECT_EQ(fb.Pages->currentIndex(), 7);
    EXPECT_EQ(fb.AppliedEffect, 7);
    EXPECT_EQ(fb.EffectList->currentRow(), 7);
    // 300 / 200 gives the 1.5.
    EXPECT_DOUBLE_EQ(fb.AspectRatio, 1.5);
    EXPECT_EQ(fb.WidthSpin->value(), 300);
    // The preview is of the view's size, whatever the picture's.
    EXPECT_EQ(fb.SrcImg->Bitmap().Width(), 221);
    EXPECT_EQ(fb.DstImg->Bitmap().Height(), 181);
    EXPECT_EQ(Pixels(fb.DstImg->Bitmap()), Pixels(fb.SrcImg->Bitmap()));
    fb.OKClick();
    EXPECT_EQ(fb.result(), QDialog::Accepted);
    EXPECT_EQ(Pixels(fb.Work), Pixels(in));

    // "Glass Satin" with no colour chosen changes nothing either.
    TFB satin;
    satin.Open(in, 3);
    satin.OKClick();
    EXPECT_EQ(Pixels(satin.Work), Pixels(in));
}

TEST_F(EffectBrowser, SliderChangesThePreviewOnlyAndOKAppliesIt)
{
    const TBitmap32 in = Photo();
    TFB fb;
    fb.Open(in, 0);
    const std::vector<TColor32> before = Pixels(fb.SrcImg->Bitmap());
    fb.BrightnessBar->setValue(50);
    // The left view shows what is committed, so a slider that is still being tried out must not
    // alter it.
    EXPECT_EQ(Pixels(fb.SrcImg->Bitmap()), before);
    TEffectSettings bright;
    bright.Brightness = 50;
    // The expectation starts from the source preview rather than the photo, because the preview
    // applies the effect to the view-sized bitmap.
    EXPECT_EQ(Pixels(fb.DstImg->Bitmap()), Pixels(Expected(fb.SrcImg->Bitmap(), {{0, bright}})));
    EXPECT_EQ(Pixels(fb.Work), Pixels(in));  // nothing committed while the slider moves
    fb.OKClick();
    EXPECT_EQ(Pixels(fb.Work), Pixels(Expected(in, {{0, bright}})));
}

TEST_F(EffectBrowser, ChangeAndApplyAccumulatesEffects)
{
    const TBitmap32 in = Photo(120, 90);
    TEffectSettings bright, sharpen;
    bright.Brightness = 50;
    // With the box on, leaving a page commits its effect, so OK yields brightness followed by
    // sharpening. With it off, changing the row drops the brightness and only the sharpening
    // remains.
    for (bool accumulate : {true, false}) {
        SCOPED_TRACE(accumulate);
        TFB fb;
        fb.Open(in, 0);
        fb.ApplyBox->setChecked(accumulate);
        fb.BrightnessBar->setValue(50);
        fb.EffectList->setCurrentRow(11);  // "Sharpen"
        EXPECT_EQ(fb.Pages->currentIndex(), 11);
        EXPECT_EQ(fb.AppliedEffect, 11);
        fb.OKClick();
        const TBitmap32 want = accumulate ? Expected(in, {{0, bright}, {11, sharpen}}) : Expected(in, {{11, sharpen}});
        EXPECT_EQ(Pixels(fb.Work), Pixels(want));
    }
}

TEST_F(EffectBrowser, DefaultDropsCommittedEffectsAndResetsSlidersOnly)
{
    const TBitmap32 in = Photo(120, 90);
    TFB fb;
    fb.Open(in, 0);
    // Taken before anything is committed, as the reference that Default has to bring back.
    const std::vector<TColor32> inputPreview = Pixels(fb.SrcImg->Bitmap());
    fb.ApplyBox->setChecked(true);
    fb.BrightnessBar->setValue(80);
    fb.EffectList->setCurrentRow(1);
    fb.NegativeBox->setChecked(true);
    fb.EffectList->setCurrentRow(2);  // brightness and negative are committed now
    fb.GammaBar->setValue(2500);
    // The source view has changed because it now includes the two committed effects; the gamma
    // change is still only a preview.
    EXPECT_NE(Pixels(fb.SrcImg->Bitmap()), inputPreview);
    fb.DefaultClick();
    EXPECT_EQ(Pixels(fb.SrcImg->Bitmap()), inputPreview);
    EXPECT_EQ(Pixels(fb.Work), Pixels(in));
    EXPECT_EQ(fb.BrightnessBar->value(), 0);
    EXPECT_EQ(fb.GammaBar->value(), 1000);
    EXPECT_EQ(fb.GammaValue->text(), "1");
    // Default resets sliders, not check boxes, so this one keeps its state although its committed
    // effect is gone from Work.
    EXPECT_TRUE(fb.NegativeBox->isChecked());

    // With "Sliders" off the sliders stay where they are.
    fb.GammaBar->setValue(3000);
    fb.DefaultBox->setChecked(false);
    fb.DefaultClick();
    EXPECT_EQ(fb.GammaBar->value(), 3000);
}

TEST_F(EffectBrowser, DraggingOnAPreviewPansThePicture)
{
    TFB fb;
    fb.Open(Photo(), 0);
    // A photo larger than the preview opens on its centre; from its corner here.
    EXPECT_LT(fb.PanX, 0);
    // Starting from zero makes the pan equal to the drag itself: 30 - 10 = 20 across and 5 - 10 =
    // -5 down.
    fb.PanX = fb.PanY = 0;
    QTest::mousePress(fb.SrcImg, Qt::LeftButton, {}, QPoint(10, 10));
    QTest::mouseRelease(fb.SrcImg, Qt::LeftButton, {}, QPoint(30, 5));
    EXPECT_EQ(fb.PanX, 20);
    EXPECT_EQ(fb.PanY, -5);
    // The picture's top-left pixel now shows at (20, -5): row 5 of it is at the top.
    EXPECT_EQ(fb.SrcImg->Bitmap().Pixel(45, 0), Photo().Pixel(25, 5));
    EXPECT_EQ(fb.SrcImg->Bitmap().Pixel(5, 50), 0x00808080u);  // grey left of the picture
}

TEST_F(EffectBrowser, ResizeSpinsFollowTheAspectRatioAndApplyActsAtOnce)
{
    TFB fb;
    fb.Open(Photo(400, 300), 18);
    // Half of 400, so the locked ratio gives 200 * 300 / 400 = 150 and both percentages read 50.
    fb.WidthSpin->setValue(200);
    EXPECT_EQ(fb.HeightSpin->value(), 150);
    EXPECT_EQ(fb.PWidthSpin->value(), 50);
    EXPECT_EQ(fb.PHeightSpin->value(), 50);
    // Percentages refer to the opened 400 x 300 picture, not to the 200 x 150 just entered: 25 %
    // gives 100 x 75.
    fb.PHeightSpin->setValue(25);  // "Synchron": both percentages
    EXPECT_EQ(fb.PWidthSpin->value(), 25);
    EXPECT_EQ(fb.WidthSpin->value(), 100);
    EXPECT_EQ(fb.HeightSpin->value(), 75);
    fb.LockBox->setChecked(false);
    // With the lock off the width stays at 100, and the height's percentage follows alone: 60 /
    // 300 is 20 %.
    fb.HeightSpin->setValue(60);
    EXPECT_EQ(fb.WidthSpin->value(), 100);
    EXPECT_EQ(fb.PHeightSpin->value(), 20);
    fb.ResizeApplyClick();
    EXPECT_EQ(fb.Work.Width(), 100);
    EXPECT_EQ(fb.Work.Height(), 60);
    // The resize is not an effect of OK: OK commits nothing more.
    fb.OKClick();
    EXPECT_EQ(fb.Work.Width(), 100);
}

TEST_F(EffectBrowser, HTMLValueSetsTheSwatchAndTheTintAppliesOnKeyRelease)
{
    TFB fb;
    std::vector<std::string> errors;
    fb.ShowError = [&](const std::string& e) { errors.push_back(e); };
    fb.Open(Photo(), 3);
    const std::vector<TColor32> untinted = Pixels(fb.DstImg->Bitmap());
    // Typing adds the missing "#" and colours the swatch, but TintColor stays at -1, meaning no
    // tint chosen, until a key is released.
    fb.HTMLColor->setText("FF0000");
    EXPECT_EQ(fb.HTMLColor->text(), "#FF0000");
    EXPECT_EQ(fb.TintShape->Color(), clRed);
    EXPECT_EQ(fb.TintColor, -1);
    EXPECT_EQ(Pixels(fb.DstImg->Bitmap()), untinted);
    QTest::keyRelease(fb.HTMLColor, Qt::Key_0);
    EXPECT_EQ(fb.TintColor, clRed);
    // A pure red tint leaves no green in the preview, whatever the photo's pixel was.
    EXPECT_EQ(GreenComponent(fb.DstImg->Bitmap().Pixel(100, 100)), 0);
    // Not a colour: the error is reported and the swatch keeps its colour.
    fb.HTMLColor->setText("#GG0000");
    EXPECT_EQ(errors.size(), 1u);
    EXPECT_EQ(fb.TintShape->Color(), clRed);

    // The colour dialog: the background swatch also sets the tint.
    fb.ChooseColor = [](TColor& c) { return c = 0x00FF00, true; };
    fb.ColorShapeMouseUp(true);
    EXPECT_EQ(fb.BackgroundShape->Color(), 0x00FF00);
    EXPECT_EQ(fb.TintColor, 0x00FF00);
    EXPECT_EQ(fb.HTMLColor->text(), "#00FF00");
    // The palette: moving picks, a left click freezes the choice.
    fb.PaletteMouseEnter();
    fb.PaletteMouseMove(57, 12);  // near the top of the disc: red
    // TColor keeps red in its lowest byte, so the mask checks for full red and ignores the other
    // two components.
    EXPECT_EQ(fb.TintShape->Color() & 0xFF, 0xFF);
    fb.PaletteMouseDown(Qt::LeftButton);
    const TColor chosen = fb.TintColor;
    // The pointer moves to the far side of the disc, where an unfrozen palette would pick a
    // different colour.
    fb.PaletteMouseMove(57, 110);
    EXPECT_EQ(fb.TintShape->Color(), chosen);
}

TEST_F(EffectBrowser, WheelScalesBothViewsAndStopsAboveZero)
{
    TFB fb;
    fb.Open(Photo(), 0);
    fb.FormMouseWheelUp();
    EXPECT_DOUBLE_EQ(fb.SrcImg->Scale(), 1.2);
    EXPECT_DOUBLE_EQ(fb.DstImg->Scale(), 1.2);
    // Steps are 0.2 each, so five of them lead from 1.2 to 0.2. Repeated subtraction isn't exact
    // in floating point, hence the tolerance.
    for (int i = 0; i < 5; ++i)
        fb.FormMouseWheelDown();
    EXPECT_NEAR(fb.SrcImg->Scale(), 0.2, 1e-9);
    fb.FormMouseWheelDown();  // 0.2 - 0.2 is not above 0.01
    EXPECT_NEAR(fb.SrcImg->Scale(), 0.2, 1e-9);
    EXPECT_NEAR(fb.DstImg->Scale(), 0.2, 1e-9);
}

TEST_F(EffectBrowser, SpinsAndSlidersStayPairedAndEmptySpinsAreMarked)
{
    TFB fb;
    fb.Open(Photo(60, 40), 9);
    // The slider counts hundredths of the spin's value: 250 is 2.5, and 0.5 typed below comes back
    // as 50.
    fb.GaussianBar->setValue(250);
    EXPECT_EQ(fb.GaussianSpin->text(), "2.5");
    // An empty spin has no value to pass on, so the slider keeps its 250 and the field turns pink
    // until a number is entered.
    fb.GaussianSpin->setText("");
    EXPECT_EQ(fb.GaussianBar->value(), 250);
    EXPECT_EQ(fb.GaussianSpin->palette().color(QPalette::Base), QColor(0xFF, 0xA0, 0xA0));
    fb.GaussianSpin->setText("0.5");
    EXPECT_EQ(fb.GaussianBar->value(), 50);
    EXPECT_NE(fb.GaussianSpin->palette().color(QPalette::Base), QColor(0xFF, 0xA0, 0xA0));
    fb.SplitBar->setValue(17);
    EXPECT_EQ(fb.SplitSpin->value(), 17);

    // Noise removal: the value and the features open up in turn.
    EXPECT_FALSE(fb.DespeckleBar->isEnabled());
    fb.ValueBox->setChecked(true);
    EXPECT_TRUE(fb.DespeckleBar->isEnabled());
    EXPECT_TRUE(fb.FeaturesBox->isEnabled());
    EXPECT_FALSE(fb.AntialiasBox->isEnabled());
    fb.FeaturesBox->setChecked(true);
    EXPECT_TRUE(fb.AntialiasBox->isEnabled());
    fb.DespeckleSpin->setValue(40);
    EXPECT_EQ(fb.DespeckleBar->value(), 40);
}

TEST_F(EffectBrowser, RemembersItsTwoBoxes)
{
    {
        // The inner scope destroys the first dialog before the second is built, so the second can
        // only get the states from the stored settings.
        TFB fb;
        EXPECT_FALSE(fb.ApplyBox->isChecked());
        EXPECT_TRUE(fb.DefaultBox->isChecked());
        fb.ApplyBox->setChecked(true);
        fb.DefaultBox->setChecked(false);
        fb.reject();  // also after Cancel
    }
    TFB again;
    EXPECT_TRUE(again.ApplyBox->isChecked());
    EXPECT_FALSE(again.DefaultBox->isChecked());
    TRegIniFile s;
    EXPECT_EQ(s.ReadString("Filters", "ChangeAndApply", ""), "1");
}

TEST_F(EffectBrowser, ControllerKeepsUndoOnOKAndNothingOnCancel)
{
    TMainClass m({});
    m.SetImage(Photo(80, 60));
    // Copied after SetImage, so the comparisons below use the picture as the controller holds it.
    const TBitmap32 in = m.Image;
    m.RunDialog = [](QDialog&) { return false; };
    EXPECT_FALSE(m.ShowEffectBrowser(1));
    EXPECT_EQ(Pixels(m.Image), Pixels(in));
    EXPECT_FALSE(m.CanUndo());

    m.RunDialog = [](QDialog& d) {
        // The cast to a reference throws if the controller ever opens another kind of dialog, so
        // the test can't pass by accident.
        auto& fb = dynamic_cast<TFB&>(d);
        EXPECT_EQ(fb.AppliedEffect, 1);
        fb.NegativeBox->setChecked(true);
        fb.OKClick();
        return true;
    };
    EXPECT_TRUE(m.ShowEffectBrowser(1));
    TEffectSettings negative;
    negative.Negative = true;
    EXPECT_EQ(Pixels(m.Image), Pixels(Expected(in, {{1, negative}})));
    EXPECT_EQ(Pixels(m.UndoImage), Pixels(in));
}

// A commit that runs out of memory at any step (noise removal turns the picture a quarter and back)
// keeps the dialog open with the work picture as it was, and the controller changes nothing.
TEST_F(EffectBrowser, OKAfterAFailedCommitKeepsTheDialogAndChangesNothing)
{
    const TBitmap32 in = Photo(640, 480); // pixel blocks of a megabyte and more can be made to fail
    bool installed = false;
    // Each round lets one more large pixel block succeed before one fails, which moves the failure
    // through the commit's steps in turn. The loop ends at the first commit that gets all its
    // blocks, and the final check makes sure this happens within eight rounds.
    for (int granted = 0; granted < 8 && !installed; ++granted) {
        SCOPED_TRACE(granted);
        TMainClass m({});
        m.SetImage(in);
        std::vector<std::string> errors;
        m.RunDialog = [&](QDialog& d) {
            auto& fb = dynamic_cast<TFB&>(d);
            fb.ShowError = [&](const std::string& text) { errors.push_back(text); };
            FailPixelBlocksAfter(granted);
            fb.OKClick();
            // Switched off again before the comparisons, which need pixel memory of their own.
            FailPixelBlocksAfter(-1);
            if (fb.result() == QDialog::Accepted)
                return true;
            // A commit abandoned after the quarter turn would leave the sides swapped, with a
            // width of 480.
            EXPECT_EQ(fb.Work.Width(), 640);
            EXPECT_EQ(Pixels(fb.Work), Pixels(in));
            return false; // Cancel
        };
        installed = m.ShowEffectBrowser(10);
        if (installed) {
            // Success with no block granted would mean the failure never took effect and the
            // rounds had tested nothing.
            EXPECT_GT(granted, 0);
            EXPECT_EQ(Pixels(m.Image), Pixels(Expected(in, {{10, TEffectSettings{}}})));
            EXPECT_TRUE(m.CanUndo());
        } else {
            EXPECT_EQ(errors.size(), 1u);
            EXPECT_EQ(Pixels(m.Image), Pixels(in));
            EXPECT_FALSE(m.CanUndo());
        }
    }
    EXPECT_TRUE(installed);
}

// Every effect item of the menu, the Tools item and the toolbar's Effects and Tuning buttons open
// the dialogs; OK installs the result.
TEST_F(EffectBrowser, MenuItemsAndToolbarButtonsOpenTheDialogs)
{
    TMainClass m({});
    m.SetImage(Photo(40, 30));
    struct Quiet : TQN {
        using TQN::TQN;
        std::vector<std::string> messages;
        void ShowMessage(const std::string& t) override { messages.push_back(t); }
    } w(m);
    std::vector<std::string> opened;
    // The lambda captures this by reference, so setting it later turns the same handler from
    // Cancel into OK.
    bool ok = false;
    m.RunDialog = [&](QDialog& d) {
        if (auto* fb = dynamic_cast<TFB*>(&d)) {
            opened.push_back("browser " + std::to_string(fb->AppliedEffect));
            if (ok) {
                fb->NegativeBox->setChecked(true);
                fb->OKClick();
            }
        } else {
            opened.push_back(d.windowTitle().toStdString());
        }
        return ok;
    };
    for (int i = 0; i < 20; ++i)
        w.Action("Effect" + std::to_string(i))->trigger();
    w.Action("EffectBrowser1")->trigger();
    w.Action("TuningWizard1")->trigger();
    // The signal is emitted directly, so the window need not be shown or receive real mouse
    // events.
    emit w.ToolbarButtons[15]->mouseReleased();
    emit w.ToolbarButtons[0]->mouseReleased();
    // 20 effect items, two further menu items and two toolbar buttons make 24.
    ASSERT_EQ(opened.size(), 24u);
    for (int i = 0; i < 20; ++i)
        EXPECT_EQ(opened[size_t(i)], "browser " + std::to_string(i));
    EXPECT_EQ(opened[20], "browser 0");
    EXPECT_EQ(opened[21], "Tuning Wizard");
    EXPECT_EQ(opened[22], "browser 0");
    EXPECT_EQ(opened[23], "Tuning Wizard");
    EXPECT_TRUE(w.messages.empty());
    // All 24 dialogs were cancelled, so none may have left an undo copy.
    EXPECT_FALSE(m.CanUndo());

    const TBitmap32 before = m.Image;
    ok = true;
    w.Action("Effect1")->trigger();
    EXPECT_TRUE(m.CanUndo());
    // The complement inverts alpha along with the colours, so the original alpha is put back to
    // match an effect that changes the colours only.
    EXPECT_EQ(m.Image.Pixel(30, 10), SetAlpha(~before.Pixel(30, 10), AlphaComponent(before.Pixel(30, 10))));
}
