/*
 * Changes a 32-bit bitmap in place according to a table of effects and one settings struct.
 * ApplyEffect checks the index and calls the table's routine, which picks out its own settings and
 * hands the bitmap to a per-pixel function, a preset of the caller's TUserFilter, a whole-bitmap
 * routine, or tone operations inside RunParked. Several routines return early on neutral settings
 * to save a pass. List positions are the stored choices, so the order of the tables is part of the
 * contract. The preview, the resize and the gamma curve stand beside the table and are called
 * directly.
 */
#include "editing/BrowserEffects.h"

#include "editing/Rce_BMP_Adjust.h"
#include "editing/UEffects32.h"
#include "imaging/UColorModes.h"

#include <QPainter>
#include <QPolygon>

#include <algorithm>

// Check boxes, tabs, list choices, colours and the rotation fields keep their values. The numbers
// repeat the initializers in the struct, so a changed default has to be changed in both places.
void TEffectSettings::DefaultSliders()
{
    Hue = 0, Saturation = 256, Lightness = 0;
    Red = Green = Blue = 0;
    Despeckle = 25;
    Gamma = 1000;
    Brightness = Contrast = 0;
    Gaussian = 1, Split = 0;
    PosterizeLevel = 1, SolarizeLevel = 0;
    Volume = 0;
    MosaicSize = 0;
    Highlights = Midtones = Shadows = 0;
    Temperature = 800;
}

// The flag chooses between two separate preset tables, so a number means nothing without it: 5 is
// Blur More among the 5x5 presets but Emboss Color among the 3x3 ones. The settings store the
// position in the list, so reordering changes what a stored index selects; BlurFilter 2 is Classic
// Blur.
const std::array<TPresetItem, 6> BlurFilters = {{
    {"Average (3x3)", false, 21},
    {"Blur Softly (3x3)", false, 22},
    {"Classic Blur (3x3)", false, 7},
    {"Blur More (5x5)", true, 5},
    {"Soften (3x3)", false, 6},
    {"Soften More (5x5)", true, 0},
}};
const std::array<TPresetItem, 4> SharpenFilters = {{
    {"Sharpen Less (3x3)", false, 18},
    {"Sharpen Classic (3x3)", false, 3},
    {"Sharpen More (3x3)", false, 19},
    {"Sharpen Directional (3x3)", false, 20},
}};
const std::array<TPresetItem, 2> DoubleVisionFilters = {{
    {"Glow (5x5)", true, 1},
    {"Double Vision (5x5)", true, 2},
}};
const std::array<TPresetItem, 13> EdgeFilters = {{
    {"Edge Enhance (3x3)", false, 4},
    {"Hipass (3x3)", false, 1},
    {"HP3 (3x3)", false, 10},
    {"Find Edges TB (3x3)", false, 2},
    {"Find Edges BT (3x3)", false, 11},
    {"Sobel Hor. (3x3)", false, 12},
    {"Sobel Vert. (3x3)", false, 13},
    {"Previt Hor. (3x3)", false, 14},
    {"Previt Vert. (3x3)", false, 15},
    {"Laplace Classic (3x3)", false, 0},
    {"Laplace Origin (3x3)", false, 16},
    {"LAP 1 (3x3)", false, 8},
    {"LAP 4 (3x3)", false, 9},
}};
// The -1 is a placeholder that must not reach Select3x3; Emboss handles item 0 before it gets to
// ApplyPreset.
const std::array<TPresetItem, 2> EmbossFilters = {{
    {"Emboss Classic", false, -1},
    {"Emboss Color (3x3)", false, 5},
}};
const std::array<TPresetItem, 2> VibrateFilters = {{
    {"Vibrate Less (5x5)", true, 4},
    {"Vibrate Classic (5x5)", true, 3},
}};

