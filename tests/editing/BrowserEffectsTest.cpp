/*
 * Checks the effect browser's effects, its preview and resizing, and the steps of the tuning
 * wizard, on small pictures built in memory. Most effect tests go through one helper that applies
 * an effect, chosen by its index, to a copy of the input and hands back the result, so one input
 * can serve several calls. Results are compared as whole pixel lists, or at single pixels whose
 * values can be worked out by hand. The wizard tests check the page order, and that a step reports
 * itself neutral exactly in the cases where it is seen to change nothing.
 */
#include "editing/BrowserEffects.h"
#include "editing/TuningSteps.h"

#include "support/Bitmaps32.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <string>
#include <vector>

using testsupport::Pattern;
using testsupport::Pixels;

namespace {

TBitmap32 Opaque(TBitmap32 b)
{
    for (int y = 0; y < b.Height(); ++y)
        for (int x = 0; x < b.Width(); ++x)
            b.SetPixel(x, y, SetAlpha(b.Pixel(x, y), 255));
    return b;
}

// The alpha values in the order Pixels gives, so comparing two of these lists also catches a
// change in the number of pixels.
std::vector<uint8_t> Alphas(const TBitmap32& b)
{
    std::vector<uint8_t> a;
    for (TColor32 c : Pixels(b))
        a.push_back(AlphaComponent(c));
    return a;
}

// Runs one effect with a user filter that has no kernel selected. The picture comes in by value
// because ApplyEffect works in place; callers keep their input for the comparison.
TBitmap32 Applied(int effect, const TEffectSettings& s, TBitmap32 b)
{
    TUserFilter filter;
    ApplyEffect(effect, s, filter, b);
    return b;
}

} // namespace

// Effects are addressed by their position in the table, here and in the cases below, so moving an
// entry would silently make an index mean another effect. These literals pin some of the
// positions.
TEST(EffectTable, NamesAndTitlesInListOrder)
{
    EXPECT_STREQ(Effects[0].Name, "Brightness & Contrast");
    EXPECT_STREQ(Effects[7].Name, "Shadows & Highlights");
    EXPECT_STREQ(Effects[7].PageTitle, "Shadows & Highlights (32 bit)");
    EXPECT_STREQ(Effects[4].PageTitle, "Hue, Saturation, Lightness (32 bit)");
    EXPECT_STREQ(Effects[14].PageTitle, "Edges (32 bit)");
    EXPECT_STREQ(Effects[kRotateEffect].Name, "Rotate");
    // A set drops duplicates, so its size reaches kEffectCount only when the table has that many
    // entries and no two share a name.
    std::set<std::string> names;
    for (const TEffect& e : Effects)
        names.insert(e.Name);
    EXPECT_EQ(names.size(), size_t(kEffectCount));
}

// Which effects leave a picture alone at the settings the dialog opens with: opening the browser
// and pressing OK without touching a control must hand back the input for these.
TEST(EffectTable, NeutralAtOpeningSettingsAndAlphaKept)
{
    const TBitmap32 in = Pattern(23, 17);
    const std::set<int> neutral = {0, 1, 2, 3, 4, 5, 7, 8, 12, 18};
    const TEffectSettings s;
    for (int e = 0; e < kEffectCount; ++e) {
        SCOPED_TRACE(Effects[size_t(e)].Name);
        const TBitmap32 out = Applied(e, s, in);
        // The other effects must visibly do something at the opening settings; without that half,
        // an effect that had stopped working would pass unnoticed.
        if (neutral.count(e))
            EXPECT_EQ(Pixels(out), Pixels(in));
        else if (e != 16 && e != 19)  // the mosaic makes pixels opaque; a turn by 0 only enlarges a little
            EXPECT_NE(Pixels(out), Pixels(in));
    }
    // Indices outside the table and empty pictures are left alone.
    EXPECT_EQ(Pixels(Applied(-1, s, in)), Pixels(in));
    // kEffectCount is one past the last valid index, the nearest value that must be refused.
    EXPECT_EQ(Pixels(Applied(kEffectCount, s, in)), Pixels(in));
    EXPECT_TRUE(Applied(19, s, TBitmap32()).Empty());
}