namespace {

// Saturates instead of wrapping: 40000 becomes 32767, where a bare cast would give -25536.
int16_t Amount(int v) { return int16_t(std::clamp(v, -32768, 32767)); }

// N comes from the list itself, so the bounds check follows when items are added. An index outside
// the list, such as -1 for no choice, leaves both the filter and the bitmap alone. Otherwise the
// preset stays selected in the caller's filter afterwards.
template <size_t N> void ApplyPreset(const std::array<TPresetItem, N>& items, int index, TUserFilter& filter, TBitmap32& b)
{
    if (index < 0 || size_t(index) >= N)
        return;
    const TPresetItem& item = items[size_t(index)];
    if (item.Is5x5)
        filter.Select5x5(item.Preset);
    else
        filter.Select3x3(item.Preset);
    filter.ApplyTo(b);
}

void BrightnessContrast(const TEffectSettings& s, TUserFilter&, TBitmap32& b)
{
    if (s.Brightness == 0 && s.Contrast == 0)
        return;  // both tone operations return at once
    // Both operations share one RunParked call, so the alpha is parked once. Contrast works on the
    // already brightened pixels, so swapping the two would change the result.
    RunParked(b, [&](TBitmap& p) {
        BMPAdjust().Brightness(p, p, Amount(s.Brightness));
        BMPAdjust().Contrast(p, p, Amount(s.Contrast));
    });
}

// The checked options are chained in this fixed order, each working on the result of the one
// before: solarize, for example, sees the posterized levels.
void ColorTransform(const TEffectSettings& s, TUserFilter&, TBitmap32& b)
{
    if (s.Grayscale)
        ForEachPixel32(b, 0, 0, GrayscalePixel, 0);
    if (s.Negative)
        ForEachPixel32(b, 0, 0, NegativePixel, 0);
    if (s.SwapChannels)
        ForEachPixel32(b, 0, 0, SwapRedBluePixel, 0);
    // A level of 0 or below is passed as 1.
    if (s.Posterize)
        ForEachPixel32(b, std::max(1, s.PosterizeLevel), 0, PosterizePixel, 0);
    if (s.Solarize)
        ForEachPixel32(b, s.SolarizeLevel, 0, SolarizePixel, 0);
}

// The slider holds thousandths: 1000 gives a gamma of 1.0 and 2200 gives 2.2.
void Gamma(const TEffectSettings& s, TUserFilter&, TBitmap32& b) { ForEachPixel32(b, s.Gamma / 1000.0, 0, GammaPixel, 0); }

void GlassSatin(const TEffectSettings& s, TUserFilter&, TBitmap32& b)
{
    // The colour travels through a double parameter, which holds every 32-bit integer exactly.
    if (s.TintColor != -1)
        ForEachPixel32(b, double(Color32(s.TintColor)), 0, TintPixel, 0);
}

void HueSaturation(const TEffectSettings& s, TUserFilter&, TBitmap32& b)
{
    // Hue runs directly on the 32-bit pixels, before the early return that concerns only
    // saturation and lightness.
    ForEachPixel32(b, s.Hue, 0, AdjustHSLPixel, 0);
    if (s.Saturation == 256 && s.Lightness == 0)
        return;
    RunParked(b, [&](TBitmap& p) {
        // Clamped before the unsigned cast, since -1 would otherwise turn into 65535.
        BMPAdjust().Saturation(p, p, uint16_t(std::clamp(s.Saturation, 0, 65535)));
        BMPAdjust().Brightness(p, p, Amount(s.Lightness));
    });
}

// The argument order matters: blue goes last, after the pixel function, while red and green come
// before it.
void Channels(const TEffectSettings& s, TUserFilter&, TBitmap32& b) { ForEachPixel32(b, s.Red, s.Green, OffsetRGBPixel, s.Blue); }

void Sepia(const TEffectSettings&, TUserFilter&, TBitmap32& b) { ForEachPixel32(b, 0, 0, SepiaPixel, 0); }

void ShadowsHighlights(const TEffectSettings& s, TUserFilter&, TBitmap32& b)
{
    if (s.Highlights == 0 && s.Midtones == 0 && s.Shadows == 0)
        return;  // a shift of 0 leaves every channel as it is
    RunParked(b, [&](TBitmap& p) {
        BMPAdjust().Highlights(p, p, Amount(s.Highlights));
        BMPAdjust().Midtones(p, p, Amount(s.Midtones));
        BMPAdjust().Shadows(p, p, Amount(s.Shadows));
    });
}

void Temperature(const TEffectSettings& s, TUserFilter&, TBitmap32& b)
{
    const double x = s.Temperature / 1000.0;
    // The band is 780 to 820 on the slider, around the default of 800. It must stay no wider than
    // the range in which Curves itself does nothing.
    if (x >= 0.78 && x <= 0.82)
        return;  // the curves return at once: no need to park the alpha
    RunParked(b, [&](TBitmap& p) { BMPAdjust().Curves(p, p, x); });
}

void Antialiasing(const TEffectSettings& s, TUserFilter& filter, TBitmap32& b)
{
    // A tab number other than 0, 1 or 2 leaves the bitmap as it is. The Gaussian slider is in
    // hundredths, so 250 gives 2.5.
    switch (s.BlurTab) {
    case 0:
        ApplyPreset(BlurFilters, s.BlurFilter, filter, b);
        break;
    case 1:
        TentBlur32(b, s.Gaussian / 100.0);
        break;
    case 2:
        SplitBlur32(b, s.Split);
        break;
    }
}

void RemoveNoise(const TEffectSettings& s, TUserFilter& filter, TBitmap32& b)
{
    // A quarter turn makes the noise removal act along the other axis, and Rotate270 at the end
    // turns the picture back. Both tests must stay the same, or the picture would come out turned
    // with width and height swapped.
    if (!s.HorizontalRemoving)
        b.Rotate90();
    if (s.Antialias) {
        // Preset 22 is the one listed as Blur Softly in BlurFilters.
        filter.Select3x3(22);
        filter.ApplyTo(b);
    }
    // The slider counts only when SetValue is on; otherwise 25 is used. Clamping comes before the
    // cast, so 300 becomes 255 and not 44.
    Despeckle32(b, uint8_t(s.SetValue ? std::clamp(s.Despeckle, 0, 255) : 25));
    if (!s.HorizontalRemoving)
        b.Rotate270();
}

void Sharpen(const TEffectSettings& s, TUserFilter& filter, TBitmap32& b) { ApplyPreset(SharpenFilters, s.SharpenFilter, filter, b); }

void FilmGrain(const TEffectSettings& s, TUserFilter&, TBitmap32& b)
{
    ForEachPixel32(b, s.Volume, 0, s.ColorNoise ? ColorNoisePixel : MonoNoisePixel, 0);
}

void DoubleVision(const TEffectSettings& s, TUserFilter& filter, TBitmap32& b)
{
    ApplyPreset(DoubleVisionFilters, s.DoubleVisionFilter, filter, b);
}

void EdgeDetect(const TEffectSettings& s, TUserFilter& filter, TBitmap32& b) { ApplyPreset(EdgeFilters, s.EdgeFilter, filter, b); }

void Emboss(const TEffectSettings& s, TUserFilter& filter, TBitmap32& b)
{
    if (s.EmbossFilter == 0)
        Emboss32(b);
    else
        ApplyPreset(EmbossFilters, s.EmbossFilter, filter, b);
}

void Mosaic(const TEffectSettings& s, TUserFilter&, TBitmap32& b) { Mosaic32(b, s.MosaicSize); }

void Vibrate(const TEffectSettings& s, TUserFilter& filter, TBitmap32& b) { ApplyPreset(VibrateFilters, s.VibrateFilter, filter, b); }

// The resize acts through its own button, at once on the work picture.
void Resize(const TEffectSettings&, TUserFilter&, TBitmap32&) {}

void Rotate(const TEffectSettings& s, TUserFilter&, TBitmap32& b)
{
    // Merging takes the alpha of both sides into account, which matters when the rotated picture
    // meets a transparent background. The bitmap leaves this routine in cmBlend, whatever mode it
    // came with.
    b.SetCombineMode(cmMerge);
    switch (s.Degrees) {
    case 0: {
        // Angle counts only for free rotation. RotateRight turns its sign: 30 is passed as -30.
        const double angle = s.RotateRight ? -s.Angle : s.Angle;
        RotateFree32(b, s.Transparent ? 0x00FFFFFF : Color32(s.BackgroundColor), angle);
        break;
    }
    case 1:
        b.Rotate90();
        break;
    case 2:
        b.Rotate180();
        break;
    case 3:
        b.Rotate270();
        break;
    case 4:
        b.FlipHorz();
        break;
    case 5:
        b.FlipVert();
        break;
    }
    b.SetCombineMode(cmBlend);
}

} // namespace