TEST(EffectTable, ColourEffectsWithTheirSettingsKeepAlpha)
{
    const TBitmap32 in = Pattern(19, 13);
    // Each case moves its effect away from the neutral settings. Effect 6 needs no change: it is
    // not in the neutral list above, so it already alters the picture as it opens.
    struct Case {
        int effect;
        std::function<void(TEffectSettings&)> set;
    } cases[] = {
        {0, [](TEffectSettings& s) { s.Brightness = 50, s.Contrast = -30; }},
        {1, [](TEffectSettings& s) { s.Grayscale = s.Negative = s.SwapChannels = s.Posterize = s.Solarize = true, s.PosterizeLevel = 40, s.SolarizeLevel = 90; }},
        {2, [](TEffectSettings& s) { s.Gamma = 2200; }},
        {3, [](TEffectSettings& s) { s.TintColor = 0x3060C0; }},
        {4, [](TEffectSettings& s) { s.Hue = 9000, s.Saturation = 100, s.Lightness = 20; }},
        {5, [](TEffectSettings& s) { s.Red = 40, s.Green = -40, s.Blue = 7; }},
        {6, [](TEffectSettings&) {}},
        {7, [](TEffectSettings& s) { s.Highlights = 60, s.Midtones = -40, s.Shadows = 90; }},
        {8, [](TEffectSettings& s) { s.Temperature = 200; }},
        {12, [](TEffectSettings& s) { s.Volume = 60, s.ColorNoise = true; }},
    };
    // Settings are made anew for each case, so the values of one cannot leak into the next. The
    // pixels must differ as well as the alphas agree, since an effect that did nothing would keep
    // alpha trivially.
    for (const Case& c : cases) {
        SCOPED_TRACE(Effects[size_t(c.effect)].Name);
        TEffectSettings s;
        c.set(s);
        const TBitmap32 out = Applied(c.effect, s, in);
        EXPECT_NE(Pixels(out), Pixels(in));
        EXPECT_EQ(Alphas(out), Alphas(in));
    }
}

TEST(EffectTable, TintScalesEachChannelByTheChosenColour)
{
    // Each channel becomes channel * tint / 255: for the second pixel 100 * 255 / 255 = 100, 200 *
    // 128 / 255 = 100 and 50 * 0 / 255 = 0. White therefore turns into the tint itself, and the
    // alpha of 77 stays.
    TBitmap32 in(2, 1);
    in.SetPixel(0, 0, Color32(255, 255, 255, 77));
    in.SetPixel(1, 0, Color32(100, 200, 50));
    TEffectSettings s;
    s.TintColor = 0x0080FF;  // $00BBGGRR: red 255, green 128, blue 0
    const TBitmap32 out = Applied(3, s, in);
    EXPECT_EQ(out.Pixel(0, 0), Color32(255, 128, 0, 77));
    EXPECT_EQ(out.Pixel(1, 0), Color32(100, 100, 0));
}

TEST(EffectTable, FreeRotationRightTurnsClockwiseOnTransparentWhite)
{
    // Left half red, right half blue; turned a quarter to the right the red half is on top.
    TBitmap32 in(40, 20);
    in.FillRectS(0, 0, 20, 20, Color32(255, 0, 0));
    in.FillRectS(20, 0, 40, 20, Color32(0, 0, 255));
    in.SetDrawMode(dmBlend);
    TEffectSettings s;
    s.Angle = 90;
    const TBitmap32 out = Applied(kRotateEffect, s, in);
    // A free turn keeps the 40 x 20 frame. The turned picture is 20 wide and 40 high about the
    // same centre, so its ends are cut off and the left and right sides of the frame stay
    // uncovered. That is why the corners show the fill, while column 20 shows red above the middle
    // and blue below it.
    ASSERT_EQ(out.Width(), 40);
    ASSERT_EQ(out.Height(), 20);
    EXPECT_EQ(out.Pixel(0, 0), 0x00FFFFFFu);
    EXPECT_EQ(out.Pixel(39, 19), 0x00FFFFFFu);
    EXPECT_EQ(out.Pixel(20, 4), Color32(255, 0, 0));
    EXPECT_EQ(out.Pixel(20, 15), Color32(0, 0, 255));
    EXPECT_EQ(out.CombineMode(), cmBlend);

    // Turned left, and on the background colour when "Transparent" is off.
    s.RotateRight = false;
    // The colour is in $00BBGGRR order and is painted opaque, unlike the transparent white used
    // before. With the turn reversed, blue is now on top at (20, 4).
    s.Transparent = false;
    s.BackgroundColor = 0x00FF00;  // lime
    const TBitmap32 left = Applied(kRotateEffect, s, in);
    EXPECT_EQ(left.Pixel(0, 0), Color32(0, 255, 0));
    EXPECT_EQ(left.Pixel(20, 4), Color32(0, 0, 255));

    // The fixed turns change the size where they must.
    s.Degrees = 1;
    // Angle is still 90 here, but a Degrees other than 0 selects a fixed turn instead. This one
    // swaps the sides, 40 x 20 becoming 20 x 40; with 4 the size is not the point, but blue in the
    // left corner shows that the halves have changed sides.
    const TBitmap32 quarter = Applied(kRotateEffect, s, in);
    EXPECT_EQ(quarter.Width(), 20);
    EXPECT_EQ(quarter.Height(), 40);
    s.Degrees = 4;
    const TBitmap32 flipped = Applied(kRotateEffect, s, in);
    EXPECT_EQ(flipped.Pixel(0, 0), Color32(0, 0, 255));
}

TEST(EffectTable, NoiseRemovalKeepsTheSizeAndActsInTheChosenDirection)
{
    const TBitmap32 in = Opaque(Pattern(31, 12));
    TEffectSettings s;
    const TBitmap32 vertical = Applied(10, s, in);
    EXPECT_EQ(vertical.Width(), 31);
    EXPECT_EQ(vertical.Height(), 12);
    s.HorizontalRemoving = true;
    const TBitmap32 horizontal = Applied(10, s, in);
    EXPECT_NE(Pixels(horizontal), Pixels(vertical));
    // "Set Value" at 0 averages nothing: only the colour-space round trip is left, much closer to the
    // input than the default tolerance of 25 that applies while "Set Value" is off.
    auto distance = [&](const TBitmap32& b) {
        // Adds up the absolute differences of the red channel over all pixels: one number for how
        // far a result has moved from the input.
        int64_t d = 0;
        for (size_t i = 0; i < Pixels(in).size(); ++i)
            d += std::abs(int(RedComponent(Pixels(b)[i])) - int(RedComponent(Pixels(in)[i])));
        return d;
    };
    // Both runs have Despeckle at 0 and the same direction, so the "Set Value" switch alone makes
    // the difference. The factor 4 asks for less than a quarter of the distance, not just a
    // slightly smaller one.
    s.Despeckle = 0;
    const int64_t unset = distance(Applied(10, s, in));
    s.SetValue = true;
    const int64_t zero = distance(Applied(10, s, in));
    EXPECT_LT(zero * 4, unset);
}

TEST(EffectTable, BlurActsByTheActiveTabOnly)
{
    // The values for the Gaussian and split tabs are set together at the start, so from one run to
    // the next only BlurTab changes, and a differing result must come from the tab.
    const TBitmap32 in = Opaque(Pattern(16, 16));
    TEffectSettings s;
    s.Gaussian = 300;
    s.Split = 2;
    const TBitmap32 standard = Applied(9, s, in);
    s.BlurTab = 1;
    const TBitmap32 gaussian = Applied(9, s, in);
    s.BlurTab = 2;
    const TBitmap32 split = Applied(9, s, in);
    EXPECT_NE(Pixels(standard), Pixels(gaussian));
    EXPECT_NE(Pixels(gaussian), Pixels(split));
    // Gaussian is still 300 at this point, so getting the input back also shows that the value of
    // an inactive tab is ignored.
    s.Split = 0;  // a split of 0 does nothing
    EXPECT_EQ(Pixels(Applied(9, s, in)), Pixels(in));
}