// Resize and Rotate must stay at positions 18 and 19, where kResizeEffect and kRotateEffect point.
// A missing entry would still compile and leave a null Apply at the end.
const std::array<TEffect, kEffectCount> Effects = {{
    {"Brightness & Contrast", "Brightness & Contrast (32 bit)", BrightnessContrast},
    {"Color Transform", "Color Transform (32 bit)", ColorTransform},
    {"Gamma Correction", "Gamma Correction (32 bit)", Gamma},
    {"Glass Satin", "Glass Satin (32 bit)", GlassSatin},
    {"Hue & Saturation", "Hue, Saturation, Lightness (32 bit)", HueSaturation},
    {"Red, Green, Blue", "Color Channels (32 bit)", Channels},
    {"Old Look - Sepia", "Sepia (32 bit)", Sepia},
    {"Shadows & Highlights", "Shadows & Highlights (32 bit)", ShadowsHighlights},
    {"Temperature", "Temperature (32 bit)", Temperature},
    {"Antialiasing - Blur", "Antialiasing (32 bit)", Antialiasing},
    {"Despeckle - Remove Noise", "Remove Noise (32 bit)", RemoveNoise},
    {"Sharpen", "Sharpen (32 bit)", Sharpen},
    {"Film Grain", "Film Grain (32 bit)", FilmGrain},
    {"Double Vision", "Double Vision (32 bit)", DoubleVision},
    {"Edge Detect", "Edges (32 bit)", EdgeDetect},
    {"Emboss - Relief", "Emboss (32 bit)", Emboss},
    {"Mosaic - Pixelate", "Mosaic (32 bit)", Mosaic},
    {"Vibrate", "Vibrate (32 bit)", Vibrate},
    {"Resize", "Resize (32 bit)", Resize},
    {"Rotate", "Rotate (32 bit)", Rotate},
}};