TEST(EffectTable, DefaultSlidersKeepChecksAndChoices)
{
    TEffectSettings s;
    // Two groups of values: the sliders on this line and the next must go back, while the check,
    // the choices, the colour and the angle on the third must survive DefaultSliders.
    s.Brightness = 9, s.Hue = 5, s.Saturation = 3, s.Temperature = 100, s.Gamma = 4000, s.Gaussian = 700;
    s.PosterizeLevel = 30, s.Despeckle = 70, s.MosaicSize = 8, s.Shadows = -4, s.Volume = 12;
    s.Negative = true, s.EdgeFilter = 5, s.BlurTab = 2, s.TintColor = 0x123456, s.Angle = 45;
    s.DefaultSliders();
    const TEffectSettings fresh;
    EXPECT_EQ(s.Brightness, fresh.Brightness);
    EXPECT_EQ(s.Hue, fresh.Hue);
    // The resting positions are not all zero: saturation rests at 256, temperature at 800, gamma
    // at 1000, and the Gaussian and posterize sliders at 1. Resetting everything to 0 would be
    // wrong.
    EXPECT_EQ(s.Saturation, 256);
    EXPECT_EQ(s.Temperature, 800);
    EXPECT_EQ(s.Gamma, 1000);
    EXPECT_EQ(s.Gaussian, 1);
    EXPECT_EQ(s.PosterizeLevel, 1);
    EXPECT_EQ(s.Despeckle, 25);
    EXPECT_EQ(s.MosaicSize, 0);
    EXPECT_EQ(s.Shadows, 0);
    EXPECT_EQ(s.Volume, 0);
    EXPECT_TRUE(s.Negative);
    EXPECT_EQ(s.EdgeFilter, 5);
    EXPECT_EQ(s.BlurTab, 2);
    EXPECT_EQ(s.TintColor, 0x123456);
    EXPECT_EQ(s.Angle, 45);
}

TEST(EffectPreview, ShowsThePannedPartBeforeAndAfter)
{
    TBitmap32 work(100, 80);
    work.Clear(Color32(10, 20, 30));
    work.SetPixel(25, 15, Color32(200, 0, 0));
    work.SetDrawMode(dmBlend);
    TBitmap32 before(30, 20), after;
    TEffectSettings s;
    s.Negative = true;
    TUserFilter filter;
    int calls = 0;
    // With offsets of -20 and -10, preview pixel (x, y) shows work pixel (x + 20, y + 10), so the
    // red dot at (25, 15) lands on (5, 5). The effect then negates it: 255 - 200 = 55, and 0
    // becomes 255. The empty "after" picture takes the size of "before".
    RenderPreview(work, -20, -10, before, after, [&](TBitmap32& b) {
        ++calls;
        ApplyEffect(1, s, filter, b);
    });
    EXPECT_EQ(calls, 1);
    ASSERT_EQ(after.Width(), 30);
    ASSERT_EQ(after.Height(), 20);
    EXPECT_EQ(before.Pixel(5, 5), Color32(200, 0, 0));
    EXPECT_EQ(after.Pixel(5, 5), Color32(55, 255, 255));
    EXPECT_EQ(after.Pixel(0, 0), Color32(245, 235, 225));

    // Panned away to the right and down: grey fills what the picture does not cover.
    RenderPreview(work, 25, 15, before, after, nullptr);
    // Positive offsets push the picture's corner to (25, 15), and the grey around it has alpha 0.
    // Without a callback, "after" is simply the same as "before".
    EXPECT_EQ(before.Pixel(0, 0), 0x00808080u);
    EXPECT_EQ(before.Pixel(25, 15), Color32(10, 20, 30));
    EXPECT_EQ(Pixels(after), Pixels(before));
}

TEST(EffectResize, NewSizeByFilterAndRefusedSizes)
{
    TBitmap32 work(2, 2);
    work.SetPixel(0, 0, Color32(255, 0, 0));
    work.SetPixel(1, 0, Color32(0, 255, 0));
    work.SetPixel(0, 1, Color32(0, 0, 255));
    work.SetPixel(1, 1, Color32(9, 9, 9, 128));
    work.SetDrawMode(dmBlend);
    // The bitmap's own filter deliberately differs from the one passed to the resize: the argument
    // decides how the pixels are made, and the stored filter and draw mode must come through
    // unchanged.
    work.SetStretchFilter(sfLanczos);
    ResizeBitmap32(work, 4, 4, sfNearest);
    ASSERT_EQ(work.Width(), 4);
    // Doubling with the nearest filter turns each source pixel into a 2 x 2 block, so (1, 1) still
    // belongs to the red one at (0, 0).
    EXPECT_EQ(work.Pixel(1, 1), Color32(255, 0, 0));
    EXPECT_EQ(work.Pixel(3, 0), Color32(0, 255, 0));
    EXPECT_EQ(work.Pixel(0, 3), Color32(0, 0, 255));
    EXPECT_EQ(work.Pixel(3, 3), Color32(9, 9, 9, 128));  // merged over transparent black: itself
    EXPECT_EQ(work.CombineMode(), cmBlend);
    EXPECT_EQ(work.StretchFilter(), sfLanczos);

    TBitmap32 big(400, 300);
    big.Clear(Color32(40, 80, 120));
    ResizeBitmap32(big, 200, 150, sfLanczos);
    EXPECT_EQ(big.Width(), 200);
    EXPECT_EQ(big.Pixel(100, 75), Color32(40, 80, 120));
    // A side of zero or less is ignored without an exception, and the picture keeps its 200 x 150.
    ResizeBitmap32(big, 0, 150, sfLanczos);
    ResizeBitmap32(big, 10, -1, sfLanczos);
    EXPECT_EQ(big.Width(), 200);
    EXPECT_EQ(big.Height(), 150);
    // This asks for 2^40 pixels, a product that would wrap to 0 in 32 bits. It must throw, and the
    // old picture must still be there afterwards.
    EXPECT_ANY_THROW(ResizeBitmap32(big, 1 << 20, 1 << 20, sfLanczos));
    EXPECT_EQ(big.Width(), 200);
}

TEST(TuningSteps, PageOrderFollowsTheSource)
{
    // The source matters on the first page alone: the scanner and raw pages are detours that both
    // lead on to the negative page. Going back skips them, so tpNegative returns straight to
    // tpSource, and the last page is its own successor.
    EXPECT_EQ(TuningNextPage(tpSource, tsThisImage), tpNegative);
    EXPECT_EQ(TuningNextPage(tpSource, tsClipboard), tpNegative);
    EXPECT_EQ(TuningNextPage(tpSource, tsScanner), tpScanner);
    EXPECT_EQ(TuningNextPage(tpSource, tsRaw), tpRaw);
    EXPECT_EQ(TuningNextPage(tpScanner, tsScanner), tpNegative);
    EXPECT_EQ(TuningNextPage(tpRaw, tsRaw), tpNegative);
    EXPECT_EQ(TuningNextPage(tpOutput, 0), tpPreview);
    EXPECT_EQ(TuningNextPage(tpPreview, 0), tpPreview);
    EXPECT_EQ(TuningBackPage(tpRaw), tpSource);
    EXPECT_EQ(TuningBackPage(tpNegative), tpSource);
    EXPECT_EQ(TuningBackPage(tpScanner), tpSource);
    EXPECT_EQ(TuningBackPage(tpGamma), tpNegative);
    EXPECT_EQ(TuningBackPage(tpPreview), tpOutput);
    EXPECT_STREQ(TuningPages[tpGamma].Title, "Gamma Corection:");
}

// A step whose settings are neutral may be skipped on commit only when it really changes nothing.
TEST(TuningSteps, NeutralStepsChangeNothing)
{
    const TBitmap32 in = Pattern(21, 14);
    TUserFilter filter;
    TTuningSettings s;
    s.Horizontal = true;  // a turn and its turn back
    for (int page = 0; page < kTuningPageCount; ++page) {
        SCOPED_TRACE(page);
        ASSERT_TRUE(TuningStepIsNeutral(page, s));
        TBitmap32 b = in;
        // The last argument is the work picture. The preview page copies it into b, and since b
        // starts out equal to it, that page passes as neutral too.
        ApplyTuningStep(page, s, filter, b, in);
        EXPECT_EQ(Pixels(b), Pixels(in));
    }
    struct Case {
        int page;
        std::function<void(TTuningSettings&)> set;
    } changing[] = {
        {tpNegative, [](TTuningSettings& t) { t.Invert = true; }},
        {tpGamma, [](TTuningSettings& t) { t.Gamma = 1500; }},
        {tpEnhance, [](TTuningSettings& t) { t.AutoContrast = true; }},
        {tpEnhance, [](TTuningSettings& t) { t.AutoEnhance = true; }},
        {tpEnhance, [](TTuningSettings& t) { t.Lightness = 30; }},
        {tpRemoveNoise, [](TTuningSettings& t) { t.Optimize = true; }},
        {tpRemoveNoise, [](TTuningSettings& t) { t.RemoveNoise = true; }},
        {tpRemoveNoise, [](TTuningSettings& t) { t.Antialias = true; }},
        {tpOutput, [](TTuningSettings& t) { t.PhotoStyle = 1; }},
    };
    // One setting at a time is moved, on fresh settings, so each must be enough by itself to make
    // its step count as not neutral. If the predicate missed one, a commit could skip a step that
    // changes the picture.
    for (const Case& c : changing) {
        SCOPED_TRACE(c.page);
        TTuningSettings t;
        c.set(t);
        EXPECT_FALSE(TuningStepIsNeutral(c.page, t));
        TBitmap32 b = in;
        ApplyTuningStep(c.page, t, filter, b, in);
        EXPECT_NE(Pixels(b), Pixels(in));
    }
}