void ApplyEffect(int effect, const TEffectSettings& settings, TUserFilter& filter, TBitmap32& bitmap)
{
    // The empty bitmap is turned away here, so the routines called through the table need no such
    // check.
    if (effect < 0 || effect >= kEffectCount || bitmap.Empty())
        return;
    Effects[size_t(effect)].Apply(settings, filter, bitmap);
}

bool EffectTurns(int effect, const TEffectSettings& settings)
{
    // Angle is compared with 0 only, so 360 counts as a turn too.
    return effect == kRotateEffect && (settings.Degrees != 0 || settings.Angle != 0);
}

void RenderPreview(const TBitmap32& work, int panX, int panY, TBitmap32& before, TBitmap32& after,
                   const std::function<void(TBitmap32&)>& effect)
{
    before.Clear(0x00808080);
    // The size of before is the view. With panX at -100, column 100 of work lands on the left
    // edge.
    before.Draw(panX, panY, work);
    after = before;
    // Without an effect, after stays identical to before.
    if (effect)
        effect(after);
}

void ResizeBitmap32(TBitmap32& work, int width, int height, TStretchFilter filter)
{
    if (width < 1 || height < 1)
        return;
    // Allocated before any setting of work is changed, so a failure here leaves work untouched.
    TBitmap32 resized(width, height);  // zero-filled: transparent black
    resized.SetDrawMode(work.DrawMode());
    resized.SetStretchFilter(work.StretchFilter());
    const TCombineMode combine = work.CombineMode();
    const TStretchFilter stretch = work.StretchFilter();
    // The modes of the source bitmap govern the drawing, so they are set on work and not on
    // resized.
    work.SetCombineMode(cmMerge);
    work.SetStretchFilter(filter);
    resized.Draw(resized.BoundsRect(), work.BoundsRect(), work);
    work.SetCombineMode(combine);
    work.SetStretchFilter(stretch);
    work = std::move(resized);
}

void DrawGammaCurve(TBitmap32& image, double gamma)
{
    image.Clear(clWhite32);
    // The canvas works on the pixels of image, so the painted line needs no copying back.
    QImage canvas = image.View();
    if (canvas.isNull())
        return;
    const int h = image.Height();
    QPolygon line;
    line << QPoint(0, h - 1);
    // Two steps of i share a column, so the curve is 128 columns wide. A corrected value of 255
    // lands at h - 128, the top row of an image 128 high.
    for (int i = 1; i <= 255; ++i)
        line << QPoint(i / 2, h - GammaCorrect(i, gamma) / 2 - 1);
    // Declared after canvas, so the painter is destroyed first and never outlives the image it
    // paints on.
    QPainter painter(&canvas);
    painter.setPen(Qt::black);
    painter.drawPolyline(line);
}