TEST(TuningSteps, PhotoStylesAreGreyAndKeepAlpha)
{
    const TBitmap32 in = Pattern(20, 10);
    TUserFilter filter;
    TTuningSettings s;
    s.PhotoStyle = 1;
    TBitmap32 grey = in;
    ApplyTuningStep(tpOutput, s, filter, grey, in);
    s.PhotoStyle = 2;
    TBitmap32 classic = in;
    ApplyTuningStep(tpOutput, s, filter, classic, in);
    EXPECT_EQ(Alphas(grey), Alphas(in));
    EXPECT_EQ(Alphas(classic), Alphas(in));
    int toned = 0;
    for (TColor32 c : Pixels(grey))
        EXPECT_TRUE(RedComponent(c) == GreenComponent(c) && GreenComponent(c) == BlueComponent(c));
    for (TColor32 c : Pixels(classic))
        toned += RedComponent(c) > BlueComponent(c);
    // The picture has 20 * 10 = 200 pixels, so more than half must have red above blue.
    EXPECT_GT(toned, 100);  // warm toned, not plain grey

    // "Full Preview" shows the whole work picture.
    TBitmap32 view(5, 5);
    // Full preview is on by default, so the 5 x 5 view is replaced by the 20 x 10 work picture;
    // with it off, the view keeps its own size.
    ApplyTuningStep(tpPreview, s, filter, view, in);
    EXPECT_EQ(view.Width(), 20);
    s.FullPreview = false;
    TBitmap32 small(5, 5);
    ApplyTuningStep(tpPreview, s, filter, small, in);
    EXPECT_EQ(small.Width(), 5);
}

TEST(TuningSteps, HueStripRunsThroughTheCircle)
{
    const TBitmap32 strip = MakeHueStrip();
    // 186 is 3 * 62, so the three primaries lie exactly at 0, 62 and 124.
    ASSERT_EQ(strip.Width(), 186);
    ASSERT_EQ(strip.Height(), 1);
    EXPECT_EQ(strip.Pixel(0, 0), Color32(255, 0, 0));
    EXPECT_EQ(strip.Pixel(62, 0), Color32(0, 255, 0));
    EXPECT_EQ(strip.Pixel(124, 0), Color32(0, 0, 255));
    EXPECT_EQ(Pixels(AdjustedHueStrip(strip, 0, 256, 0)), Pixels(strip));
    const TBitmap32 grey = AdjustedHueStrip(strip, 0, 0, 0);  // saturation 0: dS = -32768
    EXPECT_EQ(RedComponent(grey.Pixel(0, 0)), BlueComponent(grey.Pixel(0, 0)));
}

TEST(EffectPreview, GammaCurveRunsThroughTheCorrectedLevels)
{
    TBitmap32 curve(128, 128);
    DrawGammaCurve(curve, 1.0);
    EXPECT_EQ(curve.Pixel(127, 0), clWhite32);
    EXPECT_EQ(curve.Pixel(0, 127), clBlack32);
    // Levels are halved to fit 128 pixels and rows count down from the top, hence 127 minus the
    // value. With gamma 2, level 128 gives 64, which is drawn 32 above the bottom, in row 95.
    EXPECT_EQ(curve.Pixel(64, 127 - 64), clBlack32);  // i = 128: the diagonal
    DrawGammaCurve(curve, 2.0);
    EXPECT_EQ(curve.Pixel(64, 127 - 64), clWhite32);  // cleared: the curve sags below the diagonal
    EXPECT_EQ(curve.Pixel(64, 127 - 32), clBlack32);  // GammaCorrect(128, 2) = 64
}
